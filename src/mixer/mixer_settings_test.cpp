/*
 * Checks the mixer.json record in both directions: texts that must be read, with their values, and
 * texts that must be refused, with the exact message. Accepted texts are also written and read
 * again. Both tests walk a table and trace the current text, so a failure names its row.
 */
#include "mixer/mixer_settings.h"

#include <gtest/gtest.h>

namespace zx::mixer {
namespace {

TEST(MixerSettingsFileRecord, ReadsWithDefaults) {
  const struct {
    std::string_view text;
    MixerSettingsFile file;
  } cases[] = {
      {"{}", {16, {}}},
      {"[]", {16, {}}},
      {"[32]", {32, {}}},
      {R"({"names": {"1": "Predikan", "2": "Kör", "1": "Pastor"}})", {16, {{"1", "Pastor"}, {"2", "Kör"}}}},
      {R"([0, {"x": ""}])", {0, {{"x", ""}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto file = read_mixer_settings_file(c.text);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(*file, c.file);
    // Written in the pretty default style and read back, a file must equal itself, even with count
    // 0 and key x, which the loaders would change.
    EXPECT_EQ(read_mixer_settings_file(write_mixer_settings_file(*file)), file);
  }
  EXPECT_EQ(write_mixer_settings_file({32, {{"3", "Gitarr"}}}, json::JsonStyle::Compact),
            R"({"count":32,"names":{"3":"Gitarr"}})");
}

TEST(MixerSettingsFileRecord, Refusals) {
  // The column is where reading stopped: in the first row 13 is the last digit of 300, in the [16,
  // {}, 1] row 10 is the third element. A null is refused where a left-out key is accepted.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"count": 300})", "invalid value: integer `300`, expected u8 at line 1 column 13"},
      {R"({"names": {"1": 5}})", "invalid type: integer `5`, expected a string at line 1 column 17"},
      {R"({"names": null})", "invalid type: null, expected a map at line 1 column 14"},
      {R"({"count": null})", "invalid type: null, expected u8 at line 1 column 14"},
      {"[16, {}, 1]", "trailing characters at line 1 column 10"},
      {"true", "invalid type: boolean `true`, expected struct MixerSettingsFile at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto file = read_mixer_settings_file(c.text);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, c.message);
  }
}

}  // namespace
}  // namespace zx::mixer
