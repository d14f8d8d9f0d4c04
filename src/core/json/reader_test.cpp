/*
 * Pins down what the strict reader accepts, what it refuses and the exact words and position of
 * each refusal. The tests feed text to parse_value and compare either the value, often by writing
 * it back as compact JSON, or the complete error message. A separate test passes refusals on to
 * swedish_refusal_text, which works from the English message, so a change of wording in the reader
 * must be followed there. The tests share no state and can run in any order.
 */
#include "core/json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json/describe.h"
#include "core/json/writer.h"

namespace zx::json {
namespace {

// Gives depth opening brackets and as many closing ones: nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseValue, ReadsEveryKindStrictly) {
  // Covers the number limits: 2^64 - 1 stays an unsigned integer, while 2^64 no longer fits and
  // becomes a float. 1e-400 underflows quietly to 0.0, unlike 1e400, which is refused in the table
  // further down. The key "a" comes twice, and its second value wins.
  const auto v = parse_value(
      " {\"b\": [1, -2, 2.5, -0, 1e2, true, false, null], \"a\": \"h\\u00e5j\\n\\ud83c\\udfb5\","
      " \"a\": \"sist\", \"big\": 18446744073709551615, \"bigger\": 18446744073709551616,"
      " \"min\": -9223372036854775808, \"tiny\": 1e-400, \"e\": {}, \"l\": []}\r\n\t");
  ASSERT_TRUE(v) << v.error().message;
  // Keys come out in byte order, not input order, so "b" follows "a" here.
  EXPECT_EQ(write_json(*v),
            R"({"a":"sist","b":[1,-2,2.5,-0.0,100.0,true,false,null],"big":18446744073709551615,)"
            R"("bigger":1.8446744073709552e19,"e":{},"l":[],"min":-9223372036854775808,"tiny":0.0})");
  EXPECT_TRUE((*v)["big"].is_number_unsigned());
  EXPECT_TRUE((*v)["min"].is_number_integer());
  EXPECT_TRUE((*v)["b"][3].is_number_float());
  // The sign bit has to be asked for, since -0.0 == 0.0 holds.
  EXPECT_TRUE(std::signbit((*v)["b"][3].get<double>()));

  // In a raw literal the backslashes reach the parser untouched. The pair d83c, dfb5 joins to
  // 0x10000 + (0x3C << 10) + 0x3B5 = U+1F3B5, the four bytes F0 9F 8E B5 expected below.
  const auto s = parse_value(R"("h\u00e5j \ud83c\udfb5 \"\\\/\b\f\r\t")");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get<std::string>(), "håj \xF0\x9F\x8E\xB5 \"\\/\b\f\r\t");
}

TEST(ParseValue, StringEndsEscapesAndFaultsAtEveryPlaceInAWord) {
  // Strings are scanned several bytes at a time: each kind of byte that ends a plain run is put
  // at every offset of the words around it, after ASCII and after letters outside ASCII.
  for (const std::string lead : {"", "å", "abcdefgh", "åäöåäöåäö"}) {
    // The leads are 0, 2, 8 and 18 bytes long. Together with 0 to 17 further letters they move the
    // tested byte through more than two 8-byte words.
    for (std::size_t at = 0; at < 18; ++at) {
      SCOPED_TRACE(lead + " @" + std::to_string(at));
      const std::string before = lead + std::string(at, 'x');
      // The tail is 11 bytes, so more than a full 8-byte word follows the tested byte and the scan
      // cannot be stopped by the closing quote alone.
      const std::string after = "ö" + std::string(9, 'y');
      auto plain = parse_value("\"" + before + "\"");
      ASSERT_TRUE(plain) << plain.error().message;
      EXPECT_EQ(plain->get<std::string>(), before);
      // Two escapes stand side by side, so the plain run between them is empty.
      auto escaped = parse_value("\"" + before + "\\n\\\"" + after + "\"");
      ASSERT_TRUE(escaped) << escaped.error().message;
      EXPECT_EQ(escaped->get<std::string>(), before + "\n\"" + after);
      // These are the first two and the last of the control bytes. The zero byte survives because
      // the text is a std::string with its own length.
      for (const char bad : {'\x00', '\x01', '\x1F'}) {
        const auto refused = parse_value("\"" + before + bad + after + "\"");
        ASSERT_FALSE(refused);
        // rfind with start 0 tests for a prefix. The rest of the message holds the position, which
        // differs on each pass.
        EXPECT_EQ(refused.error().message.rfind("control character", 0), 0u) << refused.error().message;
      }
      // Bytes just outside the control range, and DEL, stand for themselves.
      auto kept = parse_value("\"" + before + " \x7F" + after + "\"");
      ASSERT_TRUE(kept) << kept.error().message;
      EXPECT_EQ(kept->get<std::string>(), before + " \x7F" + after);
      // C3 opens a two-byte sequence, but "(" cannot continue one, so the string is not valid
      // UTF-8.
      EXPECT_FALSE(parse_value("\"" + before + "\xC3(" + after + "\""));
    }
  }
}

