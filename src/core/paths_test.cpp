#include "core/paths.h"

#include <gtest/gtest.h>

#include "core/testing/outside_texts.h"
#include "core/testing/temp_data_dir.h"

namespace zx {
namespace {

namespace fs = std::filesystem;

TEST(SafeComponent, RefusesAnythingButOneName) {
  const struct {
    std::string_view id;
    bool ok;
  } cases[] = {{"sv-1917", true}, {"bibel.json", true}, {"Sång å", true}, {"", false},
               {".", false},      {"..", false},        {".dold", false}, {"a/b", false},
               {"a\\b", false},   {"c:x", false},       {{"a\0b", 3}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.id));
    EXPECT_EQ(safe_component(c.id).has_value(), c.ok);
  }
}

// The one rule for stored names: safe_component, and no control character or bidirectional
// override anywhere, in valid UTF-8.
TEST(SafeFileName, RefusesControlsAndOverridesBesideWhatSafeComponentRefuses) {
  const struct {
    std::string_view name;
    bool ok;
  } cases[] = {{"dop.mp4", true},
               {"Sång å.png", true},
               {"a\nb.png", false},
               {{"\0evil.mp3", 10}, false},
               {"a\tb.png", false},
               {"a\x7F.png", false},
               {"a\u0085.png", false},
               {"a\u202Eb.png", false},
               {"a\u2066b.png", false},
               {"a\u202Ab.png", false},
               {"a\xFF"
                "b.png",
                false},
               {"..\\..\\evil.mp3", false},
               {".dold", false},
               {"", false},
               {"a\u200Bb.png", false},
               {"a\u200Eb.png", false},
               {"a\uFEFFb.png", false},
               {"a\u2028b.png", false},
               {"a\u200Db.png", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(safe_file_name(c.name).has_value(), c.ok);
  }
}

// A name as long as a kept name may be can still take the "-999" of a free name and be written;
// one byte more is refused with a Swedish reason, not the system's "File name too long".
TEST(SafeFileName, CapsTheLengthInBytesAndSaysWhyInSwedish) {
  const std::string longest = std::string(kLongestFileName - 4, 'a') + ".jpg";
  const std::string too_long = "å" + std::string(kLongestFileName - 5, 'a') + ".jpg";  // one byte over
  EXPECT_TRUE(safe_file_name(longest));
  EXPECT_FALSE(safe_file_name(too_long));
  EXPECT_FALSE(safe_file_name(std::string(300, 'b')));
  EXPECT_EQ(file_name_refusal(longest), std::nullopt);
  EXPECT_EQ(file_name_refusal(too_long),
            "filnamnet «" + too_long + "» är för långt (högst 250 byte): byt namn på filen och försök igen");
  EXPECT_EQ(file_name_refusal("a\u202Egpj.exe"),
            "filnamnet «agpj.exe» innehåller styrtecken, riktningstecken eller osynliga tecken: byt namn på filen och "
            "försök igen");
  EXPECT_EQ(file_name_refusal(std::string_view("\0evil.mp3", 9)),
            "filnamnet «evil.mp3» innehåller styrtecken, riktningstecken eller osynliga tecken: byt namn på filen och "
            "försök igen");
  EXPECT_EQ(file_name_refusal(".dold"), "filnamnet «.dold» går inte att spara: byt namn på filen och försök igen");
  EXPECT_EQ(file_name_refusal(testing::piled_marks(9) + ".mp3"),
            "filnamnet «" + testing::piled_marks(8) +
                ".mp3» har fler än 8 tecken ovanpå en bokstav: byt namn på filen och försök igen");
  {
    testing::TempDataDir dir;  // the longest kept name, with a free name's suffix, is a name the system takes
    EXPECT_TRUE(fs::exists(dir.write(longest.substr(0, longest.size() - 4) + "-999.jpg", "x")));
  }
}

// The one rule of texts from outside over every payload: a form refuses it naming what is wrong
// and what to do, a peer's text is cleaned to what a page may show, and real texts of every script
// are kept whole by both.
TEST(OutsideTextRule, RefusesOrCleansEveryHostilePayloadAndKeepsRealTexts) {
  for (const auto& t : testing::hostile_outside_texts()) {
    SCOPED_TRACE(t.name);
    const auto refusal = stored_text_refusal(t.text, "raden", 10'000);
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->starts_with("raden ") && refusal->ends_with(": ta bort dem och försök igen")) << *refusal;
    EXPECT_EQ(without_hidden_controls(t.text), t.visible);
    EXPECT_EQ(without_hidden_controls(t.text, true), t.visible);
    EXPECT_EQ(cleaned_stored_text(t.text, 10'000, true), t.visible);
    EXPECT_FALSE(safe_file_name(t.text + ".mp3"));
    ASSERT_TRUE(file_name_refusal(t.text + ".mp3"));
    EXPECT_TRUE(file_name_refusal(t.text + ".mp3")->ends_with(": byt namn på filen och försök igen"));
  }
  for (const auto& t : testing::kept_outside_texts()) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(stored_text_refusal(t.text, "raden", 10'000), std::nullopt);
    EXPECT_EQ(without_hidden_controls(t.text), t.text);
    EXPECT_TRUE(safe_file_name(t.text + ".mp3"));
  }
}

// Marks are counted on each letter, not in the whole text: a long pointed text keeps every mark,
// and the count starts again at each letter.
TEST(OutsideTextRule, CountsMarksPerLetter) {
  std::string many_letters;
  for (int i = 0; i < 500; ++i) many_letters += testing::piled_marks(8);
  EXPECT_EQ(text_fault(many_letters), TextFault::None);
  EXPECT_EQ(text_fault(testing::piled_marks(9)), TextFault::MarksPiledUp);
  EXPECT_EQ(text_fault("\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301"),
            TextFault::MarksPiledUp);  // no letter
  // A dropped hidden control does not start a new letter: the marks after it are still counted.
  EXPECT_EQ(without_hidden_controls(testing::piled_marks(5) + "\u202E" + "\u0301\u0301\u0301\u0301\u0301"),
            testing::piled_marks(8));
  EXPECT_EQ(stored_text_refusal(testing::piled_marks(9), "titeln", 100),
            "titeln har fler än 8 tecken ovanpå en bokstav: ta bort dem och försök igen");
}

TEST(StoredTextRefusal, RefusesHiddenControlsAndLongTextsInSwedish) {
  const struct {
    std::string_view text;
    bool line_feeds;
    std::optional<std::string> refusal;
  } cases[] = {
      {"Välkommen hit", false, std::nullopt},
      {"עברית and العربية", false, std::nullopt},
      {"rad ett\nrad två", true, std::nullopt},
      {"rad ett\nrad två", false,
       "titeln får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen"},
      {"a\u202Eb", true,
       "titeln får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen"},
      {"a\u2067b", false,
       "titeln får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen"},
      {{"\0evil", 5},
       false,
       "titeln får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen"},
      {"tr\xFF"
       "asig",
       false, "titeln är ingen giltig UTF-8-text: spara den som UTF-8 och försök igen"},
      {"åååååååååååååååååååå", false, std::nullopt},  // twenty characters, forty bytes
      {"ååååååååååååååååååååå", false, "titeln får vara högst 20 tecken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(stored_text_refusal(c.text, "titeln", 20, c.line_feeds), c.refusal);
  }
}

// A field with a text of its own for a long text keeps it for that reason only: a hidden control
// is named as what it is.
TEST(StoredTextRefusal, AFieldsOwnTooLongTextIsGivenOnlyForLength) {
  const StoredTextRule rule{"meddelandet", 5, false, "meddelandet är för långt"};
  EXPECT_EQ(stored_text_refusal("ååååå", rule), std::nullopt);
  EXPECT_EQ(stored_text_refusal("åååååå", rule), "meddelandet är för långt");
  EXPECT_EQ(
      stored_text_refusal("a\u202Eb", rule),
      "meddelandet får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen");
  EXPECT_EQ(stored_text_refusal("xxxxxx", StoredTextRule{"namnet", 5}), "namnet får vara högst 5 tecken");
}

// What a peer sends is kept under the same rule, cleaned instead of refused.
TEST(CleanedStoredText, DropsHiddenControlsAndCutsInCharacters) {
  const struct {
    std::string_view text;
    std::size_t longest;
    std::string cleaned;
  } cases[] = {
      {"X32 \u202Egnp.exe", 32, "X32 gnp.exe"},
      {"ååååå", 3, "ååå"},
      {"4.06\u2067-rc\u2069", 10, "4.06-rc"},
      {"a\nb", 10, "ab"},
      {"tr\xFF" "asig", 3, "tr\uFFFD"},
      {"", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(cleaned_stored_text(c.text, c.longest), c.cleaned);
  }
  EXPECT_EQ(cleaned_stored_text("a\nb", 10, true), "a\nb");
}

TEST(WithoutHiddenControls, KeepsTheTextAndDropsWhatHidesOrTurnsIt) {
  EXPECT_EQ(without_hidden_controls(std::string_view("Välkommen\0 hit\u202E!\u2069", 22)), "Välkommen hit!");
  EXPECT_EQ(without_hidden_controls("rad ett\nrad två\r"), "rad ettrad två");
  EXPECT_EQ(without_hidden_controls("rad ett\nrad två\r", true), "rad ett\nrad två");
  EXPECT_EQ(without_hidden_controls("tr\xFF" "asig"), "tr\uFFFDasig");
  EXPECT_EQ(without_hidden_controls("עברית and العربية"), "עברית and العربية");
}

TEST(SafeRelativePath, StaysBelowItsFolder) {
  const struct {
    std::string_view name;
    std::optional<fs::path> path;
  } cases[] = {
      {"media/bild.jpg", fs::path("media/bild.jpg")},
      {"bibles/sv.json", fs::path("bibles/sv.json")},
      {"./media//a.png", fs::path("media/a.png")},
      {"media/.dold", fs::path("media/.dold")},
      {"", std::nullopt},
      {".", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"../x", std::nullopt},
      {"media/../../x", std::nullopt},
      {"media/..", std::nullopt},
      {"media\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"c:/x", std::nullopt},
      {{"a\0b", 3}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(safe_relative_path(c.name), c.path);
  }
}

TEST(IsWithin, ResolvesLinksBeforeJudging) {
  testing::TempDataDir dir;
  fs::create_directories(dir / "media" / "sub");
  fs::create_directories(dir / "outside");
  dir.write("media/a.jpg", "x");
  fs::create_symlink(dir / "outside", dir / "media" / "link");
  const struct {
    const char* what;
    fs::path path;
    bool inside;
  } cases[] = {
      {"file", dir / "media" / "a.jpg", true},
      {"not yet written", dir / "media" / "sub" / "new.jpg", true},
      {"the folder itself", dir / "media", false},
      {"dot-dot out", dir / "media" / ".." / "outside" / "x", false},
      {"through a link", dir / "media" / "link" / "x", false},
      {"sibling with a common prefix", dir / "media2" / "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_within(dir / "media", c.path), c.inside);
  }
}

}  // namespace
}  // namespace zx
