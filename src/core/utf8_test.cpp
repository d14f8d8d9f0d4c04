#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// One step as the table of well-formed byte sequences gives it, written out for the test: the
// lead byte's class, the allowed range of the second byte, then continuation bytes; a fault
// takes the maximal subpart read so far (at least the lead).
Utf8Step table_step(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  const unsigned lead = at(0);
  if (lead < 0x80) return {lead, 1, true};
  struct Row {
    unsigned first, last;  // lead bytes
    std::size_t need;
    unsigned low, high;  // the second byte
  };
  constexpr Row kRows[] = {{0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
                           {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
                           {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F}};
  for (const Row& row : kRows) {
    if (lead < row.first || lead > row.last) continue;
    char32_t value = lead & (0x7F >> (row.need + 1));
    for (std::size_t k = 1; k <= row.need; ++k) {
      const bool fits = k < bytes.size() && at(k) >= (k == 1 ? row.low : 0x80) && at(k) <= (k == 1 ? row.high : 0xBF);
      if (!fits) return {0xFFFD, k, false};
      value = (value << 6) | (at(k) & 0x3F);
    }
    return {value, row.need + 1, true};
  }
  return {0xFFFD, 1, false};
}

TEST(Utf8, EveryLeadAndSecondByteStepsAsTheTableSays) {
  // Two-byte sequences take a short road of their own: every pair of first bytes, cut short or
  // followed by bytes at each edge of the ranges, steps, validates and decodes as the table says.
  const std::vector<std::string> tails = {"",         "\x7F",     "\x80",     "\xBF",    "\xC0",
                                          "\x80\x80", "\xBF\xBF", "\x80\xC0", "\xC3\xA5"};
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second <= 256; ++second) {  // 256: the text ends after the first byte
      for (const std::string& tail : tails) {
        std::string bytes(1, static_cast<char>(first));
        if (second < 256) bytes += static_cast<char>(second) + tail;
        const Utf8Step want = table_step(bytes);
        const Utf8Step got = next_utf8(bytes, 0);
        ASSERT_EQ(got.scalar, want.scalar) << ::testing::PrintToString(bytes);
        ASSERT_EQ(got.length, want.length) << ::testing::PrintToString(bytes);
        ASSERT_EQ(got.valid, want.valid) << ::testing::PrintToString(bytes);
        // Valid only when every step is; the lossy text replaces each faulty step's bytes.
        bool valid = true;
        std::string lossy;
        for (std::size_t pos = 0; pos < bytes.size();) {
          const Utf8Step step = table_step(std::string_view(bytes).substr(pos));
          valid = valid && step.valid;
          lossy += step.valid ? bytes.substr(pos, step.length) : kFffd;
          pos += step.length;
        }
        ASSERT_EQ(is_valid_utf8(bytes), valid) << ::testing::PrintToString(bytes);
        ASSERT_EQ(is_valid_utf8("abcdefgh" + bytes + "ijklmnop"), valid) << ::testing::PrintToString(bytes);
        ASSERT_EQ(decode_utf8_lossy(bytes), lossy) << ::testing::PrintToString(bytes);
      }
    }
  }
}

TEST(Utf8, TwoByteSequencesAndTheirFaults) {
  const struct {
    std::string bytes;
    char32_t scalar;
    std::size_t length;  // of the first step
  } cases[] = {
      {"\xC3\xA5", U'å', 2},          {"\xC2\x80", U'\u0080', 2}, {"\xDF\xBF", U'\u07FF', 2},
      {"\xC0\x80", U'\uFFFD', 1},      // overlong
      {"\xC1\xBF", U'\uFFFD', 1},      // overlong
      {"\xC3", U'\uFFFD', 1},          // cut short at the end
      {"\xC3\x61", U'\uFFFD', 1},      // an ASCII byte (a) where a continuation belongs
      {"\xC3\xC3\xA5", U'\uFFFD', 1},  // a lead byte where a continuation belongs
      {"\xC3\xFF", U'\uFFFD', 1},     {"\x80", U'\uFFFD', 1},     {"\xBF\xBF", U'\uFFFD', 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const Utf8Step step = next_utf8(c.bytes, 0);
    EXPECT_EQ(step.scalar, c.scalar);
    EXPECT_EQ(step.length, c.length);
    EXPECT_EQ(step.valid, c.scalar != U'\uFFFD');
    EXPECT_EQ(is_valid_utf8(c.bytes), c.scalar != U'\uFFFD');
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
