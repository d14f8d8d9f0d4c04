/*
 * Pins down the JSON form of a slide theme: accepted texts, refusals with their exact messages,
 * and a round trip through the writer. The tables feed the file reader, and the accepted texts
 * also go through the request reader, so both must agree.
 */
#include "broadcast/presenter/theme.h"

#include <gtest/gtest.h>

namespace zx::broadcast::presenter {
namespace {

// Holds just the four required fields, so the rest of the theme has to come from the defaults.
constexpr std::string_view kFour = R"({"background": "#000000", "text": "#ffffff", "accent": "#ffcc00", "font": "sans"})";

// Starts from a default theme with the same four values as kFour, then lets the case change what
// its text adds.
SlideTheme four_with(void (*change)(SlideTheme&)) {
  SlideTheme theme;
  theme.background = "#000000";
  theme.text = "#ffffff";
  theme.accent = "#ffcc00";
  theme.font = "sans";
  change(theme);
  return theme;
}

TEST(SlideThemeRecord, DefaultsAndBothForms) {
  const struct {
    std::string_view text;
    SlideTheme theme;
  } cases[] = {
      {kFour, four_with([](SlideTheme&) {})},
      {R"(["#000000", "#ffffff", "#ffcc00", "sans"])", four_with([](SlideTheme&) {})},
      {R"(["#000000", "#ffffff", "#ffcc00", "sans", "", 60])", four_with([](SlideTheme& t) { t.background_dim = 60; })},
      {R"({"background": "black", "text": "#ffffff", "accent": "#ffcc00", "font": "sans", "background_dim": 255,
          "wrap_chars": 40, "shadow": {"x": [1, 2]}, "background_image_url": "/media/bild.jpg"})",
       four_with([](SlideTheme& t) {
         t.background = "black";
         t.background_dim = 255;
         t.wrap_chars = 40;
         t.background_image_url = "/media/bild.jpg";
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto theme = read_slide_theme_file(c.text);
    ASSERT_TRUE(theme) << theme.error().message;
    EXPECT_EQ(*theme, c.theme);
    // Compares whole results, so the request reader must succeed with an equal theme.
    EXPECT_EQ(read_slide_theme_request(c.text), theme);
  }
  // The cases above compare against the struct's own defaults and would follow a change to them;
  // these literal numbers would not.
  const SlideTheme defaults = four_with([](SlideTheme&) {});
  EXPECT_EQ(defaults.background_image_url, "");
  EXPECT_EQ(defaults.margin_x, 8);
  EXPECT_EQ(defaults.margin_y, 6);
  EXPECT_EQ(defaults.text_shadow, 18);
  EXPECT_EQ(defaults.lines_per_slide, 0);
}

TEST(SlideThemeRecord, Refusals) {
  // Columns count from 1, and a bad value is reported at its last character: 25 characters precede
  // 256, hence column 28. The duplicate key is refused at its closing quote, before the absent
  // required fields are noticed.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"{}", "missing field `background` at line 1 column 2"},
      {R"({"background": "#000", "accent": "#fff"})", "missing field `text` at line 1 column 40"},
      {R"(["a", "b", "c"])", "invalid length 3, expected struct SlideTheme with 11 elements at line 1 column 15"},
      {R"(["a", "b", "c", "d", "", 1, 2, 3, 4, 5, 6, 7])", "trailing characters at line 1 column 44"},
      {"5", "invalid type: integer `5`, expected struct SlideTheme at line 1 column 1"},
      {R"(["a", "b", "c", "d", "", 256])", "invalid value: integer `256`, expected u8 at line 1 column 28"},
      {R"(["a", "b", "c", "d", "", -1])", "invalid value: integer `-1`, expected u8 at line 1 column 27"},
      {R"(["a", "b", "c", "d", "", 4.5])", "invalid type: floating point `4.5`, expected u8 at line 1 column 28"},
      {R"(["a", "b", "c", "d", "", "45"])", "invalid type: string \"45\", expected u8 at line 1 column 29"},
      {R"(["a", "b", "c", "d", null])", "invalid type: null, expected a string at line 1 column 25"},
      {R"({"margin_x": 8, "margin_x": 8})", "duplicate field `margin_x` at line 1 column 26"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto theme = read_slide_theme_file(c.text);
    ASSERT_FALSE(theme);
    EXPECT_EQ(theme.error().message, c.message);
  }
  // The byte C3 opens a two-byte UTF-8 sequence, but a quote follows. That quote is the fourth
  // byte, hence column 4.
  auto bad_bytes = read_slide_theme_request("[\"\xC3\", \"b\", \"c\", \"d\"]");
  ASSERT_FALSE(bad_bytes);
  EXPECT_EQ(bad_bytes.error().message, "invalid unicode code point at line 1 column 4");
}

TEST(SlideThemeRecord, WrittenThemeReadsBack) {
  SlideTheme theme = four_with([](SlideTheme& t) {
    t.background_image_url = "/media/a b.png";
    t.lines_per_slide = 4;
  });
  const std::string text = write_slide_theme(theme);
  // The 15 characters show compact output, without a space after the colon, and background as the
  // first field.
  EXPECT_EQ(text.substr(0, 15), R"({"background":")");
  EXPECT_EQ(read_slide_theme_file(text), theme);
}

}  // namespace
}  // namespace zx::broadcast::presenter
