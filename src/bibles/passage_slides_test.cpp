#include "bibles/passage_slides.h"

#include "bibles/module_query.h"

#include <gtest/gtest.h>

#include <string>

namespace zx::bibles {
namespace {

const BookInfo* const kJohn = &kBooks[42];

BibleModule module_of(std::string name, std::optional<std::string> lang, std::vector<StoredVerse> verses,
                      std::optional<std::string> copyright = std::nullopt) {
  BibleModule module;
  // The id must be made before the name is moved from on the next line; slugify would otherwise
  // see a moved-from string.
  module.id = slugify(name);
  module.name = std::move(name);
  module.lang = std::move(lang);
  module.copyright = std::move(copyright);
  module.verses = std::move(verses);
  return module;
}

// The slides as text: a header line per slide, then its body lines, then its columns.
std::string render(const std::vector<model::Slide>& slides) {
  std::string out;
  for (const model::Slide& s : slides) {
    out += "# " + s.title + " | " + s.label.value_or("-") + " | " + s.source.value_or("-") + " | " +
           s.copyright.value_or("-") + (s.kind == model::ServiceItemKind::Bibles ? "" : " | not bibles") +
           (s.ccli ? " | ccli" : "") + "\n";
    for (const auto& line : s.body) out += line + "\n";
    for (const auto& c : s.columns) {
      out += "[" + c.heading + " " + c.lang.value_or("-") + (c.rtl ? " rtl" : "") + "]";
      for (const auto& line : c.body) out += " " + line + ";";
      out += "\n";
    }
  }
  return out;
}

std::string layout(const std::vector<const BibleModule*>& modules, PassageRange range, PassageLayout options) {
  return render(layout_passage_slides(modules, range, options));
}

// The arguments come in another order than the members of PassageLayout, which is filled by
// position: with(mode, 2) gives {2, 450, mode, true}. A line count of 0 sets no row limit.
PassageLayout with(DisplayMode mode, std::size_t lines = 0, bool numbers = true, std::size_t max_chars = 450) {
  return PassageLayout{lines, max_chars, mode, numbers};
}

class PassageSlides : public ::testing::Test {
 protected:
  BibleModule sv_ = module_of("Svenska 1917", "sv",
                              {{"john", 3, 16, "Ty så älskade Gud världen"},
                               {"john", 3, 17, "Ty Gud sände inte sin Son"},
                               {"john", 3, 18, "Den som tror på honom"}},
                              "Public domain");
  BibleModule fa_ = module_of("Persisko", "fa",
                              {{"john", 3, 18, "fa arejdeh"}, {"john", 3, 16, "fa shanzdah"}},
                              "© Farsi");
  BibleModule ar_ = module_of("Arabiska", "ar", {{"john", 3, 17, "ar sab'a ashar"}}, "public DOMAIN");
  BibleModule en_ = module_of("KJV", std::nullopt, {{"john", 3, 16, "For God so loved"}});
};

// Each verse gives one line per module that has it, in module order. Verse 17 is missing in
// Persisko and gets a single line without a placeholder; the stored order 18, 16 comes out as 16,
// 18.
TEST_F(PassageSlides, VersePerLineAlternatesModules) {
  EXPECT_EQ(layout({&sv_, &fa_}, {kJohn, 3, 16, 3, 18}, with(DisplayMode::VersePerLine)),
            "# Joh 3:16-18 | Svenska 1917 · Persisko | Svenska 1917 · Persisko | Public domain · © Farsi\n"
            "16 Ty så älskade Gud världen\n"
            "16 fa shanzdah\n"
            "17 Ty Gud sände inte sin Son\n"
            "18 Den som tror på honom\n"
            "18 fa arejdeh\n");
}

// The range runs to verse 65535, yet the title says 3:16-18: it names the verses found, not those
// asked for.
TEST_F(PassageSlides, RunningTextJoinsEachModulesVerses) {
  EXPECT_EQ(layout({&sv_, &fa_}, {kJohn, 3, 1, 3, 65535}, with(DisplayMode::RunningText)),
            "# Joh 3:16-18 | Svenska 1917 · Persisko | Svenska 1917 · Persisko | Public domain · © Farsi\n"
            "16 Ty så älskade Gud världen 17 Ty Gud sände inte sin Son 18 Den som tror på honom\n"
            "16 fa shanzdah 18 fa arejdeh\n");
}

TEST_F(PassageSlides, ColumnsWithRightToLeftModules) {
  // Three modules: one column each, "—" where a module has nothing on the slide; copyright
  // lines that repeat in another ASCII case are dropped.
  EXPECT_EQ(layout({&sv_, &fa_, &ar_}, {kJohn, 3, 16, 3, 18}, with(DisplayMode::Columns, 2)),
            "# Joh 3:16-17 | Svenska 1917 · Persisko · Arabiska | Svenska 1917 · Persisko · Arabiska | "
            "Public domain · © Farsi\n"
            "Svenska 1917\n"
            "16 Ty så älskade Gud världen\n"
            "17 Ty Gud sände inte sin Son\n"
            "\n"
            "Persisko\n"
            "16 fa shanzdah\n"
            "\n"
            "Arabiska\n"
            "17 ar sab'a ashar\n"
            "[Svenska 1917 sv] 16 Ty så älskade Gud världen; 17 Ty Gud sände inte sin Son;\n"
            "[Persisko fa rtl] 16 fa shanzdah;\n"
            "[Arabiska ar rtl] 17 ar sab'a ashar;\n"
            "# Joh 3:18 | Svenska 1917 · Persisko · Arabiska | Svenska 1917 · Persisko · Arabiska | "
            "Public domain · © Farsi\n"
            "Svenska 1917\n"
            "18 Den som tror på honom\n"
            "\n"
            "Persisko\n"
            "18 fa arejdeh\n"
            "\n"
            "Arabiska\n"
            "—\n"
            "[Svenska 1917 sv] 18 Den som tror på honom;\n"
            "[Persisko fa rtl] 18 fa arejdeh;\n"
            "[Arabiska ar rtl] —;\n");
}

// With a single module the columns stay empty and the body has no heading. KJV lacks verses 17 and
// 18, which shortens the title to 3:16.
TEST_F(PassageSlides, ColumnsWithOneModuleAreVerseLines) {
  EXPECT_EQ(layout({&en_}, {kJohn, 3, 16, 3, 18}, with(DisplayMode::Columns)),
            "# Joh 3:16 | KJV | KJV | -\n"
            "16 For God so loved\n");
}

TEST_F(PassageSlides, ModuleWithoutVersesOnASlide) {
  EXPECT_EQ(layout({&ar_, &en_}, {kJohn, 3, 16, 3, 16}, with(DisplayMode::VersePerLine)),
            "# Joh 3:16 | Arabiska · KJV | Arabiska · KJV | public DOMAIN\n"
            "16 For God so loved\n");
  EXPECT_EQ(layout({&ar_, &en_}, {kJohn, 3, 16, 3, 16}, with(DisplayMode::RunningText)),
            "# Joh 3:16 | Arabiska · KJV | Arabiska · KJV | public DOMAIN\n"
            "16 For God so loved\n");
}

// Five verses at two a slide split 2, 2 and 1, and each title covers its own slide. Turning
// numbers off in the last case removes them from the lines but not from the title.
TEST_F(PassageSlides, RowLimitAppliesExceptToRunningText) {
  const BibleModule five = module_of("Fem", std::nullopt,
                                     {{"john", 1, 1, "a"}, {"john", 1, 2, "b"}, {"john", 1, 3, "c"},
                                      {"john", 1, 4, "d"}, {"john", 1, 5, "e"}});
  EXPECT_EQ(layout({&five}, {kJohn, 1, 1, 1, 65535}, with(DisplayMode::VersePerLine, 2)),
            "# Joh 1:1-2 | Fem | Fem | -\n1 a\n2 b\n"
            "# Joh 1:3-4 | Fem | Fem | -\n3 c\n4 d\n"
            "# Joh 1:5 | Fem | Fem | -\n5 e\n");
  EXPECT_EQ(layout({&five}, {kJohn, 1, 1, 1, 65535}, with(DisplayMode::RunningText, 2)),
            "# Joh 1:1-5 | Fem | Fem | -\n1 a 2 b 3 c 4 d 5 e\n");
  EXPECT_EQ(layout({&five}, {kJohn, 1, 2, 1, 3}, with(DisplayMode::VersePerLine, 0, false)),
            "# Joh 1:2-3 | Fem | Fem | -\nb\nc\n");
}

TEST_F(PassageSlides, LongVersesWrapAndSpillOntoTheirOwnSlides) {
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "ordet0 ";  // 699 characters once trimmed
  const std::string word(500, 'x');
  const BibleModule module = module_of("Lång", std::nullopt,
                                       {{"john", 2, 1, "kort"}, {"john", 2, 2, long_text}, {"john", 2, 3, word}});
  const auto slides = layout_passage_slides(std::vector<const BibleModule*>{&module}, {kJohn, 2, 1, 2, 3},
                                            with(DisplayMode::VersePerLine));
  // 64 words (447 characters) fill the first segment of 2:2, the other 36 the second; "kort" and
  // that first segment together pass the budget of 450.
  std::string first_segment = "ordet0";
  for (int i = 1; i < 64; ++i) first_segment += " ordet0";
  std::string second_segment = "ordet0";
  for (int i = 1; i < 36; ++i) second_segment += " ordet0";
  // The two segments of 2:2 can't share a slide either (447 + 251 characters), nor can the second
  // one and the 500 of 2:3, which makes four. The assertion ends the test before an index could
  // run past the end.
  ASSERT_EQ(slides.size(), 4u);
  EXPECT_EQ(slides[0].title, "Joh 2:1");
  EXPECT_EQ(slides[0].body, std::vector<std::string>{"1 kort"});
  EXPECT_EQ(slides[1].title, "Joh 2:2");
  EXPECT_EQ(slides[1].body, std::vector<std::string>{"2 " + first_segment});
  EXPECT_EQ(slides[2].title, "Joh 2:2");
  EXPECT_EQ(slides[2].body, std::vector<std::string>{second_segment});  // no number on a continuation
  EXPECT_EQ(slides[3].title, "Joh 2:3");
  EXPECT_EQ(slides[3].body, std::vector<std::string>{"3 " + word});  // never broken inside a word
}

TEST_F(PassageSlides, BudgetShrinksWithMoreModulesButNotBelowSixty) {
  // The widest text that stays one segment, by number of modules and max_chars.
  const struct {
    std::size_t modules;
    std::size_t max_chars;
    // Two modules leave three quarters of max_chars (337.5, cut to 337) and three leave half, 225.
    // Results under 60 are raised to it: three modules at 100 would get 50.
    std::size_t budget;
  } cases[] = {{1, 450, 450}, {2, 450, 337}, {3, 450, 225}, {1, 50, 60}, {3, 100, 60}, {2, 0, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.modules) + " modules, " + std::to_string(c.max_chars));
    for (const std::size_t length : {c.budget, c.budget + 1}) {
      // The text has exactly the wanted length and one place to break, before the "b". At 450 it
      // fits; at 451 it turns into 449 letters and a lone "b".
      const std::string text = std::string(length - 2, 'a') + " b";
      const BibleModule m = module_of("M", std::nullopt, {{"john", 1, 1, text}});
      const std::vector<const BibleModule*> modules(c.modules, &m);
      const auto slides =
          layout_passage_slides(modules, {kJohn, 1, 1, 1, 1}, with(DisplayMode::VersePerLine, 0, false, c.max_chars));
      const std::size_t segments = length == c.budget ? 1 : 2;  // "aaa…" and "b" once it wraps
      // After wrapping, the segments add up to the budget again (449 + 1) and still share a slide.
      // Two modules of 336 + 1 each do so too, so the modules' characters are not added together.
      ASSERT_EQ(slides.size(), 1u);
      EXPECT_EQ(slides[0].body.size(), segments * c.modules);
    }
  }
}

// A verse stored twice shows its first copy. Of four modules the fourth is left out entirely, name
// included. No modules, or a chapter without stored verses, gives no slides rather than an empty
// one.
TEST_F(PassageSlides, FirstStoredCopyAndFirstThreeModules) {
  const BibleModule twice = module_of("Två", std::nullopt, {{"john", 3, 16, "först"}, {"john", 3, 16, "sedan"}});
  EXPECT_EQ(layout({&twice}, {kJohn, 3, 16, 3, 16}, with(DisplayMode::VersePerLine)),
            "# Joh 3:16 | Två | Två | -\n16 först\n");
  EXPECT_EQ(layout({&en_, &sv_, &fa_, &ar_}, {kJohn, 3, 16, 3, 16}, with(DisplayMode::VersePerLine)),
            "# Joh 3:16 | KJV · Svenska 1917 · Persisko | KJV · Svenska 1917 · Persisko | Public domain · © Farsi\n"
            "16 For God so loved\n16 Ty så älskade Gud världen\n16 fa shanzdah\n");
  EXPECT_EQ(layout({}, {kJohn, 3, 16, 3, 16}, with(DisplayMode::VersePerLine)), "");
  EXPECT_EQ(layout({&sv_}, {kJohn, 4, 1, 4, 65535}, with(DisplayMode::VersePerLine)), "");
}

// Text is trimmed before it is measured, so the third case counts 9 characters and fits 9. A word
// longer than the width gets a line of its own, unbroken. Empty text gives one empty line, not
// none, even at width 0.
TEST(PassageSlideText, WrapText) {
  const struct {
    std::string_view text;
    std::size_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {"abc def", 7, {"abc def"}},
      {"abc def", 6, {"abc", "def"}},
      {"  abc   def  ", 9, {"abc   def"}},  // fits: inner white space kept
      {"abc   def\tg", 8, {"abc def", "g"}},  // wraps: collapsed
      {"ab abcdefgh c d", 4, {"ab", "abcdefgh", "c d"}},
      {"åäö åäö", 3, {"åäö", "åäö"}},  // characters, not bytes
      {"", 5, {""}},
      {"   ", 0, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.width));
    EXPECT_EQ(wrap_text(c.text, c.width), c.lines);
  }
}

