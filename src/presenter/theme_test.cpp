/*
 * Follows a slide theme through its whole life: strict JSON reading, normalising, saving and
 * loading in a folder, and the CSS values a page gets from it. Reading only checks types and
 * required fields, so out-of-range numbers and odd colours get through it; normalising then
 * repairs each field on its own. Loading joins both steps and answers with the default theme on
 * failure, while saving normalises first and reports failures as text. Most tests are tables whose
 * rows start from the default theme and change one thing. The cleaning of alert text is tested
 * here too.
 */
#include "presenter/theme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "core/testing/temp_data_dir.h"

namespace zx::presenter {
namespace {

// The smallest object that reads successfully: these four fields have no fallback in the reader,
// while every other field may be absent.
constexpr std::string_view kFour = R"({"background": "#000000", "text": "#ffffff", "accent": "#ffcc00", "font": "sans"})";

// Builds the expected value for texts that give the four required fields, leaving the rest at the
// struct's own initial values. `change` is a plain function pointer, so the lambdas passed in
// cannot capture anything.
SlideTheme four_with(void (*change)(SlideTheme&)) {
  SlideTheme theme;
  theme.background = "#000000";
  theme.text = "#ffffff";
  theme.accent = "#ffcc00";
  theme.font = "sans";
  change(theme);
  return theme;
}

// A theme may be an object or an array in field order. In the six-element array the fifth value is
// the picture address and the sixth, 60, the dimming; the fields after them keep their defaults.
// The last row shows that an unknown key, even one holding a nested value, is ignored, and that
// 255 is accepted because limits belong to normalising.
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
    // Compares the whole results, so the request reader must accept the same texts as the file
    // reader and produce equal themes.
    EXPECT_EQ(read_slide_theme_request(c.text), theme);
  }
  const SlideTheme defaults = four_with([](SlideTheme&) {});
  EXPECT_EQ(defaults.background_image_url, "");
  EXPECT_EQ(defaults.margin_x, 8);
  EXPECT_EQ(defaults.margin_y, 6);
  EXPECT_EQ(defaults.text_shadow, 18);
  EXPECT_EQ(defaults.lines_per_slide, 0);
}

// Pins the exact wording and position of each error. Columns count from 1 and point at the last
// character taken in: in the row with 256 the number fills columns 26 to 28, and 28 is reported.
// The duplicate `margin_x` is reported at its second key, before the missing required fields are
// noticed. A byte-order mark is not skipped, so it fails at column 1.
TEST(SlideThemeRecord, Refusals) {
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
  // 0xC3 opens a two-byte UTF-8 sequence, but a quote follows it. The error names column 4, where
  // that quote stands, and not column 3 with the lone byte.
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
  // The first 15 characters show the compact form, with no space after the colon and `background`
  // first. save_theme writes an indented form instead.
  EXPECT_EQ(text.substr(0, 15), R"({"background":")");
  EXPECT_EQ(read_slide_theme_file(text), theme);
}

