/*
 * Checks the ASCII helpers: case folding, the number readers, trimming and the character classes.
 * Most tests walk a table of texts with the value each should give, where nullopt means the text
 * is refused as a whole. The readers build on each other, parse_unsigned being parse_digits after
 * one optional plus, so the parse_digits table is run through both. Short texts are also compared
 * exhaustively with std::from_chars.
 */
#include "core/ascii.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace zx {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
  // The four signs at the end are the neighbours of A-Z and a-z, where a range check that is off
  // by one would show.
  EXPECT_EQ(ascii_lower("Verse-1 ÅÄÖ @[`{"), "verse-1 ÅÄÖ @[`{");
  EXPECT_EQ(ascii_lower(""), "");
  EXPECT_TRUE(equal_ignoring_ascii_case("LASMIG.txt", "lasmig.TXT"));
  EXPECT_FALSE(equal_ignoring_ascii_case("Åsa", "åsa"));  // not ASCII: bytes must be equal
  EXPECT_FALSE(equal_ignoring_ascii_case("abc", "abcd"));
  EXPECT_FALSE(equal_ignoring_ascii_case("@", "`"));  // the bytes just below 'A' and 'a'
}

// One plus is removed and the rest must be digits, so "++7" fails on its second plus and "+" fails
// because nothing is left.
TEST(ParseUnsigned, DigitsWithOptionalPlusOnly) {
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> value;
  } cases[] = {{"+7", 7},
               {"7", 7},
               {"007", 7},
               {"-7", std::nullopt},
               {" 7", std::nullopt},
               {"7 ", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"++7", std::nullopt},
               {"18446744073709551615", 18446744073709551615ull},
               {"18446744073709551616", std::nullopt},
               {"0x10", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_unsigned(c.text), c.value);
  }
}

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

// The last digits show how the limit is checked before multiplying. For "18446744073709551615" the
// value before the last digit is 1844674407370955161, which equals (max - 5) / 10, so it is
// accepted; with a final 6 the bound drops to 1844674407370955160 and the text is refused. With a
// maximum of 0, "0" passes, but "1" must be stopped by the digit > max test, as max - digit would
// wrap around. The text with a NUL gives its length explicitly, so the zero byte is part of it.
TEST(ParseDigits, WholeTextOfAsciiDigitsUpToTheMaximum) {
  const struct {
    std::string_view text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  } cases[] = {{"7", kLargest, 7},
               {"0", 0, 0},
               {"007", 7, 7},
               {"000000000000000000000000000000042", kLargest, 42},  // more zeros than 64 bits hold digits
               {"", kLargest, std::nullopt},
               {"+1", kLargest, std::nullopt},
               {"-1", kLargest, std::nullopt},
               {"-0", kLargest, std::nullopt},
               {" 1", kLargest, std::nullopt},
               {"1 ", kLargest, std::nullopt},
               {"\t1", kLargest, std::nullopt},
               {"1.0", kLargest, std::nullopt},
               {"1e3", kLargest, std::nullopt},
               {"0x10", kLargest, std::nullopt},
               {{"1\0", 2}, kLargest, std::nullopt},
               {"\u0663", kLargest, std::nullopt},   // Arabic-Indic three
               {"\uff11", kLargest, std::nullopt},   // fullwidth one
               {"1\u0660", kLargest, std::nullopt},  // then an Arabic-Indic zero
               {"1", 0, std::nullopt},
               {"65534", 65534, 65534},
               {"65535", 65534, std::nullopt},
               {"0065535", 65534, std::nullopt},
               {"18446744073709551615", kLargest, kLargest},
               {"18446744073709551616", kLargest, std::nullopt},
               {"18446744073709551620", kLargest, std::nullopt},   // wraps to a small number in 64 bits
               {"184467440737095516150", kLargest, std::nullopt},  // ten times the largest
               {"99999999999999999999999999", kLargest, std::nullopt}};
  for (const auto& c : cases) {
    // PrintToString quotes and escapes the text, which keeps the tab and the NUL readable in a
    // failure message.
    SCOPED_TRACE(::testing::PrintToString(c.text) + " max " + std::to_string(c.max));
    EXPECT_EQ(parse_digits(c.text, c.max), c.value);
    // The "+" variant reads the same text the same way, and one leading "+" before it too.
    EXPECT_EQ(parse_unsigned(c.text, c.max), c.text.starts_with('+') ? parse_digits(c.text.substr(1), c.max) : c.value);
    // A text that already has a plus now has two, which is refused.
    EXPECT_EQ(parse_unsigned("+" + std::string(c.text), c.max), c.text.starts_with('+') ? std::nullopt : c.value);
  }
}