// Matching ignores case and outer white space but wants a whole known word, not a prefix: "kolumn"
// is refused though "kolumner" is known. "lopande" is accepted alone, while "löpande" needs "text"
// after it.
TEST(PassageSlideText, DisplayModeWords) {
  const struct {
    std::string_view word;
    std::optional<DisplayMode> mode;
  } cases[] = {
      {"Vers per rad", DisplayMode::VersePerLine}, {"verse-per-line", DisplayMode::VersePerLine},
      {"rad", DisplayMode::VersePerLine},          {"vers", DisplayMode::VersePerLine},
      {"per rad", DisplayMode::VersePerLine},      {"Löpande text", DisplayMode::RunningText},
      {"lopande", DisplayMode::RunningText},       {"Lopande text", DisplayMode::RunningText},
      {"flowing", DisplayMode::RunningText},       {" TEXT ", DisplayMode::RunningText},
      {"PARALLELLA", DisplayMode::Columns},        {"parallella kolumner", DisplayMode::Columns},
      {"kolumner", DisplayMode::Columns},          {"columns", DisplayMode::Columns},
      {"löpande", std::nullopt},                   {"", std::nullopt},
      {"kolumn", std::nullopt},                    {"verses", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    EXPECT_EQ(parse_display_mode(c.word), c.mode);
  }
}

// An empty cell and an index past the row's last cell both give nullopt. A continued row drops the
// number even when numbers are on.
TEST(PassageSlideText, CellText) {
  const PassageRow row{{"text", ""}, 3, 16, false};
  const PassageRow continued{{"mer", "annat"}, 3, 16, true};
  const PassageLayout numbers = with(DisplayMode::VersePerLine, 0, true);
  const PassageLayout plain = with(DisplayMode::VersePerLine, 0, false);
  EXPECT_EQ(passage_cell_text(0, numbers, row), "16 text");
  EXPECT_EQ(passage_cell_text(0, plain, row), "text");
  EXPECT_EQ(passage_cell_text(1, numbers, row), std::nullopt);
  EXPECT_EQ(passage_cell_text(2, numbers, row), std::nullopt);
  EXPECT_EQ(passage_cell_text(1, numbers, continued), "annat");
}

TEST_F(PassageSlides, ReferenceSlides) {
  const BibleReference whole{kJohn, 3, 1, 65535};
  const BibleReference one{kJohn, 3, 17, 17};
  // Module order, numbers always shown, no wrapping.
  BibleModule unordered = module_of("Oordnad", "sv", {{"john", 3, 18, "b"}, {"john", 3, 16, "a"}}, " © X ");
  unordered.show_copyright = true;
  EXPECT_EQ(render(build_bible_slides(unordered, whole)), "# Joh 3 | Oordnad | Oordnad | © X\n18 b\n16 a\n");
  EXPECT_EQ(render(build_bible_slides(unordered, one)), "");

  EXPECT_EQ(render(build_parallel_bible_slides(std::vector<const BibleModule*>{&sv_}, one)),
            "# Joh 3:17 | Svenska 1917 | Svenska 1917 | Public domain\n17 Ty Gud sände inte sin Son\n");
  EXPECT_EQ(render(build_parallel_bible_slides(std::vector<const BibleModule*>{&en_, &fa_, &sv_, &ar_}, one)),
            "# Joh 3:17 | KJV · Persisko · Svenska 1917 · Arabiska | KJV · Persisko · Svenska 1917 · Arabiska | "
            "© Farsi · Public domain\n"
            "KJV\n—\n\nPersisko\n—\n\nSvenska 1917\n17 Ty Gud sände inte sin Son\n\nArabiska\n17 ar sab'a ashar\n"
            "[KJV -] —;\n"
            "[Persisko fa rtl] —;\n"
            "[Svenska 1917 sv] 17 Ty Gud sände inte sin Son;\n"
            "[Arabiska ar rtl] 17 ar sab'a ashar;\n");
  EXPECT_EQ(render(build_parallel_bible_slides(std::vector<const BibleModule*>{&en_, &fa_}, one)), "");
  EXPECT_EQ(render(build_parallel_bible_slides({}, one)), "");
}

}  // namespace
}  // namespace zx::bibles
