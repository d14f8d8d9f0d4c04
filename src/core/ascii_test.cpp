#include "core/ascii.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zx {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Verse-1 ÅÄÖ @[`{"), "verse-1 ÅÄÖ @[`{");
  EXPECT_EQ(ascii_lower(""), "");
  EXPECT_TRUE(equal_ignoring_ascii_case("LASMIG.txt", "lasmig.TXT"));
  EXPECT_FALSE(equal_ignoring_ascii_case("Åsa", "åsa"));  // not ASCII: bytes must be equal
  EXPECT_FALSE(equal_ignoring_ascii_case("abc", "abcd"));
  EXPECT_FALSE(equal_ignoring_ascii_case("@", "`"));  // the bytes just below 'A' and 'a'
}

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

TEST(AsciiClasses, OnlyAsciiBytesAndCodePointsBelong) {
  EXPECT_TRUE(is_ascii_digit('0') && is_ascii_digit('9') && is_ascii_digit(U'5'));
  EXPECT_FALSE(is_ascii_digit('/') || is_ascii_digit(':') || is_ascii_digit(U'\u0663'));  // Arabic-Indic three
  EXPECT_TRUE(is_ascii_letter('A') && is_ascii_letter('z'));
  EXPECT_FALSE(is_ascii_letter('@') || is_ascii_letter('[') || is_ascii_letter('`') || is_ascii_letter('{'));
  EXPECT_FALSE(is_ascii_letter(U'\u00e5') || is_ascii_letter(static_cast<char>(0xC3)));  // å, a UTF-8 lead byte
  EXPECT_TRUE(is_ascii_alnum('7') && is_ascii_alnum('Q'));
  EXPECT_FALSE(is_ascii_alnum('-') || is_ascii_alnum('_'));
  EXPECT_TRUE(is_ascii_hex_digit('f') && is_ascii_hex_digit('F') && is_ascii_hex_digit('0'));
  EXPECT_FALSE(is_ascii_hex_digit('g') || is_ascii_hex_digit('G'));
}

}  // namespace
}  // namespace zx
