/*
 * Covers the translation settings from text to saved file. Accepted texts go through both the file
 * reader and the request reader, which must agree; refused ones are matched by message and column.
 * The last test writes a file to a temporary directory, then checks its permissions and reads it
 * back.
 */
#include "live/translate_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/testing/temp_data_dir.h"

namespace zx::live {
namespace {

TEST(TranslateSettingsRecord, ReadsSettingsAndRates) {
  TranslateSettings two;
  two.endpoint = "https://lt.example.org";
  // An empty key is set, not absent, and must stay distinct from null.
  two.api_key = "";
  TranslateSettings default_cost;
  // Cost is present with default rates here. {"cost": {}} must give this, whereas {"cost": null}
  // must leave cost unset.
  default_cost.cost = CostRates{};
  TranslateSettings rates;
  rates.cost = CostRates{0.1, 200.0, 800.0, 2};
  TranslateSettings counted;
  // The surrounding spaces must survive, since texts are not trimmed on reading. The negative rate
  // below is likewise accepted: the reader checks types, not sense.
  counted.whisper_endpoint = " http://127.0.0.1:9000 ";
  counted.cost = CostRates{-1.0, 150.0, 900.0, 4294967295u};
  const struct {
    std::string_view text;
    TranslateSettings settings;
  } cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"cost": null, "api_key": null, "unknown": {"a": [1, 2]}})", {}},
      {R"(["https://lt.example.org", ""])", two},
      {R"({"cost": {}})", default_cost},
      {R"({"cost": []})", default_cost},
      {R"({"cost": [0.1]})", rates},
      {R"({"whisper_endpoint": " http://127.0.0.1:9000 ", "cost": {"whisper_sek_per_min": -1,
          "translate_sek_per_million_chars": 150, "chars_per_min": 900, "targets": 4294967295}})",
       counted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = read_translate_settings_file(c.text);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(*settings, c.settings);
    EXPECT_EQ(read_translate_settings_request(c.text), settings);
  }
}

// The settings array has six places, so the seventh null is reported where it begins, at column
// 38. A whole number written as 2.0 is still refused for the integer field, and a repeated key is
// refused even when its first value was null.
TEST(TranslateSettingsRecord, Refusals) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"([null, null, null, null, null, null, null])", "trailing characters at line 1 column 38"},
      {R"({"cost": {"targets": 2.0}})", "invalid type: floating point `2.0`, expected u32 at line 1 column 24"},
      {R"({"cost": {"targets": -1}})", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"({"cost": {"targets": 4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
      {R"({"cost": {"chars_per_min": null}})", "invalid type: null, expected f64 at line 1 column 31"},
      {R"({"cost": [1, 2, 3, 4, 5]})", "trailing characters at line 1 column 23"},
      {R"({"cost": "billig"})", "invalid type: string \"billig\", expected struct CostRates at line 1 column 17"},
      {R"({"api_key": null, "api_key": "x"})", "duplicate field `api_key` at line 1 column 27"},
      {R"({"endpoint": 5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {"\"x\"", "invalid type: string \"x\", expected struct TranslateSettings at line 1 column 3"},
      {"7", "invalid type: integer `7`, expected struct TranslateSettings at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = read_translate_settings_file(c.text);
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, c.message);
  }
  // 0xC3 opens a two-byte UTF-8 sequence, but the closing quote follows it at column 15, which is
  // where the error is reported.
  auto bad_bytes = read_translate_settings_request("{\"api_key\": \"\xC3\"}");
  ASSERT_FALSE(bad_bytes);
  EXPECT_EQ(bad_bytes.error().message, "invalid unicode code point at line 1 column 15");
}

TEST(TranslateSettingsRecord, SavedOwnerOnlyWithAbsentKeysLeftOut) {
  EXPECT_EQ(write_translate_settings_file({}), "{}");
  TranslateSettings settings;
  settings.endpoint = "https://lt.example.org";
  settings.whisper_key = "hemlig";
  settings.cost = CostRates{};
  // The exact text fixes key order, indentation and number form: 200.0 keeps its decimal while the
  // integer 2 has none.
  EXPECT_EQ(write_translate_settings_file(settings),
            "{\n  \"endpoint\": \"https://lt.example.org\",\n  \"whisper_key\": \"hemlig\",\n  \"cost\": {\n"
            "    \"whisper_sek_per_min\": 0.06,\n    \"translate_sek_per_million_chars\": 200.0,\n"
            "    \"chars_per_min\": 800.0,\n    \"targets\": 2\n  }\n}");

  zx::testing::TempDataDir dir;
  const auto file = dir / "translate.json";
  ASSERT_TRUE(save_translate_settings(file, settings));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_translate_settings_file(zx::testing::TempDataDir::read(file)), settings);
}

}  // namespace
}  // namespace zx::live
