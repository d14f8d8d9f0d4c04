#include "services/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zx::services {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xE3\x80\x80" "a" "\xE2\x80\xA8", "a"},  // ideographic space, line separator
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},  // zero width space is not White_Space
      {"", ""},
      {" \xC2\x85 ", ""},
      {" \xFF ", "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(trim_white_space(c.in), c.out);
  }
}

}  // namespace
}  // namespace zx::services
