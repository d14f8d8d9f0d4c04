/*
 * Pins the JSON of slides and columns byte for byte: what is written compactly, pretty and with
 * sorted keys, and which slide or message comes back from reading. Three small helpers wrap the
 * record reader and writer, and tables of rows run through them. Whole texts are compared, so
 * changing a member's order, default or omission rule in slide_records.h fails rows here, and
 * their expected texts must change with it.
 */
#include "model/slide_records.h"

#include <gtest/gtest.h>

#include <iterator>

#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace zx::model {
namespace {

// Passes no style or key order, so the tests using it also pin the writer's defaults: no
// whitespace, declared key order.
std::string compact(const Slide& slide) { return json::write_record(slide); }

// As a writer that sorts keys writes it (the bible preview).
template <class T>
std::string sorted(const T& value) {
  return json::write_record(value, json::JsonStyle::Compact, json::KeyOrder::Sorted);
}

// The slide read from `text`, or the reader's message.
Result<Slide, std::string> read(std::string_view text) {
  auto slide = json::read_record<Slide>(text);
  // Reduces the reader's error to its message, which already ends with the line and column, so a
  // test can compare one string.
  if (!slide) return zx::fail(std::move(slide.error().message));
  return std::move(*slide);
}

// Goes both ways: each slide must give exactly the listed text, and that text must read back as an
// equal slide, so nothing is lost between absent, empty and present members.
TEST(SlideJson, WritesPresentMembersByTheirRules) {
  Slide plain;
  plain.kind = ServiceItemKind::Custom;
  plain.title = "Välkommen";
  plain.body = {"Rad 1", "\"citat\" \\ \t\x01"};
  Slide full = plain;
  full.kind = ServiceItemKind::Bibles;
  full.label = "Ps 23";
  full.source = "/media/m1";
  full.copyright = "";
  full.ccli = "22025";
  // The first column has neither lang nor rtl in its text, since nullopt and false are left out.
  // The second has both, while its empty heading and body are still written.
  full.columns = {{"SFB", {"Herren är min herde"}, std::nullopt, false}, {"", {}, "he", true}};
  const struct {
    std::string_view name;
    // Refers to the locals above, which outlive the table.
    const Slide& slide;
    std::string_view json;
  } cases[] = {
      {"plain", plain,
       R"({"kind":"custom","title":"Välkommen","label":null,"body":["Rad 1","\"citat\" \\ \t\u0001"],"source":null})"},
      {"full", full,
       R"({"kind":"bibles","title":"Välkommen","label":"Ps 23","body":["Rad 1","\"citat\" \\ \t\u0001"],)"
       R"("source":"/media/m1","copyright":"","ccli":"22025","columns":[{"heading":"SFB","body":)"
       R"(["Herren är min herde"]},{"heading":"","body":[],"lang":"he","rtl":true}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compact(c.slide), c.json);
    auto back = read(c.json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.slide);
  }
}