// A file's refusal in Swedish: what was wrong and where, none of the reader's English.
TEST(SwedishRefusalText, NamesWhatWasWrongAndWhere) {
  // These inputs go through the real reader, so the test also catches English wording that the
  // translation no longer recognises. The two half surrogates give different English messages but
  // share one Swedish text.
  const struct {
    std::string_view in;
    std::string_view text;
  } read_cases[] = {
      {"", "texten tar slut mitt i JSON-värdet (rad 1, kolumn 0)"},
      {"x", "ett värde väntades (rad 1, kolumn 1)"},
      {"[1,]", "ett kommatecken för mycket (rad 1, kolumn 4)"},
      {"[1] 2", "text efter JSON-värdets slut (rad 1, kolumn 5)"},
      {"[1 2]", "tecknet «,» väntades (rad 1, kolumn 4)"},
      {"{1:2}", "en nyckel måste vara en text inom citattecken (rad 1, kolumn 2)"},
      {"\"\\ud800\"",
       "en \\u-kod i en text är ett halvt teckenpar (\\uD800–\\uDFFF utan sin andra halva) (rad 1, kolumn 8)"},
      {"\"\\udc00\"",
       "en \\u-kod i en text är ett halvt teckenpar (\\uD800–\\uDFFF utan sin andra halva) (rad 1, kolumn 7)"},
      {"\"a\\x\"", "en text har en ogiltig kod efter \\ (rad 1, kolumn 4)"},
      {"\"a\x01\"", "en text har ett styrtecken (rad 1, kolumn 3)"},
      {"\"\xFF\"", "en text har en ogiltig teckenkod (rad 1, kolumn 3)"},
      {"01", "ett tal är felskrivet (rad 1, kolumn 2)"},
  };
  for (const auto& c : read_cases) {
    SCOPED_TRACE(c.in);
    const auto v = zx::json::parse_value(c.in);
    ASSERT_FALSE(v);
    EXPECT_EQ(zx::json::swedish_refusal_text(v.error().message), c.text) << v.error().message;
  }
  // Record refusals are given as ready-made messages, as no record is read here. The last two lack
  // a position, so the Swedish has no parenthesis, and an unknown message gets a general sentence
  // instead of leaking English.
  const struct {
    std::string_view message;
    std::string_view text;
  } record_cases[] = {
      {"missing field `items` at line 1 column 43", "fältet «items» saknas (rad 1, kolumn 43)"},
      {"duplicate field `id` at line 2 column 5", "fältet «id» står två gånger (rad 2, kolumn 5)"},
      {"unknown field `x`, expected `a` at line 1 column 4", "«x» är inget känt fält (rad 1, kolumn 4)"},
      {"invalid type: string \"a\", expected u8 at line 1 column 9", "ett värde har fel typ (rad 1, kolumn 9)"},
      {"invalid value: integer `-5`, expected u8", "ett värde ligger utanför det tillåtna"},
      {"something new", "texten går inte att läsa"},
  };
  for (const auto& c : record_cases) EXPECT_EQ(zx::json::swedish_refusal_text(c.message), c.text) << c.message;
}

TEST(ParseValue, DepthLimitIs127) {
  // The reader starts with 128 levels left and refuses the bracket that would use the last one, so
  // 127 pass and the fault lies at column 128, the 128th "[".
  EXPECT_TRUE(parse_value(nested(127)));
  const auto refused = parse_value(nested(128));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "recursion limit exceeded at line 1 column 128");
  // A very deep input is refused, not a crash.
  EXPECT_FALSE(parse_value(std::string(1'000'000, '[')));
}

TEST(ParseValue, RefusalTextsAndPositions) {
  // Columns count bytes from 1. At the end of input the column is that of the last byte read:
  // "[1," gives 3. Faults found at a byte name that byte: the bracket in "[1,]" is 4. Invalid
  // UTF-8 is instead reported at the closing quote, so a bad byte at column 2 gives 3.
  const struct {
    // Built from plain literals, so an input here cannot contain a zero byte: the view would end
    // at it.
    std::string_view in;
    std::string_view message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"{\"\xC3\":1}", "invalid unicode code point at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n x", "trailing characters at line 3 column 2"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes unprintable bytes, so a failing case with 0xFF or a control byte can
    // still be read in the log.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)));
    const auto v = parse_value(c.in);
    ASSERT_FALSE(v);
    // The whole message is compared, because it is shown to users unchanged.
    EXPECT_EQ(v.error().message, c.message);
  }
}

}  // namespace
}  // namespace zx::json
