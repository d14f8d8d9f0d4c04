/*
 * Checks how an import settles a module's id, name and rights, using small bible texts held in
 * memory. Foreign formats must take the given identity, while a module file must keep its own
 * wherever it is not blank. A further test runs the same contents through the borrowing and the
 * consuming overload and compares the two results, errors included. The last ones cover the error
 * for empty content and the language setter.
 */
#include "app/commands/bible_files.h"

#include <gtest/gtest.h>

namespace zx::app::commands {
namespace {

// Holds a single verse, which is why the test below expects a verse count of one.
constexpr std::string_view kZefania = R"(<?xml version="1.0" encoding="utf-8"?>
<XMLBIBLE biblename="Svenska 1917">
 <BIBLEBOOK bnumber="43"><CHAPTER cnumber="3"><VERS vnumber="16">Ty så älskade Gud världen</VERS></CHAPTER></BIBLEBOOK>
</XMLBIBLE>)";

std::string module_json(std::string_view id, std::string_view name) {
  return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) +
         R"(","show_copyright":false,"permissions":"Får visas","certified":true,"certified_at":"2026-01-02T03:04:05Z",)"
         R"("verses":[{"book":"john","chapter":3,"verse":16,"text":"Ty så"}]})";
}

TEST(ImportBibleModule, OtherFormatsTakeTheGivenIdAndName) {
  const struct {
    std::string id, name, want_id, want_name;
  } cases[] = {
      {"imported", "Importerad bibel", "imported", "Importerad bibel"},
      {"  ", "", "bibel", "Importerad bibel"},
      {" sfb ", " Folkbibeln ", "sfb", "Folkbibeln"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_id);
    auto module = import_bible_module(kZefania, c.id, c.name);
    ASSERT_TRUE(module.has_value()) << bibles::format_bible_error(module.error());
    EXPECT_EQ(module->id, c.want_id);
    EXPECT_EQ(module->name, c.want_name);
    EXPECT_EQ(module->show_copyright, std::nullopt);
    EXPECT_FALSE(module->certified);
    EXPECT_EQ(module->source_format, "zefania");
    EXPECT_EQ(module->verses.size(), 1u);
  }
}

TEST(ImportBibleModule, AModuleFileKeepsItsOwnIdentityAndRights) {
  const struct {
    std::string content, want_id, want_name;
  } cases[] = {
      {module_json("sfb", "Folkbibeln"), "sfb", "Folkbibeln"},
      {module_json("sfb", ""), "sfb", "Importerad bibel"},
      {module_json("  ", "Folkbibeln"), "imported", "Folkbibeln"},
      {"\xEF\xBB\xBF\n " + module_json("sfb", "Folkbibeln"), "sfb", "Folkbibeln"},
  };
  // The last case puts a byte order mark, a newline and a space before the JSON, which must not
  // hide the module's own fields.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 30));
    auto module = import_bible_module(c.content, "imported", "Importerad bibel");
    ASSERT_TRUE(module.has_value()) << bibles::format_bible_error(module.error());
    EXPECT_EQ(module->id, c.want_id);
    EXPECT_EQ(module->name, c.want_name);
    EXPECT_EQ(module->permissions, "Får visas");
    EXPECT_TRUE(module->certified);
    EXPECT_EQ(module->certified_at, "2026-01-02T03:04:05Z");
    EXPECT_EQ(module->show_copyright, false);
  }
}

// The command line hands the file's bytes over; any content gives what the kept bytes give.
TEST(ImportBibleModule, HandedOverBytesGiveWhatKeptOnesGive) {
  const std::string contents[] = {
      std::string(kZefania), "\xEF\xBB\xBF\n" + std::string(kZefania), module_json("sfb", "Folkbibeln"),
      " " + module_json("sfb", ""), "<XMLBIBLE><BIBLEBOOK></XMLBIBLE>", "43;3;16;Ty så\n", "",
  };
  for (const auto& content : contents) {
    SCOPED_TRACE(content.substr(0, 30));
    // The explicit string_view picks the borrowing overload; the temporary string on the next line
    // picks the consuming one.
    const auto kept = import_bible_module(std::string_view(content), "imported", "Importerad bibel");
    const auto handed = import_bible_module(std::string(content), "imported", "Importerad bibel");
    // Must be an ASSERT: once both sides agree, testing kept alone tells whether error() or the
    // module may be read.
    ASSERT_EQ(handed.has_value(), kept.has_value());
    if (!kept) {
      EXPECT_EQ(bibles::format_bible_error(handed.error()), bibles::format_bible_error(kept.error()));
      continue;
    }
    EXPECT_EQ(handed->id, kept->id);
    EXPECT_EQ(handed->name, kept->name);
    EXPECT_EQ(handed->certified, kept->certified);
    EXPECT_EQ(handed->permissions, kept->permissions);
    EXPECT_EQ(handed->source_format, kept->source_format);
    EXPECT_EQ(handed->verses, kept->verses);
  }
}

TEST(ImportBibleModule, TheImportsRefusalsComeBackUnchanged) {
  // A plain literal goes through the const char* overload of the header.
  auto empty = import_bible_module("", "imported", "Importerad bibel");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(bibles::format_bible_error(empty.error()), "filen är tom");
}

TEST(SetModuleLanguage, BlankKeepsTheOldLanguageOtherwiseTakenAsGiven) {
  bibles::BibleModule module;
  module.lang = "sv";
  // The module is passed by value, so the second call starts from "sv" again.
  EXPECT_EQ(set_module_language(module, "   ").lang, "sv");
  EXPECT_EQ(set_module_language(module, " en ").lang, " en ");
}

}  // namespace
}  // namespace zx::app::commands