// The bytes of a slide and its columns, one member at a time absent, empty and present: a
// member the rules leave out when absent or empty is left out, the others are always written.
TEST(SlideJson, WrittenBytes) {
  // Starts each row from a fresh songs slide titled "T" and applies one change, so a row's text
  // differs from the "nothing set" row only by what the change did.
  const auto with = [](auto change) {
    Slide slide;
    slide.kind = ServiceItemKind::Songs;
    slide.title = "T";
    change(slide);
    return slide;
  };
  const struct {
    std::string_view name;
    // Held by value, because each row's slide is a temporary returned by `with`.
    Slide slide;
    std::string_view json;
  } cases[] = {
      {"nothing set", with([](Slide&) {}), R"({"kind":"songs","title":"T","label":null,"body":[],"source":null})"},
      {"empty title", with([](Slide& s) { s.title.clear(); }),
       R"({"kind":"songs","title":"","label":null,"body":[],"source":null})"},
      {"empty label", with([](Slide& s) { s.label = ""; }),
       R"({"kind":"songs","title":"T","label":"","body":[],"source":null})"},
      {"label", with([](Slide& s) { s.label = "v1"; }),
       R"({"kind":"songs","title":"T","label":"v1","body":[],"source":null})"},
      {"lines", with([](Slide& s) {
         // An empty line in the body is kept as an element: two lines in, two strings out.
         s.body = {"", "a"};
       }),
       R"({"kind":"songs","title":"T","label":null,"body":["","a"],"source":null})"},
      {"empty source", with([](Slide& s) { s.source = ""; }),
       R"({"kind":"songs","title":"T","label":null,"body":[],"source":""})"},
      {"source", with([](Slide& s) { s.source = "/media/m"; }),
       R"({"kind":"songs","title":"T","label":null,"body":[],"source":"/media/m"})"},
      {"empty copyright", with([](Slide& s) { s.copyright = ""; }),
       R"({"kind":"songs","title":"T","label":null,"body":[],"source":null,"copyright":""})"},
      {"copyright", with([](Slide& s) { s.copyright = "© 1779"; }),
       R"({"kind":"songs","title":"T","label":null,"body":[],"source":null,"copyright":"© 1779"})"},
      {"empty ccli", with([](Slide& s) { s.ccli = ""; }),
       R"({"kind":"songs","title":"T","label":null,"body":[],"source":null,"ccli":""})"},
      {"ccli", with([](Slide& s) { s.ccli = "0"; }),
       R"({"kind":"songs","title":"T","label":null,"body":[],"source":null,"ccli":"0"})"},
      {"empty column", with([](Slide& s) { s.columns = {SlideColumn{}}; }),
       R"({"kind":"songs","title":"T","label":null,"body":[],"source":null,"columns":[{"heading":"","body":[]}]})"},
      {"column with empty lang", with([](Slide& s) {
         // An engaged but empty lang is written as "lang":"", whereas rtl set to false leaves no
         // trace. Omission depends on the optional being absent, not on its text being empty.
         s.columns = {{"H", {"a"}, "", false}};
       }),
       R"({"kind":"songs","title":"T","label":null,"body":[],"source":null,"columns":[{"heading":"H","body":["a"],"lang":""}]})"},
      {"column with lang", with([](Slide& s) {
         s.columns = {{"H", {"a", "b"}, "sv", false}};
       }),
       R"({"kind":"songs","title":"T","label":null,"body":[],"source":null,"columns":[{"heading":"H","body":["a","b"],"lang":"sv"}]})"},
      {"column right to left", with([](Slide& s) {
         s.columns = {{"", {}, std::nullopt, true}};
       }),
       R"({"kind":"songs","title":"T","label":null,"body":[],"source":null,"columns":[{"heading":"","body":[],"rtl":true}]})"},
      {"two columns", with([](Slide& s) {
         s.columns = {{"A", {}, std::nullopt, false}, {"B", {}, "he", true}};
       }),
       R"({"kind":"songs","title":"T","label":null,"body":[],"source":null,"columns":[{"heading":"A","body":[]},{"heading":"B","body":[],"lang":"he","rtl":true}]})"},
      {"every member", with([](Slide& s) {
         // Sets every member to a non-default value, so no omission rule applies and the text
         // shows the complete declared order.
         s.kind = ServiceItemKind::Presentations;
         s.label = "l";
         s.body = {"x"};
         s.source = "s";
         s.copyright = "c";
         s.ccli = "1";
         s.columns = {{"A", {"y"}, "sv", true}};
       }),
       R"({"kind":"presentations","title":"T","label":"l","body":["x"],"source":"s","copyright":"c","ccli":"1","columns":[{"heading":"A","body":["y"],"lang":"sv","rtl":true}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compact(c.slide), c.json);
  }
  // Takes the last row of the table, so "every member" has to stay last. The pretty form indents
  // by two spaces per level, puts each array element on its own line and ends without a newline.
  EXPECT_EQ(json::write_record(std::rbegin(cases)->slide, json::JsonStyle::Pretty),
            "{\n  \"kind\": \"presentations\",\n  \"title\": \"T\",\n  \"label\": \"l\",\n"
            "  \"body\": [\n    \"x\"\n  ],\n  \"source\": \"s\",\n  \"copyright\": \"c\",\n  \"ccli\": \"1\",\n"
            "  \"columns\": [\n    {\n      \"heading\": \"A\",\n      \"body\": [\n        \"y\"\n      ],\n"
            "      \"lang\": \"sv\",\n      \"rtl\": true\n    }\n  ]\n}");
}

// Covers input that the writer itself doesn't produce but the reader accepts: missing or null
// optional members, a kind given as an object with one null member, unknown members, and arrays
// that hold the members by position.
TEST(SlideJson, ReadsDefaultsNullsAndBothForms) {
  // What the minimal inputs must give: the members not set here keep the defaults of a new Slide.
  Slide expected;
  expected.kind = ServiceItemKind::Media;
  expected.title = "T";
  const struct {
    std::string_view name;
    std::string_view json;
    Slide slide;
  } cases[] = {
      {"only required", R"({"kind":"media","title":"T","body":[]})", expected},
      {"nulls are absent",
       R"({"kind":"media","title":"T","label":null,"body":[],"source":null,"copyright":null,"ccli":null})", expected},
      {"kind as an object", R"({"kind":{"media":null},"title":"T","body":[]})", expected},
      {"unknown members skipped",
       R"({"x":[1,{"y":[true,null]}],"kind":"media","title":"T","body":[],"columns":[{"heading":"h","z":9}]})",
       [&] {
         Slide s = expected;
         // The column gives only a heading, so body, lang and rtl take their defaults. The unknown
         // "z" shows that skipping works inside a column too, not just at the slide's level.
         s.columns = {{"h", {}, std::nullopt, false}};
         return s;
       }()},
      {"array form of five", R"(["media","T",null,[],null])", expected},
      {"array form with columns", R"(["media","T",null,[],null,"c",null,[["h",["b"],"sv",true],["g"]]])",
       [&] {
         Slide s = expected;
         s.copyright = "c";
         s.columns = {{"h", {"b"}, "sv", true}, {"g", {}, std::nullopt, false}};
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto slide = read(c.json);
    ASSERT_TRUE(slide) << slide.error();
    EXPECT_EQ(*slide, c.slide);
  }
}

// Fixes the messages and the positions in them. Columns count from 1 and point at the last byte
// read: in the first row the closing brace is byte 29, where the missing body becomes certain. A
// duplicate is reported at the closing quote of the repeated key, byte 46, so the space before the
// colon in the next row changes nothing. The array of four is refused although the message speaks
// of eight elements; five are enough.
TEST(SlideJson, RefusalMessages) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"kind":"custom","title":"T"})", "missing field `body` at line 1 column 29"},
      {R"({"title":"T"})", "missing field `kind` at line 1 column 13"},
      {R"({"kind":"custom","title":"T","body":[],"title":"U"})", "duplicate field `title` at line 1 column 46"},
      {R"({"kind":"custom","title":"T","body":[],"title" :"U"})", "duplicate field `title` at line 1 column 46"},
      {R"({"kind":"Songs","title":"T","body":[]})",
       "unknown variant `Songs`, expected one of `songs`, `bibles`, `custom`, `images`, `media`, "
       "`presentations` at line 1 column 15"},
      {R"({"kind":1,"title":"T","body":[]})", "expected value at line 1 column 9"},
      {R"({"kind":null,"title":"T","body":[]})", "expected value at line 1 column 9"},
      {R"(["custom","T",null,[]])", "invalid length 4, expected struct Slide with 8 elements at line 1 column 22"},
      {R"(["custom","T",null,[],null,null,null,[],1])", "trailing characters at line 1 column 41"},
      {R"(5)", "invalid type: integer `5`, expected struct Slide at line 1 column 1"},
      {R"({"kind":"custom","title":"T","body":[],"columns":[{"body":[]}]})",
       "missing field `heading` at line 1 column 61"},
      {R"({"kind":"custom","title":"T","body":[],"columns":[[]]})",
       "invalid length 0, expected struct SlideColumn with 4 elements at line 1 column 52"},
      {R"({"kind":"custom","title":"T","body":"rad"})",
       "invalid type: string \"rad\", expected a sequence at line 1 column 41"},
      {R"({"kind":"custom","title":"T","body":[],"columns":[{"heading":"h","rtl":"ja"}]})",
       "invalid type: string \"ja\", expected a boolean at line 1 column 75"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto slide = read(c.json);
    // Stops the row here if the text was accepted, since there would be no error to compare below.
    ASSERT_FALSE(slide);
    EXPECT_EQ(slide.error(), c.message);
  }
}

