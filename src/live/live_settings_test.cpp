/*
 * Exercises the settings reader with texts it must accept, each also written and read back, and
 * with texts it must refuse, down to the exact message and column.
 */
#include "live/live_settings.h"

#include <gtest/gtest.h>

namespace zx::live {
namespace {

// "en" is read here although normalize_languages refuses it: the reader does not judge codes.
// 4294967295 is the largest 32-bit value, and the unknown "theme" is skipped.
TEST(LiveSettingsFile, ReadsBothForms) {
  const struct {
    std::string_view text;
    LiveSettings settings;
  } cases[] = {
      {R"({"languages": ["en", "ar"], "font_size": 48})", {{"en", "ar"}, 48}},
      {R"([["en"], 48])", {{"en"}, 48}},
      {R"({"font_size": 4294967295, "languages": [], "theme": "dark"})", {{}, 4294967295u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = read_live_settings_file(c.text);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(*settings, c.settings);
    // Comparing whole results also catches a written text that can no longer be read.
    EXPECT_EQ(read_live_settings_file(write_live_settings_file(*settings)), settings);
  }
}

// A missing field is reported at the closing brace, a bad number at its last character: 4294967296
// ends at column 41. A byte order mark is not skipped, so it fails at column 1.
TEST(LiveSettingsFile, Refusals) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"languages": ["en"]})", "missing field `font_size` at line 1 column 21"},
      {"{}", "missing field `languages` at line 1 column 2"},
      {R"([["en"]])", "invalid length 1, expected struct LiveSettings with 2 elements at line 1 column 8"},
      {R"({"languages": [], "font_size": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
      {R"({"languages": [], "font_size": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 33"},
      {R"({"languages": [], "font_size": 48.5})",
       "invalid type: floating point `48.5`, expected u32 at line 1 column 35"},
      {R"({"languages": null, "font_size": 48})", "invalid type: null, expected a sequence at line 1 column 18"},
      {"\"x\"", "invalid type: string \"x\", expected struct LiveSettings at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = read_live_settings_file(c.text);
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, c.message);
  }
}

}  // namespace
}  // namespace zx::live
