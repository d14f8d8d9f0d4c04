/*
 * Checks how the text of the bible display settings is read and written: what left-out values
 * become, which spellings are taken, and the exact message of a refusal. Both tests walk a table
 * of cases, with the case's text traced so that a failure names it. Each accepted case also goes
 * through the writer and back, so reader and writer must agree.
 */
#include "api/bible_display.h"

#include <gtest/gtest.h>

namespace zx::api {
namespace {

using bibles::DisplayMode;

TEST(BibleDisplayFile, ReadsWithDefaults) {
  // An array gives ids, layout and verse numbers by position, an object by key; an unknown key
  // such as "other" is passed over.
  const struct {
    std::string_view text;
    BibleDisplaySettings settings;
  } cases[] = {
      {"{}", {{}, DisplayMode::Columns, true}},
      {"[]", {{}, DisplayMode::Columns, true}},
      {R"({"layout": "flowing"})", {{}, DisplayMode::RunningText, true}},
      {R"({"layout": {"flowing": null}})", {{}, DisplayMode::RunningText, true}},
      {R"([["sv1917", "kjv"], "verse-per-line", false])", {{"sv1917", "kjv"}, DisplayMode::VersePerLine, false}},
      {R"({"verse_numbers": false, "ids": ["sfb"], "other": 1})", {{"sfb"}, DisplayMode::Columns, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = read_bible_display_file(c.text);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(*settings, c.settings);
    EXPECT_EQ(read_bible_display_file(write_bible_display_file(*settings)), settings);
  }
  EXPECT_EQ(write_bible_display_file({{"kjv"}, DisplayMode::RunningText, true}, json::JsonStyle::Compact),
            R"({"ids":["kjv"],"layout":"flowing","verse_numbers":true})");
  // The file itself: two spaces per level, the layout as its text.
  EXPECT_EQ(write_bible_display_file({{"kjv", "sfb"}, DisplayMode::RunningText, false}),
            "{\n  \"ids\": [\n    \"kjv\",\n    \"sfb\"\n  ],\n  \"layout\": \"flowing\",\n"
            "  \"verse_numbers\": false\n}");
}

TEST(BibleDisplayFile, Refusals) {
  // Columns count from 1. A refused string is reported at its closing quote: in {"layout":
  // "Flowing"} the value fills columns 12 to 20, hence 20. A null layout is reported at its first
  // letter, column 12. A leading byte order mark is not skipped.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"layout": "Flowing"})",
       "unknown variant `Flowing`, expected one of `verse-per-line`, `flowing`, `columns` at line 1 column 20"},
      {R"({"layout": null})", "expected value at line 1 column 12"},
      {R"({"layout": {}})", "expected value at line 1 column 13"},
      {R"({"layout": {"flowing": 1}})", "invalid type: integer `1`, expected unit at line 1 column 24"},
      {R"({"verse_numbers": "true"})", "invalid type: string \"true\", expected a boolean at line 1 column 24"},
      {R"({"ids": "kjv"})", "invalid type: string \"kjv\", expected a sequence at line 1 column 13"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = read_bible_display_file(c.text);
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, c.message);
  }
}

}  // namespace
}  // namespace zx::api