// Being unknown doesn't excuse a member from the grammar: a trailing comma in its array or a
// cut-off literal refuses the whole slide.
TEST(SlideJson, SkippedMembersMustBeWellFormed) {
  EXPECT_FALSE(read(R"({"kind":"custom","title":"T","body":[],"x":[1,]})"));
  EXPECT_FALSE(read(R"({"kind":"custom","title":"T","body":[],"x":tru})"));
  // Depth inside a skipped member costs no stack and is no error.
  std::string deep =
      R"({"kind":"custom","title":"T","body":[],"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  // Only acceptance is checked. The brackets must still balance, 200000 opened and 200000 closed,
  // for the slide's own closing brace to be found.
  EXPECT_TRUE(read(deep));
}

// The same column in the snapshot (declared order) and as a sorting writer writes it (byte order).
TEST(SlideJson, ColumnInBothKeyOrders) {
  const struct {
    std::string_view name;
    SlideColumn column;
    // The text in declared order; `value` below is the same column with sorted keys. Only heading
    // and body change places, since lang and rtl come last in both orders.
    std::string_view snapshot;
    std::string_view value;
  } cases[] = {
      {"no lang, rtl false",
       {"SFB", {"a", "b"}, std::nullopt, false},
       R"({"heading":"SFB","body":["a","b"]})",
       R"({"body":["a","b"],"heading":"SFB"})"},
      {"lang and rtl",
       {"Farsi", {"x"}, "fa", true},
       R"({"heading":"Farsi","body":["x"],"lang":"fa","rtl":true})",
       R"({"body":["x"],"heading":"Farsi","lang":"fa","rtl":true})"},
      {"empty body, lang only",
       {"", {}, "sv", false},
       R"({"heading":"","body":[],"lang":"sv"})",
       R"({"body":[],"heading":"","lang":"sv"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::write_record(c.column), c.snapshot);
    EXPECT_EQ(sorted(c.column), c.value);
  }
}

TEST(SlideJson, ASortingWriterWritesKeysInByteOrder) {
  Slide song;
  song.kind = ServiceItemKind::Songs;
  song.title = "Amazing Grace";
  song.body = {"Rad 1", "Rad \"2\""};
  Slide with_copyright = song;
  with_copyright.copyright = "© 1779";
  Slide full = song;
  full.kind = ServiceItemKind::Presentations;
  full.label = "v1";
  full.source = "/media/p.pdf";
  full.copyright = "";
  full.ccli = "22025";
  // Sorting reaches into nested records: each column's body is written before its heading.
  full.columns = {{"SFB", {"a"}, std::nullopt, false}, {"he", {}, "he", true}};
  const struct {
    std::string_view name;
    const Slide& slide;
    std::string_view value;
  } cases[] = {
      {"song without extras", song,
       R"({"body":["Rad 1","Rad \"2\""],"kind":"songs","label":null,"source":null,"title":"Amazing Grace"})"},
      {"copyright without ccli", with_copyright,
       R"({"body":["Rad 1","Rad \"2\""],"copyright":"© 1779","kind":"songs","label":null,"source":null,)"
       R"("title":"Amazing Grace"})"},
      {"every member", full,
       R"({"body":["Rad 1","Rad \"2\""],"ccli":"22025","columns":[{"body":["a"],"heading":"SFB"},)"
       R"({"body":[],"heading":"he","lang":"he","rtl":true}],"copyright":"","kind":"presentations",)"
       R"("label":"v1","source":"/media/p.pdf","title":"Amazing Grace"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sorted(c.slide), c.value);
  }
  // An empty list is written as an empty array, not as null.
  EXPECT_EQ(sorted(std::vector<Slide>{}), "[]");
  // Only keys are sorted, never list elements: full stays ahead of song as given, and each slide's
  // text is the same as when it is written alone.
  EXPECT_EQ(sorted(std::vector<Slide>{full, song}), "[" + sorted(full) + "," + sorted(song) + "]");
}

// The texts are spelled out here instead of being taken from service_item_kind_name, so a renamed
// kind fails. The quotes are part of the expected text, because a kind alone is written as a JSON
// string.
TEST(SlideJson, KindTexts) {
  const struct {
    ServiceItemKind kind;
    std::string_view text;
  } cases[] = {
      {ServiceItemKind::Songs, R"("songs")"},   {ServiceItemKind::Bibles, R"("bibles")"},
      {ServiceItemKind::Custom, R"("custom")"}, {ServiceItemKind::Images, R"("images")"},
      {ServiceItemKind::Media, R"("media")"},   {ServiceItemKind::Presentations, R"("presentations")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::write_record(c.kind), c.text);
  }
}

}  // namespace
}  // namespace zx::model
