#include "app/commands/bible_files.h"

#include <gtest/gtest.h>

namespace zx::app::commands {
namespace {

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

TEST(ImportBibleModule, TheImportsRefusalsComeBackUnchanged) {
  auto empty = import_bible_module("", "imported", "Importerad bibel");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(bibles::format_bible_error(empty.error()), "filen är tom");
}

TEST(SetModuleLanguage, BlankKeepsTheOldLanguageOtherwiseTakenAsGiven) {
  bibles::BibleModule module;
  module.lang = "sv";
  EXPECT_EQ(set_module_language(module, "   ").lang, "sv");
  EXPECT_EQ(set_module_language(module, " en ").lang, " en ");
}

}  // namespace
}  // namespace zx::app::commands