// A valid colour is three or six hex digits with or without a single leading `#`. Surrounding
// blanks go, including the wide space U+3000, a missing `#` is added and the letter case stays.
// Anything else gives that field its own fallback, so one bad value yields three different
// colours.
TEST(NormalizeSlideTheme, ColoursKeepTheirFormOrFallBack) {
  const struct {
    std::string_view given;
    std::string_view background;
    std::string_view accent;
  } cases[] = {
      {"#FFF", "#FFF", "#FFF"},
      {"fff", "#fff", "#fff"},
      {" \t#c9a227\u3000", "#c9a227", "#c9a227"},
      {" #ABC ", "#ABC", "#ABC"},
      {"#ffff", "#000000", "#c9a227"},
      {"red", "#000000", "#c9a227"},
      {"#12345", "#000000", "#c9a227"},
      {"##000000", "#000000", "#c9a227"},
      {"#00000g", "#000000", "#c9a227"},
      {"", "#000000", "#c9a227"},
      {"#", "#000000", "#c9a227"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    SlideTheme theme = make_default_theme();
    theme.background = c.given;
    theme.text = c.given;
    theme.accent = c.given;
    const SlideTheme clean = normalize_slide_theme(theme);
    EXPECT_EQ(clean.background, c.background);
    EXPECT_EQ(clean.accent, c.accent);
    // The table has no column for the text colour. Since no row gives `#000000` as valid input,
    // that background means the value was rejected, and the text must then be its own fallback,
    // `#ffffff`.
    EXPECT_EQ(clean.text, c.background == "#000000" ? "#ffffff" : c.background);
  }
}

// Three font words can come out: `garamond`, `sans` and `serif`. Blanks and letter case are
// ignored and a few aliases are mapped, but the whole word must match: `sans-serif` is no alias
// and ends as `serif`, like any unknown word.
TEST(NormalizeSlideTheme, FontWords) {
  const struct {
    std::string_view given;
    std::string_view font;
  } cases[] = {
      {" Palatino ", "garamond"}, {"garamond", "garamond"}, {"System-UI", "sans"}, {"system", "sans"},
      {"SANS", "sans"},           {"Serif", "serif"},       {"mono", "serif"},     {"", "serif"},
      {"sans-serif", "serif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    SlideTheme theme = make_default_theme();
    theme.font = c.given;
    EXPECT_EQ(normalize_slide_theme(theme).font, c.font);
  }
}

// The address ends up inside `url('...')` in the page's CSS, so quotes, brackets, semicolons and
// blanks within the name would break out of or spoil that value. A rejected address becomes empty,
// meaning no picture; it is never repaired beyond trimming the ends.
TEST(NormalizeSlideTheme, PictureIsAPlainMediaAddressOrNone) {
  // 176 letters and the four of `.png` make 180 bytes, which is accepted. The row that inserts one
  // more `a` after the seven characters of `/media/` makes 181 and is refused.
  const std::string longest = "/media/" + std::string(176, 'a') + ".png";  // 180-byte name
  const struct {
    std::string given;
    // A view, which for the longest name points into `longest`; that string has to outlive the
    // table.
    std::string_view url;
  } cases[] = {
      {"/media/kors.JPG", "/media/kors.JPG"},
      {"/media/bakgrund", "/media/bakgrund"},
      {"  /media/bild_1-2.webp ", "/media/bild_1-2.webp"},
      {"/media/m3", "/media/m3"},
      {"/media/\u00e5ker.jpeg", "/media/\u00e5ker.jpeg"},
      {longest, longest},
      {longest.substr(0, 7) + "a" + longest.substr(7), ""},
      {"/media/bild 1.png", ""},
      {"/media/a/b.png", ""},
      {"/media/..png", ""},
      {"/media/a\\b.png", ""},
      {"/media/x.mp4", ""},
      {"/media/x.svg", ""},
      {"/media/\u00e5ker", ""},
      {"media/x.png", ""},
      {"/media/", ""},
      {"/MEDIA/x.png", ""},
      {"https://example.org/x.png", ""},
      {"/media/x').png", ""},
      {"/media/x\".png", ""},
      {"/media/x;y.png", ""},
      {"/media/x\u0085.png", ""},
      {"/media/x\u00a0.png", ""},
      {"/media/x\xff.png", ""},
  };
  for (const auto& c : cases) {
    // Prints the bytes as an escaped literal, which keeps the rows with control characters or
    // invalid UTF-8 readable in a failure message.
    SCOPED_TRACE(::testing::PrintToString(c.given));
    SlideTheme theme = make_default_theme();
    theme.background_image_url = c.given;
    EXPECT_EQ(normalize_slide_theme(theme).background_image_url, c.url);
  }
}

// Each number is pulled to its nearest limit instead of being refused: 100 becomes 80 for the
// dimming, 255 becomes 30 for a margin, and 40 lines become 12.
TEST(NormalizeSlideTheme, NumbersAreClamped) {
  SlideTheme theme = make_default_theme();
  theme.background_dim = 100;
  theme.margin_x = 31;
  theme.margin_y = 255;
  theme.text_shadow = 41;
  theme.lines_per_slide = 40;
  theme.wrap_chars = 10;
  SlideTheme clean = normalize_slide_theme(theme);
  EXPECT_EQ(clean.background_dim, 80);
  EXPECT_EQ(clean.margin_x, 30);
  EXPECT_EQ(clean.margin_y, 30);
  EXPECT_EQ(clean.text_shadow, 40);
  EXPECT_EQ(clean.lines_per_slide, 12);

  // Zero is a value of its own for the wrap width and is kept. Any other value is held between 16
  // and 72, so 1 rises to 16 while 0 does not.
  const struct {
    std::uint8_t given;
    std::uint8_t wrap;
  } wraps[] = {{0, 0}, {1, 16}, {10, 16}, {15, 16}, {16, 16}, {40, 40}, {72, 72}, {73, 72}, {200, 72}};
  for (const auto& w : wraps) {
    // A std::uint8_t would be printed as a character, so it is widened to int for the trace.
    SCOPED_TRACE(int{w.given});
    theme.wrap_chars = w.given;
    EXPECT_EQ(normalize_slide_theme(theme).wrap_chars, w.wrap);
  }

  // Values inside the limits, and 80 exactly on one, must come through unchanged. The default
  // theme must be unchanged as well, or a saved default would differ from the one loading falls
  // back to.
  theme = make_default_theme();
  theme.margin_x = 25;
  theme.background_dim = 80;
  clean = normalize_slide_theme(theme);
  EXPECT_EQ(clean.margin_x, 25);
  EXPECT_EQ(clean.background_dim, 80);
  EXPECT_EQ(normalize_slide_theme(make_default_theme()), make_default_theme());
}

// These values are also what rejected fields and failed loads fall back to, and the save and CSS
// tests repeat them as literal text. A change to the default look has to be carried through to
// those tests.
TEST(MakeDefaultTheme, TheDocumentedLook) {
  const SlideTheme theme = make_default_theme();
  EXPECT_EQ(theme.background, "#000000");
  EXPECT_EQ(theme.text, "#ffffff");
  EXPECT_EQ(theme.accent, "#c9a227");
  EXPECT_EQ(theme.font, "serif");
  EXPECT_EQ(theme.background_image_url, "");
  EXPECT_EQ(theme.background_dim, 45);
  EXPECT_EQ(theme.margin_x, 8);
  EXPECT_EQ(theme.margin_y, 6);
  EXPECT_EQ(theme.text_shadow, 18);
  EXPECT_EQ(theme.lines_per_slide, 0);
  EXPECT_EQ(theme.wrap_chars, 0);
}

// load_theme returns a theme and no error, so the default is the only sign of failure. A file that
// lacks just `font` loses its three good colours too: a failed read is never merged field by
// field.
TEST(LoadTheme, AnyFailureGivesTheDefaultAndLeavesTheFile) {
  const struct {
    std::string_view name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"only braces", "{}"},
      {"not json", "bakgrund: svart"},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kFour)},
      {"not UTF-8", R"({"background": "#000000", "text": "#ffffff", "accent": "#ffcc00", "font": "s)"
                    "\xff\"}"},
      {"no font", R"({"background": "#000000", "text": "#ffffff", "accent": "#ffcc00"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zx::testing::TempDataDir dir;
    const auto file = dir.write("theme.json", c.content);
    EXPECT_EQ(load_theme(dir.path()), make_default_theme());
    // The bytes on disk are compared after loading, so a file that could not be read is neither
    // overwritten with the default nor removed.
    EXPECT_EQ(zx::testing::TempDataDir::read(file), c.content);
  }
  // Three failures without any content to parse: no file in the folder, no folder at all, and a
  // folder standing where the file should be.
  zx::testing::TempDataDir dir;
  EXPECT_EQ(load_theme(dir.path()), make_default_theme());
  EXPECT_EQ(load_theme(dir / "missing"), make_default_theme());
  std::filesystem::create_directory(dir / "theme.json");
  EXPECT_EQ(load_theme(dir.path()), make_default_theme());
}