// Checks both sides of a type's largest value. For std::uint8_t, "255" is read while "256" and
// "2550" are refused.
template <class T>
void expect_bounded_by_type() {
  constexpr T kTop = std::numeric_limits<T>::max();
  EXPECT_EQ(parse_digits<T>(std::to_string(kTop)), kTop);
  // Widened to 64 bits so that the addition does not wrap in T. This holds for types narrower than
  // 64 bits; std::uint64_t itself would wrap to 0.
  EXPECT_EQ(parse_digits<T>(std::to_string(std::uint64_t{kTop} + 1)), std::nullopt);
  EXPECT_EQ(parse_digits<T>(std::to_string(kTop) + "0"), std::nullopt);
  EXPECT_EQ(parse_unsigned<T>("+" + std::to_string(kTop)), kTop);
}

TEST(ParseDigits, TheTypeIsTheMaximumWhenNoneIsGiven) {
  expect_bounded_by_type<std::uint8_t>();
  expect_bounded_by_type<std::uint16_t>();
  expect_bounded_by_type<std::uint32_t>();
  // Evaluated by the compiler, so it also holds parse_digits to being usable in constant
  // expressions.
  static_assert(parse_digits<std::uint8_t>("255") == 255 && !parse_digits<std::uint8_t>("256"));
}

// Every text of up to four digits against the standard library's reading, for maxima around
// the places where the overflow check turns.
TEST(ParseDigits, AgreesWithFromCharsOnEveryShortText) {
  // The maxima lie around changes of the last digit and of the number of digits. With 25, the
  // digit 5 allows a value up to (25 - 5) / 10 = 2, so "25" passes, while 6 allows only 1 and "26"
  // is refused.
  const unsigned maxima[] = {0, 1, 9, 10, 25, 99, 100, 254, 255};
  std::string text;
  for (int length = 1; length <= 4; ++length) {
    int count = 1;
    // Ends as ten to the power of length, so four digits run from 0000 to 9999.
    for (int i = 0; i < length; ++i) count *= 10;
    for (int n = 0; n < count; ++n) {
      text = std::to_string(n);
      // Pads with zeros to the full length, so 7 at length 3 is tried as "007".
      text.insert(0, static_cast<std::size_t>(length) - text.size(), '0');
      unsigned expected = 0;
      std::from_chars(text.data(), text.data() + text.size(), expected);
      for (const unsigned max : maxima) {
        // The cast loses nothing, because it is made only when the number is at most max, and no
        // maximum exceeds 255.
        const auto wanted = expected <= max ? std::optional(static_cast<std::uint8_t>(expected)) : std::nullopt;
        // ASSERT stops at the first mismatch, where EXPECT could report thousands.
        ASSERT_EQ(parse_digits<std::uint8_t>(text, static_cast<std::uint8_t>(max)), wanted) << text << " max " << max;
      }
    }
  }
}

// After a plus, a minus counts as an ordinary character, so "+-7" is refused. The smallest value
// is read with its sign attached; its magnitude alone, 9223372036854775808, would not fit, as the
// row without the minus shows.
TEST(ParseSigned, DigitsWithOneOptionalSignOnly) {
  const struct {
    std::string_view text;
    std::optional<std::int64_t> value;
  } cases[] = {{"7", 7},
               {"+7", 7},
               {"-7", -7},
               {"-0", 0},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"-", std::nullopt},
               {"+-7", std::nullopt},
               {"-+7", std::nullopt},
               {"--7", std::nullopt},
               {" 7", std::nullopt},
               {"7 ", std::nullopt},
               {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", std::nullopt},
               {"-9223372036854775808", INT64_MIN},
               {"-9223372036854775809", std::nullopt},
               {"0x10", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_signed(c.text), c.value);
  }
}

