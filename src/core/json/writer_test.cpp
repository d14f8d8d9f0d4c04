/*
 * Pins down the exact text the JSON writer produces. The early tests drive the number and string
 * functions directly with tables of inputs and expected texts; the later ones run whole documents
 * through write_json and JsonWriter in compact and pretty style. Spilling is checked by writing
 * one sample twice, with and without a sink, and comparing the joined pieces with the whole. The
 * exhaustive byte-pair test takes decode_utf8_lossy as its reference, so it checks that two
 * decoding paths agree.
 */
#include "core/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace zx::json {
namespace {

// The cases sit on both sides of each change of layout: 1e15 against 1e16 for large values,
// 0.00001 against 0.000001 for small ones. Negative zero keeps its sign, and NaN and infinity
// become null.
TEST(FormatNumber, ShortestRoundTripForms) {
  const struct {
    double value;
    std::string_view text;
  } cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {-12.5, "-12.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789.125, "123456789.125"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e300, "1e300"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_f64(c.value), c.text);
  }
}

// 16777216 has eight digits and stays plain, while the largest float goes to scientific form. The
// last check sends a float through f32_as_written and expects the double formatter to print the
// same "0.1".
TEST(FormatNumber, FloatsUseTheirOwnShortestForm) {
  EXPECT_EQ(format_f32(0.1f), "0.1");
  EXPECT_EQ(format_f32(-12.5f), "-12.5");
  EXPECT_EQ(format_f32(5.0f), "5.0");
  EXPECT_EQ(format_f32(16777216.0f), "16777216.0");
  EXPECT_EQ(format_f32(3.4028235e38f), "3.4028235e38");
  EXPECT_EQ(format_f64(f32_as_written(0.1f)), "0.1");
}

// The control-byte case gives its length, 4, because its first byte is NUL and would otherwise end
// the literal. 0x7F is expected unescaped. A cut-off sequence such as E2 82 yields one replacement
// character, but ED A0 80 yields three: A0 may not follow ED, so none of the bytes joins another.
TEST(JsonString, EscapesExactlyTheControlSet) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {{"\x00\x01\x1f\x7f", 4}, "\"\\u0000\\u0001\\u001f\x7f\""},
      {"å ä ö \xF0\x9F\x8E\xB5", "\"å ä ö \xF0\x9F\x8E\xB5\""},
      // Invalid UTF-8: one U+FFFD per maximal invalid subpart.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF0\x9F\x8E", "\"\xEF\xBF\xBD\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    // Names the failing input with unprintable bytes escaped, so that the message stays readable.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)));
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonString, EveryPairOfBytesAtEveryPlaceInAWord) {
  // Two-byte letters are passed on a road of their own: every pair of bytes from 0x80 up, at each
  // place of an eight-byte word, comes out as the lossy decoding reads it.
  for (unsigned first = 0x80; first < 0x100; ++first) {
    for (unsigned second = 0; second < 0x100; ++second) {
      // With the closing "z" the text is at+3 bytes long. At 0 and 3 it is shorter than a word and
      // goes byte by byte; at 7 the pair straddles the first word's end; at 8 a full word of 'a'
      // is skipped before the pair is met.
      for (const std::size_t at : {0u, 3u, 7u, 8u}) {
        const std::string bytes = std::string(at, 'a') + static_cast<char>(first) + static_cast<char>(second) + "z";
        std::string expected = "\"";
        // The control bytes and the two that are escaped stand only as the second byte.
        const std::string lossy = decode_utf8_lossy(bytes);
        for (const char c : lossy) {
          if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
            std::string one;
            append_json_string(one, std::string(1, c));
            // Escapes the character on its own and strips the two quotes: a newline gives four
            // characters, of which the middle two are kept. The escapes themselves are thus not
            // proved here but by the table in the test above.
            expected += one.substr(1, one.size() - 2);
          } else {
            expected += c;
          }
        }
        expected += '"';
        std::string out;
        append_json_string(out, bytes);
        // ASSERT rather than EXPECT stops at the first mismatch, as one fault could otherwise
        // repeat over many thousands of combinations.
        ASSERT_EQ(out, expected) << ::testing::PrintToString(bytes);
      }
    }
  }
}

