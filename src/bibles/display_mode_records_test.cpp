/*
 * Checks the text produced when a layout is written as an object member, in compact and indented
 * style, both after another member and as the first one.
 */
#include "bibles/display_mode_records.h"

#include <gtest/gtest.h>

namespace zx::bibles {
namespace {

TEST(BibleLayoutField, CompactAndPrettyForms) {
  const struct {
    DisplayMode layout;
    std::string_view compact;
    std::string_view pretty;
  } cases[] = {
      {DisplayMode::VersePerLine, R"({"ids":[],"layout":"verse-per-line"})",
       "{\n  \"ids\": [],\n  \"layout\": \"verse-per-line\"\n}"},
      {DisplayMode::RunningText, R"({"ids":[],"layout":"flowing"})", "{\n  \"ids\": [],\n  \"layout\": \"flowing\"\n}"},
      {DisplayMode::Columns, R"({"ids":[],"layout":"columns"})", "{\n  \"ids\": [],\n  \"layout\": \"columns\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compact);
    for (const auto style : {json::JsonStyle::Compact, json::JsonStyle::Pretty}) {
      // A new writer for each style, so that no text carries over between the comparisons.
      json::JsonWriter out(style);
      out.begin_object();
      // A member ahead of the layout makes the comma between the two part of the expected text.
      out.key("ids").begin_array().end_array();
      write_bible_layout_field(out, "layout", c.layout);
      out.end_object();
      EXPECT_EQ(out.text(), style == json::JsonStyle::Compact ? c.compact : c.pretty);
    }
  }
  // First member of its object.
  json::JsonWriter out(json::JsonStyle::Pretty);
  // With nothing before it, the key must follow the brace without a comma.
  out.begin_object();
  write_bible_layout_field(out, "layout", DisplayMode::RunningText);
  out.end_object();
  EXPECT_EQ(out.text(), "{\n  \"layout\": \"flowing\"\n}");
}

}  // namespace
}  // namespace zx::bibles