// "1e" and "0x10" are refused although they begin with a valid number, because reading stops
// before the end of the text. "1e400" and "1e-400" are out of range for a double and take the
// strtod_l branch, which gives infinity and zero.
TEST(ParseDecimal, OneOptionalSignThenADecimalOrInfinityOrNan) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    std::string_view text;
    std::optional<double> value;
  } cases[] = {{"2.5", 2.5},          {"+.5", 0.5},           {"-.5", -0.5},        {"5.", 5},
               {"1e3", 1000},         {"-2E-1", -0.2},        {"inf", kInf},        {"-Infinity", -kInf},
               {"1e400", kInf},       {"-1.5e400", -kInf},    {"1e-400", 0},        {"", std::nullopt},
               {"+", std::nullopt},   {"-", std::nullopt},    {".", std::nullopt},  {"+-1", std::nullopt},
               {"-+1", std::nullopt}, {"++1", std::nullopt},  {" 1", std::nullopt}, {"1 ", std::nullopt},
               {"2,5", std::nullopt}, {"0x10", std::nullopt}, {"1e", std::nullopt}, {"e5", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_decimal(c.text), c.value);
  }
  // A NaN is unequal even to itself, so these texts cannot be rows of the table above.
  for (const auto* nan : {"nan", "NaN", "-nan"}) {
    const auto value = parse_decimal(nan);
    // ASSERT, since the next line reads the value and the optional must not be empty.
    ASSERT_TRUE(value) << nan;
    EXPECT_TRUE(std::isnan(*value)) << nan;
  }
}

// Protocol fields lose ASCII white space only.
TEST(TrimAsciiWhiteSpace, AsciiEndsOnly) {
  EXPECT_EQ(trim_ascii_white_space(" \t\r\n\f\v100-continue \t"), "100-continue");
  // Text of nothing but white space has no first character to keep and gives an empty view.
  EXPECT_EQ(trim_ascii_white_space(" \t "), "");
  EXPECT_EQ(trim_ascii_white_space("a b"), "a b");
  EXPECT_EQ(trim_ascii_white_space("\xC2\xA0host\xC2\xA0 "), "\xC2\xA0host\xC2\xA0");  // no-break space
}

TEST(AsciiClasses, OnlyAsciiBytesAndCodePointsBelong) {
  EXPECT_TRUE(is_ascii_digit('0') && is_ascii_digit('9') && is_ascii_digit(U'5'));
  EXPECT_FALSE(is_ascii_digit('/') || is_ascii_digit(':') || is_ascii_digit(U'\u0663'));  // Arabic-Indic three
  EXPECT_TRUE(is_ascii_letter('A') && is_ascii_letter('z'));
  EXPECT_FALSE(is_ascii_letter('@') || is_ascii_letter('[') || is_ascii_letter('`') || is_ascii_letter('{'));
  // The classes take a char32_t. Where char is signed, the byte 0xC3 becomes a huge value, and
  // where it is unsigned it stays 0xC3; both lie outside the ranges.
  EXPECT_FALSE(is_ascii_letter(U'\u00e5') || is_ascii_letter(static_cast<char>(0xC3)));  // å, a UTF-8 lead byte
  EXPECT_TRUE(is_ascii_alnum('7') && is_ascii_alnum('Q'));
  EXPECT_FALSE(is_ascii_alnum('-') || is_ascii_alnum('_'));
  EXPECT_TRUE(is_ascii_hex_digit('f') && is_ascii_hex_digit('F') && is_ascii_hex_digit('0'));
  EXPECT_FALSE(is_ascii_hex_digit('g') || is_ascii_hex_digit('G'));
}

}  // namespace
}  // namespace zx