// Byte order puts "Room" before "big", since 'R' is 0x52 and 'b' 0x62, and "ö" last, since its
// first byte is 0xC3. The value 3.0 must keep its ".0", and the largest u64 must not pass through
// a signed or floating type.
TEST(WriteJson, GenericValuesInByteOrderCompactAndPretty) {
  nlohmann::json v;
  v["text"] = "hej";
  v["child"] = nullptr;
  v["Room"] = "fika";
  v["ö"] = 1;
  v["list"] = nlohmann::json::array({1, -2, 2.5, true, nlohmann::json::array(), nlohmann::json::object()});
  v["big"] = std::numeric_limits<std::uint64_t>::max();
  v["whole"] = 3.0;
  EXPECT_EQ(write_json(v),
            R"({"Room":"fika","big":18446744073709551615,"child":null,"list":[1,-2,2.5,true,[],{}],)"
            R"("text":"hej","whole":3.0,"ö":1})");
  EXPECT_EQ(write_json_pretty(v),
            "{\n"
            "  \"Room\": \"fika\",\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"child\": null,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2,\n"
            "    2.5,\n"
            "    true,\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"text\": \"hej\",\n"
            "  \"whole\": 3.0,\n"
            "  \"ö\": 1\n"
            "}");
  EXPECT_EQ(write_json(nlohmann::json::object()), "{}");
  EXPECT_EQ(write_json_pretty(nlohmann::json::array()), "[]");
  // Bad UTF-8 inside a generic value is replaced too, where nlohmann's own dump() throws by
  // default.
  EXPECT_EQ(write_json(nlohmann::json("\xFF")), "\"\xEF\xBF\xBD\"");
}

// The keys are deliberately unsorted, so any reordering would show. The nested generic object
// still comes out as a, b, because nlohmann sorted it before the writer saw it. The values also go
// through different overloads: a uint8_t must print as the number 7, not as a character.
TEST(JsonWriter, KeepsDeclaredOrder) {
  for (const auto style : {JsonStyle::Compact, JsonStyle::Pretty}) {
    JsonWriter w(style);
    w.begin_object();
    w.key("zeta").value(std::uint8_t{7});
    w.key("alpha").value(-5);
    w.key("db").value(-12.5f);
    w.key("rate").value(1.0);
    w.key("name").value("Sal 1");
    w.key("none").null();
    w.key("list").begin_array().value(false).begin_object().end_object().end_array();
    w.key("generic").value(nlohmann::json{{"b", 1}, {"a", 2}});
    w.end_object();
    if (style == JsonStyle::Compact) {
      EXPECT_EQ(w.text(),
                R"({"zeta":7,"alpha":-5,"db":-12.5,"rate":1.0,"name":"Sal 1","none":null,)"
                R"("list":[false,{}],"generic":{"a":2,"b":1}})");
    } else {
      EXPECT_EQ(w.text(),
                "{\n"
                "  \"zeta\": 7,\n"
                "  \"alpha\": -5,\n"
                "  \"db\": -12.5,\n"
                "  \"rate\": 1.0,\n"
                "  \"name\": \"Sal 1\",\n"
                "  \"none\": null,\n"
                "  \"list\": [\n"
                "    false,\n"
                "    {}\n"
                "  ],\n"
                "  \"generic\": {\n"
                "    \"a\": 2,\n"
                "    \"b\": 1\n"
                "  }\n"
                "}");
    }
  }
}

// A sink that keeps each piece handed to it.
struct Pieces final : JsonSink {
  std::vector<std::string> got;
  // Copies the piece, because the writer clears the viewed string as soon as put() returns.
  void put(std::string_view piece) override { got.emplace_back(piece); }
};

