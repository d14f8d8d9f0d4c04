#include "core/unicode.h"

#include <gtest/gtest.h>

namespace zx {
namespace {

TEST(Unicode, TrimsWhiteSpaceOnly) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {"  \t\r\n", ""},
      {" sång ", "sång"},
      {"\u00A0\u2003Gud\u3000\u2029", "Gud"},  // no-break, em and ideographic spaces, separators
      {"\u200Bx\u200B", "\u200Bx\u200B"},      // a zero-width space is not White_Space
      {"\u0085a b\u0085", "a b"},              // NEL is
      {"\xFF ", "\xFF"},                       // invalid bytes stay as text
      {" \xE2\x80", "\xE2\x80"},
      {"\u00E5\u0301 ", "\u00E5\u0301"},
      {" \u00A0x\u2003 \t", "x"},  // ASCII ends around other white space
      {"\t\xC3", "\xC3"},
      {"\v\fa b\x1F", "a b\x1F"},  // unit separator is not White_Space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty());
  }
}

// Every White_Space code point below U+3100, from the Unicode character database; the rest of
// that range is not.
TEST(Unicode, WhiteSpaceIsTheUnicodeProperty) {
  const auto listed = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  };
  for (char32_t c = 0; c < 0x3100; ++c) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_EQ(is_white_space(c), listed(c));
  }
}

TEST(Unicode, TrimmedNonemptyAndTrimOrDefault) {
  EXPECT_EQ(trimmed_nonempty(std::nullopt), std::nullopt);
  EXPECT_EQ(trimmed_nonempty(""), std::nullopt);
  EXPECT_EQ(trimmed_nonempty(" \u00A0 "), std::nullopt);
  EXPECT_EQ(trimmed_nonempty("  CCLI 123 "), "CCLI 123");
  EXPECT_EQ(trim_or_default("  ", "bibel"), "bibel");
  EXPECT_EQ(trim_or_default(" sv1917\n", "bibel"), "sv1917");
}

TEST(Unicode, LettersAndNumbers) {
  const struct {
    char32_t c;
    bool alphabetic;
    bool numeric;
  } cases[] = {
      {U'a', true, false}, {U'Å', true, false}, {U'ö', true, false}, {U'\u05D0', true, false},
      {U'\u4E2D', true, false}, {U'7', false, true}, {U'\u0663', false, true},  // Arabic-Indic 3
      {U'\u2167', true, true},  // Roman numeral eight: a letter number that is also Alphabetic
      {U'\u00BD', false, true},  // one half
      {U'-', false, false}, {U' ', false, false}, {U'\u0301', false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
    EXPECT_EQ(is_alphanumeric(c.c), c.alphabetic || c.numeric);
  }
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_FALSE(is_white_space(U'x'));
}

TEST(Unicode, LowerCasesFully) {
  EXPECT_EQ(to_lower("ÅÄÖ Psalm"), "åäö psalm");
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");   // capital I with dot, without a Turkish locale
  EXPECT_EQ(to_lower(""), "");
  EXPECT_EQ(to_lower("Psalm 23 [A-Z]"), "psalm 23 [a-z]");
}

}  // namespace
}  // namespace zx
