#include "core/utf8.h"

#include <gtest/gtest.h>

namespace zx {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"sång", "sång"},
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},  // a scalar beyond the BMP passes through
      {"a\xFF" "b", "a" + kFffd + "b"},
      {"\xC3", kFffd},                           // cut short at the end
      {"\xE2\x82", kFffd},                       // one subpart, one replacement
      {"\xE2\x82" "a", kFffd + "a"},
      {"\xF0\x9F\x8E", kFffd},
      {"\xC0\xAF", kFffd + kFffd},               // overlong form: each byte on its own
      {"\xE0\x80\xAF", kFffd + kFffd + kFffd},   // E0 needs A0..BF next
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},   // a surrogate is not a scalar
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
      {"\xF5", kFffd},
      {"\x80\x80", kFffd + kFffd},
      {"\xE2\x82\xAC\xE2", "\xE2\x82\xAC" + kFffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text);
  }
}

TEST(Utf8, AFaultIsFoundAtEveryPlaceInAWord) {
  // ASCII is passed several bytes at a time: the fault moves across the words around it.
  for (const std::string lead : {"", "ä", "abcdefgh"}) {
    for (std::size_t at = 0; at < 18; ++at) {
      SCOPED_TRACE(lead + " @" + std::to_string(at));
      const std::string before = lead + std::string(at, 'x');
      EXPECT_TRUE(is_valid_utf8(before + "ö" + std::string(9, 'y')));
      for (const std::string bad : {"\x80", "\xC3", "\xC3(", "\xED\xA0\x80", "\xFF"}) {
        EXPECT_FALSE(is_valid_utf8(before + bad + std::string(9, 'y'))) << ::testing::PrintToString(bad);
        EXPECT_FALSE(is_valid_utf8(before + bad));
      }
    }
  }
}

TEST(Utf8, CountsAndCutsInScalarValues) {
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(count_scalars("åäö"), 3u);
  EXPECT_EQ(count_scalars("a\xF0\x9F\x8E\xB5" "b"), 3u);
  EXPECT_EQ(first_scalars("åäö", 2), "åä");
  EXPECT_EQ(first_scalars("åäö", 5), "åäö");
  EXPECT_EQ(first_scalars("åäö", 0), "");
  EXPECT_EQ(to_utf8(to_utf32("Å\xF0\x9F\x8E\xB5")), "Å\xF0\x9F\x8E\xB5");
  EXPECT_EQ(to_utf32("a\xFF"), (std::u32string{U'a', 0xFFFD}));
}

TEST(Utf8, Utf16InBothByteOrders) {
  const struct {
    const char* what;
    std::string bytes;
    ByteOrder order;
    std::string lossy;
    bool strict_ok;
  } cases[] = {
      {"little-endian", std::string("S\0\xE5\0", 4), ByteOrder::LittleEndian, "Så", true},
      {"big-endian", std::string("\0S\0\xE5", 4), ByteOrder::BigEndian, "Så", true},
      {"odd last byte dropped", std::string("a\0b", 3), ByteOrder::LittleEndian, "a", true},
      {"surrogate pair", std::string("\x3C\xD8\xB5\xDF", 4), ByteOrder::LittleEndian,
       "\xF0\x9F\x8E\xB5", true},
      {"lone high surrogate", std::string("\x3C\xD8" "a\0", 4), ByteOrder::LittleEndian, kFffd + "a",
       false},
      {"lone low surrogate", std::string("\xDF\xB5", 2), ByteOrder::BigEndian, kFffd, false},
      {"high surrogate at the end", std::string("\xD8\x3C", 2), ByteOrder::BigEndian, kFffd, false},
      {"empty", "", ByteOrder::LittleEndian, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_utf16_lossy(c.bytes, c.order), c.lossy);
    auto strict = decode_utf16(c.bytes, c.order);
    EXPECT_EQ(strict.has_value(), c.strict_ok);
    if (strict) {
      EXPECT_EQ(*strict, c.lossy);
    }
  }
}

TEST(Utf8, Windows1252AsTheWebDecodesIt) {
  EXPECT_EQ(decode_windows_1252("F\xF6rsta Mosebok \xE5\xE4"), "Första Mosebok åä");
  EXPECT_EQ(decode_windows_1252("\x80\x96\x9F"), "€–Ÿ");
  // The undefined bytes keep their own code points.
  EXPECT_EQ(decode_windows_1252("\x81\x8D\x8F\x90\x9D"), "\u0081\u008D\u008F\u0090\u009D");
  EXPECT_EQ(decode_windows_1252("abc"), "abc");
  EXPECT_EQ(decode_windows_1252("\xE5" "a\x80" "bc"), "åa€bc");
  EXPECT_EQ(decode_windows_1252(""), "");
}

TEST(Utf8, ByteOrderMarks) {
  EXPECT_EQ(strip_utf8_bom("\xEF\xBB\xBF\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
  EXPECT_EQ(skip_utf8_boms("\xEF\xBB\xBF\xEF\xBB\xBFx"), "x");
  EXPECT_EQ(strip_utf8_bom("x"), "x");
}

}  // namespace
}  // namespace zx