// Called once for the reference text and once per chunk size, so it must write the same thing each
// time.
void write_sample(JsonWriter& w) {
  w.begin_object();
  w.key("name").value("Svenska 1917");
  w.key("verses").begin_array();
  // Each verse is one 'x' longer than the last, which varies the distance between container ends.
  // Chapter and verse follow from i: 23 gives chapter 3, verse 4.
  for (int i = 0; i < 40; ++i) {
    w.begin_object();
    w.key("book").value("gen").key("chapter").value(i / 10 + 1).key("verse").value(i % 10 + 1);
    w.key("text").value("Och Gud sade: \"Varde ljus\" — å, ä, ö " + std::string(static_cast<std::size_t>(i), 'x'));
    w.key("notes").begin_array().value(i).end_array();
    w.end_object();
  }
  w.end_array();
  w.key("empty").begin_object().end_object();
  w.end_object();
}

TEST(JsonWriter, SpillsWholeTextInPiecesAtEndsOfContainers) {
  for (const auto style : {JsonStyle::Compact, JsonStyle::Pretty}) {
    JsonWriter whole(style);
    write_sample(whole);
    // A chunk of 1 spills at each container end, so some pieces are just a closing bracket with
    // its indent. A chunk one byte longer than the whole text never fills, which leaves everything
    // to flush().
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{100}, std::size_t{1000}, whole.text().size() + 1}) {
      SCOPED_TRACE(chunk);
      Pieces pieces;
      JsonWriter w(style);
      w.spill_into(pieces, chunk);
      write_sample(w);
      // Marks where the automatic pieces end; what flush() adds may be shorter than a chunk and is
      // left out of the size check.
      const std::size_t before_flush = pieces.got.size();
      w.flush();
      EXPECT_TRUE(w.text().empty());
      std::string joined;
      for (const std::string& piece : pieces.got) joined += piece;
      EXPECT_EQ(joined, whole.text());
      // Each piece but the flushed rest is at least a chunk and ends a container.
      for (std::size_t i = 0; i < before_flush; ++i) {
        EXPECT_GE(pieces.got[i].size(), chunk);
        EXPECT_TRUE(pieces.got[i].ends_with('}') || pieces.got[i].ends_with(']')) << pieces.got[i];
      }
      // More than one piece is expected exactly when the chunk is smaller than the text; the
      // oversized chunk must give a single piece.
      EXPECT_EQ(pieces.got.size() > 1, chunk < whole.text().size());
      const std::size_t count = pieces.got.size();
      w.flush();  // nothing held: nothing handed on
      EXPECT_EQ(pieces.got.size(), count);
    }
  }
}

// Chaining on a temporary works because take() moves the text into its own string before the
// writer is destroyed at the end of the expression. The raw_value case shows that inserted text
// counts as an element: the 2 after it gets a comma.
TEST(JsonWriter, TopLevelScalarsAndEmptyContainers) {
  EXPECT_EQ(JsonWriter().value(std::numeric_limits<std::int64_t>::min()).take(), "-9223372036854775808");
  EXPECT_EQ(JsonWriter(JsonStyle::Pretty).begin_array().end_array().take(), "[]");
  EXPECT_EQ(JsonWriter(JsonStyle::Pretty).begin_object().end_object().take(), "{}");
  EXPECT_EQ(JsonWriter().begin_array().raw_value(R"({"a":1})").value(2).end_array().take(), R"([{"a":1},2])");
}

// An absent optional still counts as an element, so the value after it is preceded by a comma. The
// second pair sends an optional integer through the same template.
TEST(JsonWriter, OptionalTextIsNullWhenAbsent) {
  const std::optional<std::string> absent, present = "Sal \"1\"";
  EXPECT_EQ(JsonWriter().begin_array().value(absent).value(present).end_array().take(), R"([null,"Sal \"1\""])");
  const std::optional<std::uint32_t> no_start, start = 90;
  EXPECT_EQ(JsonWriter().begin_array().value(no_start).value(start).end_array().take(), "[null,90]");
}

// An empty list must stay "[]" in pretty style, with no newline between the brackets.
TEST(JsonWriter, TextListsAreStringArrays) {
  EXPECT_EQ(JsonWriter().value(std::vector<std::string>{"Herre", "du är"}).take(), R"(["Herre","du är"])");
  EXPECT_EQ(JsonWriter(JsonStyle::Pretty).value(std::vector<std::string>{}).take(), "[]");
}

}  // namespace
}  // namespace zx::json
