#pragma once
// The slide theme, and its JSON readers: one for the text of "theme.json", one for the body of a
// theme request. Both take the same keys, defaults and refusals; the request reader works on the
// body's bytes and refuses text that is not UTF-8 ("invalid unicode code point").
//
//   auto theme = read_slide_theme_request(body);   // Result<SlideTheme, zx::json::ReadError>
//   if (!theme) return error_reply(400, theme.error().message);   // keep the current theme
//
// The readers take the values as they come: colours and the font are any string. Checking and
// cleaning them is for the caller. None of the eleven keys accepts null; the last seven may be
// left out (also at the end of the array form) and then take the defaults below.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/result.h"

namespace zx::presenter {

struct SlideTheme {
  std::string background;  // colour
  std::string text;        // colour
  std::string accent;      // colour
  std::string font;        // font family word
  std::string background_image_url;
  std::uint8_t background_dim = 45;
  std::uint8_t margin_x = 8;
  std::uint8_t margin_y = 6;
  std::uint8_t text_shadow = 18;
  std::uint8_t lines_per_slide = 0;
  std::uint8_t wrap_chars = 0;
  friend bool operator==(const SlideTheme&, const SlideTheme&) = default;
};

inline auto json_record(json::Tag<SlideTheme>) {
  return json::record<SlideTheme>(
      "SlideTheme", json::required("background", &SlideTheme::background), json::required("text", &SlideTheme::text),
      json::required("accent", &SlideTheme::accent), json::required("font", &SlideTheme::font),
      json::defaulted("background_image_url", &SlideTheme::background_image_url),
      json::defaulted("background_dim", &SlideTheme::background_dim),
      json::defaulted("margin_x", &SlideTheme::margin_x), json::defaulted("margin_y", &SlideTheme::margin_y),
      json::defaulted("text_shadow", &SlideTheme::text_shadow),
      json::defaulted("lines_per_slide", &SlideTheme::lines_per_slide),
      json::defaulted("wrap_chars", &SlideTheme::wrap_chars));
}

Result<SlideTheme, json::ReadError> read_slide_theme_file(std::string_view text);
Result<SlideTheme, json::ReadError> read_slide_theme_request(std::string_view body);

// The eleven keys in declared order, as "theme.json" holds them (compact JSON).
std::string write_slide_theme(const SlideTheme& theme);

// The look the pages have when nothing is set: black background, white words, a gold accent,
// serif font, no picture, and the numeric defaults above.
SlideTheme make_default_theme();

// The theme as every page, file and reply takes it: bad colours, fonts and pictures fall back
// to their defaults (never refused), numbers are clamped to their bounds.
SlideTheme normalize_slide_theme(SlideTheme theme);

// "theme.json" of the data folder, normalised; any failure (missing, unreadable, not UTF-8, a
// byte-order mark, not a theme) gives the default theme silently and leaves the file alone.
SlideTheme load_theme(const std::filesystem::path& data_dir);

// Creates the data folder when needed and writes the normalised theme to "theme.json" (pretty
// JSON) through write_atomic; on failure the error text of the failing step, the old file kept.
Result<void, std::string> save_theme(const SlideTheme& theme, const std::filesystem::path& data_dir);

// The theme as the pages' CSS custom properties, name and value, in the order the pages write
// them: --slide-bg, -fg, -accent, -font, -dim, -image, -mx, -my, -shadow. --slide-image is
// "url('<picture>')" only when `with_picture` and the theme has one, otherwise empty. The values
// are taken as they stand: pass a normalised theme.
std::vector<std::pair<std::string_view, std::string>> theme_css_properties(const SlideTheme& theme, bool with_picture);

// The alert line: control characters (line feeds and carriage returns among them), bidirectional
// overrides and "<" dropped, the first 180 characters kept,
// white space trimmed at both ends. Empty means no alert.
std::string clean_alert_text(std::string_view text);

}  // namespace zx::presenter
