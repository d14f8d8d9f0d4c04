#include "core/ascii.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zx