TEST(LoadTheme, NormalisesWhatItReads) {
  zx::testing::TempDataDir dir;
  dir.write("theme.json", R"({"background": "fff", "text": "white", "accent": "#ffcc00", "font": " Palatino ",
                              "margin_x": 31, "wrap_chars": 10, "background_image_url": "/media/x.mp4"})");
  // The expected theme starts from the default, so the rejected text colour `white` and the
  // refused video address must end there. Fields the JSON leaves out, such as the dimming, must
  // also equal the default look.
  SlideTheme expected = make_default_theme();
  expected.background = "#fff";
  expected.accent = "#ffcc00";
  expected.font = "garamond";
  expected.margin_x = 30;
  expected.wrap_chars = 16;
  EXPECT_EQ(load_theme(dir.path()), expected);
}

TEST(SaveTheme, WritesTheNormalisedThemePrettyAndReadsBack) {
  zx::testing::TempDataDir dir;
  SlideTheme theme = make_default_theme();
  theme.accent = " ffcc00 ";
  theme.background_image_url = "/media/kors.JPG";
  theme.lines_per_slide = 40;
  // Neither `ny` nor `data` exists yet; save_theme has to create both levels.
  const auto folder = dir / "ny" / "data";
  ASSERT_TRUE(save_theme(theme, folder));
  // The exact file text: two-space indent, fields in their fixed order and no newline at the end.
  // The normalised values are what is stored, with ` ffcc00 ` written as `#ffcc00` and 40 lines as
  // 12.
  EXPECT_EQ(zx::testing::TempDataDir::read(folder / "theme.json"),
            "{\n"
            "  \"background\": \"#000000\",\n"
            "  \"text\": \"#ffffff\",\n"
            "  \"accent\": \"#ffcc00\",\n"
            "  \"font\": \"serif\",\n"
            "  \"background_image_url\": \"/media/kors.JPG\",\n"
            "  \"background_dim\": 45,\n"
            "  \"margin_x\": 8,\n"
            "  \"margin_y\": 6,\n"
            "  \"text_shadow\": 18,\n"
            "  \"lines_per_slide\": 12,\n"
            "  \"wrap_chars\": 0\n"
            "}");
  EXPECT_EQ(load_theme(folder), normalize_slide_theme(theme));
  // Counts the folder's entries. Just `theme.json` may remain, so a temporary file left behind by
  // the save would fail this.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(SaveTheme, FailureGivesTheTextAndKeepsTheOldFile) {
  zx::testing::TempDataDir dir;
  dir.write("fil", "x");
  // `fil` is an ordinary file, so no folder can be created below it and the save fails before
  // there is a target to write.
  const auto failed = save_theme(make_default_theme(), dir / "fil" / "data");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());

  // The target is a folder: the rename fails and the folder stays.
  std::filesystem::create_directories(dir / "data" / "theme.json" / "inne");
  ASSERT_FALSE(save_theme(make_default_theme(), dir / "data"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / "theme.json" / "inne"));
}

