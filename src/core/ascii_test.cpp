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

}  // namespace
}  // namespace zx
