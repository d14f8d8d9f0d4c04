#include "translation/live_settings.h"

#include <gtest/gtest.h>

#include "core/testing/temp_data_dir.h"

namespace zx::translation {
namespace {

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
    EXPECT_EQ(read_live_settings_file(write_live_settings_file(*settings)), settings);
  }
}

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

TEST(NormalizeLanguages, TrimsLowersAndDropsRepeats) {
  const struct {
    std::vector<std::string> in;
    std::vector<std::string> out;
  } cases[] = {
      {{"ES", " fa", "es"}, {"es", "fa"}},
      {{" FA ", "fa", "es"}, {"fa", "es"}},
      {{"\u00A0ar\t"}, {"ar"}},  // Unicode white space
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto languages = normalize_languages(c.in);
    ASSERT_TRUE(languages) << languages.error().message;
    EXPECT_EQ(*languages, c.out);
  }
}

TEST(NormalizeLanguages, RefusesTheFirstUnsupportedEntry) {
  const struct {
    std::vector<std::string> in;
    std::string_view message;
  } cases[] = {
      {{"en"}, "språket en stöds inte (fa, ar, es)"},
      {{"fa", "SV", "de"}, "språket sv stöds inte (fa, ar, es)"},
      {{"fa", " "}, "språket  stöds inte (fa, ar, es)"},
      {{""}, "språket  stöds inte (fa, ar, es)"},
      {{"FA-IR"}, "språket fa-ir stöds inte (fa, ar, es)"},
      {{"Ä"}, "språket Ä stöds inte (fa, ar, es)"},  // only ASCII capitals are lowered
  };
  for (const auto& c : cases) {
    auto languages = normalize_languages(c.in);
    ASSERT_FALSE(languages);
    EXPECT_EQ(languages.error(), (LiveError{std::string(c.message), 400}));
  }
}

TEST(CheckFontSize, Bounds) {
  for (std::uint32_t ok : {16u, 48u, 200u}) EXPECT_TRUE(check_font_size(ok));
  for (std::uint32_t bad : {0u, 15u, 201u, 4294967295u}) {
    auto checked = check_font_size(bad);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), (LiveError{"teckenstorleken ska vara 16-200", 400}));
  }
}

TEST(LoadLiveSettings, TheFileOrTheDefaults) {
  const LiveSettings defaults{{"fa", "ar", "es"}, 48};
  const struct {
    std::string_view name;
    std::optional<std::string> file;
    LiveSettings settings;
  } cases[] = {
      {"no file", std::nullopt, defaults},
      {"good file", R"({"languages": ["ES", " fa"], "font_size": 16})", {{"es", "fa"}, 16}},
      {"array form", R"([[], 200])", {{}, 200}},
      {"font size 300", R"({"languages": ["es"], "font_size": 300})", defaults},
      {"font size 15", R"({"languages": ["es"], "font_size": 15})", defaults},
      {"language de", R"({"languages": ["de"], "font_size": 60})", defaults},
      {"missing font_size", R"({"languages": ["es"]})", defaults},
      {"byte-order mark", "\xEF\xBB\xBF{\"languages\": [\"es\"], \"font_size\": 60}", defaults},
      {"repeated key", R"({"languages": ["es"], "font_size": 60, "font_size": 61})", defaults},
      {"not UTF-8", "{\"languages\": [\"\xFF\"], \"font_size\": 60}", defaults},
      {"text after the object", R"({"languages": ["es"], "font_size": 60} x)", defaults},
      {"over the size cap", R"({"languages": ["es"], "font_size": 60})" + std::string(70000, ' '), defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDataDir dir;
    if (c.file) dir.write("live-translation.json", *c.file);
    EXPECT_EQ(load_live_settings(dir.path()), c.settings);
    if (c.file) { EXPECT_EQ(testing::TempDataDir::read(dir / "live-translation.json"), *c.file); }  // untouched
  }
  EXPECT_EQ(load_live_settings(std::nullopt), defaults);
  testing::TempDataDir dir;
  std::filesystem::create_directory(dir / "live-translation.json");  // unreadable as a file
  EXPECT_EQ(load_live_settings(dir.path()), defaults);
}

}  // namespace
}  // namespace zx::translation