// The order of the steps shows in the rows. Ten line breaks before 180 letters cost nothing,
// because removal comes before the cut at 180. With 180 spaces before `sent` the result is empty,
// because the cut comes before the trim. Only `<` is dropped, so `>` stays.
TEST(CleanAlertText, DropsBreaksAndLessThanThenCutsAndTrims) {
  const std::string letters(200, 'a');
  // 179 letters and three two-byte ones. The limit counts characters and not bytes: the first of
  // the three is kept as number 180, although the result is then 181 bytes long.
  const std::string swedish = std::string(179, 'x') + "\u00e5\u00e4\u00f6";
  const struct {
    std::string given;
    std::string line;
  } cases[] = {
      {"V\u00e4lkommen\r\n<alla>", "V\u00e4lkommenalla>"},
      {letters, std::string(180, 'a')},
      {swedish, std::string(179, 'x') + "\u00e5"},
      {"   ", ""},
      {"", ""},
      {" <b>Fika</b> ", "b>Fika/b>"},
      {std::string(180, ' ') + "sent", ""},
      {std::string(10, '\n') + std::string(180, 'b'), std::string(180, 'b')},
      {"\u3000H\u00e4lsning\t", "H\u00e4lsning"},
      // Control characters and bidirectional overrides never reach the pages.
      {std::string("Bil\0 ABC\u202E 123", 15), "Bil ABC 123"},
      {"\u2066Reg\u0085 ABC\u2069", "Reg ABC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    EXPECT_EQ(clean_alert_text(c.given), c.line);
  }
}

// The order of the pairs is part of the contract, and the checks further down pick values by
// index: 3 is the font, 5 the picture and 8 the shadow.
TEST(ThemeCssProperties, ValuesInPageOrder) {
  using Properties = std::vector<std::pair<std::string_view, std::string>>;
  const SlideTheme defaults = make_default_theme();
  EXPECT_EQ(theme_css_properties(defaults, true),
            (Properties{{"--slide-bg", "#000000"},
                        {"--slide-fg", "#ffffff"},
                        {"--slide-accent", "#c9a227"},
                        {"--slide-font", "Georgia,serif"},
                        {"--slide-dim", "45"},
                        {"--slide-image", ""},
                        {"--slide-mx", "8vw"},
                        {"--slide-my", "6vh"},
                        {"--slide-shadow", "0 0 18px #000"}}));

  // Zero values show the units: dimming is a bare number, margins keep `vw` and `vh` even at 0,
  // and a shadow of 0 becomes `none` instead of a shadow of zero width.
  SlideTheme theme = defaults;
  theme.font = "sans";
  theme.background_image_url = "/media/kors.JPG";
  theme.background_dim = 0;
  theme.margin_x = 30;
  theme.margin_y = 0;
  theme.text_shadow = 0;
  const Properties with = theme_css_properties(theme, true);
  EXPECT_EQ(with[3].second, "system-ui,sans-serif");
  EXPECT_EQ(with[4].second, "0");
  EXPECT_EQ(with[5].second, "url('/media/kors.JPG')");
  EXPECT_EQ(with[6].second, "30vw");
  EXPECT_EQ(with[7].second, "0vh");
  EXPECT_EQ(with[8].second, "none");
  // The same theme with the flag false gives an empty picture value, although an address is set.
  EXPECT_EQ(theme_css_properties(theme, false)[5].second, "");
  theme.font = "garamond";
  EXPECT_EQ(theme_css_properties(theme, false)[3].second, "Palatino,Georgia,serif");
}

}  // namespace
}  // namespace zx::presenter
