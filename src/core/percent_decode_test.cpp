/*
 * Checks percent decoding against expected outputs, broken escapes and ill-formed UTF-8 included,
 * and the byte-only form separately.
 */
#include "core/percent_decode.h"

#include <gtest/gtest.h>

namespace zx {
namespace {

TEST(PercentDecode, DecodesEscapesAndKeepsTheRest) {
  const struct {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"", ""},
      {"s%C3%A5ng.xml", "sång.xml"},
      {"%20%20", "  "},
      {"a+b%2Bc", "a+b+c"},  // "+" is the caller's business
      {"%zz", "%zz"},
      {"50%", "50%"},
      {"%4", "%4"},
      {"%4A", "J"},
      {"%4a%", "J%"},
      {"%%41", "%A"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_decode(c.text), c.decoded);
  }
}

TEST(PercentDecode, BytesAreNotReadAsText) {
  // The expected literal is split before "A" because A is a hexadecimal digit and would otherwise
  // be read as part of the \xC3 escape.
  EXPECT_EQ(percent_decode_bytes("%FF%C3%41%zz+"), "\xFF\xC3" "A%zz+");
  EXPECT_EQ(percent_decode_bytes("s%C3%A5ng"), "sång");
}

}  // namespace
}  // namespace zx
