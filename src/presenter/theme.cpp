/*
 * Reads, normalises, stores and renders the slide theme, and filters the alert line. The JSON
 * readers accept values as they come, so normalize_slide_theme is the step that brings them within
 * bounds, and both load_theme and save_theme pass through it. theme_css_properties does no
 * checking of its own and builds CSS text straight from the fields, so it has to be given a
 * normalised theme. clean_alert_text stands apart and works on plain text.
 */
#include "presenter/theme.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/ascii.h"
#include "core/io_error.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/write_atomic.h"

namespace zx::presenter {

Result<SlideTheme, json::ReadError> read_slide_theme_file(std::string_view text) {
  return json::read_record<SlideTheme>(text);
}

Result<SlideTheme, json::ReadError> read_slide_theme_request(std::string_view body) {
  return json::read_record<SlideTheme>(body);
}

std::string write_slide_theme(const SlideTheme& theme) { return json::write_record(theme); }

namespace {

constexpr std::string_view kThemeFile = "theme.json";
constexpr std::string_view kThemeMediaPrefix = "/media/";
// Measured over the whole address, so with the 7 bytes of the prefix a name can have up to 180
// bytes.
constexpr std::size_t kMaxPictureBytes = 187;
constexpr std::size_t kMaxAlertChars = 180;

// The leading "#" is optional on input and present on output: "c9a227" gives "#c9a227" and " #FFF
// " gives "#FFF", letter case kept. Names such as "red" and lengths other than 3 or 6 digits give
// the fallback.
std::string normalize_colour(std::string_view text, std::string_view fallback) {
  std::string_view value = trim_white_space(text);
  if (!value.empty() && value.front() == '#') value.remove_prefix(1);
  if ((value.size() == 3 || value.size() == 6) && std::all_of(value.begin(), value.end(), is_ascii_hex_digit)) {
    return "#" + std::string(value);
  }
  return std::string(fallback);
}

// The result is one of three words, which theme_css_properties compares exactly. Anything unknown,
// an empty text included, becomes "serif".
std::string normalize_font(std::string_view text) {
  const std::string word = ascii_lower(trim_white_space(text));
  if (word == "sans" || word == "system" || word == "system-ui") return "sans";
  if (word == "garamond" || word == "palatino") return "garamond";
  return "serif";
}

bool is_forbidden_in_picture(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (is_white_space(c)) return true;
  // The address is later put between the quotes of url('...') without escaping, where a single
  // quote would end it early. The backslash is missing here because normalize_picture refuses it
  // beforehand.
  static constexpr std::u32string_view kForbidden = U"\"#%'():;<>?`{}";
  return kForbidden.find(c) != std::u32string_view::npos;
}

bool has_picture_extension(std::string_view name) {
  static constexpr std::string_view kExtensions[] = {".png", ".jpg", ".jpeg", ".webp", ".gif"};
  for (const std::string_view ext : kExtensions) {
    if (name.size() >= ext.size() && equal_ignoring_ascii_case(name.substr(name.size() - ext.size()), ext)) return true;
  }
  return false;
}

bool is_plain_name_char(char c) {
  return is_ascii_alnum(c) || c == '_' || c == '-';
}

// A media address the pages may put into url('...'), or empty.
std::string normalize_picture(std::string_view text) {
  const std::string_view value = trim_white_space(text);
  if (!value.starts_with(kThemeMediaPrefix)) return {};
  if (value.size() <= kThemeMediaPrefix.size() || value.size() > kMaxPictureBytes) return {};
  const std::string_view name = value.substr(kThemeMediaPrefix.size());
  // The name has to be a single path segment, so separators and ".." are refused wherever they
  // stand.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.find("..") != std::string_view::npos) {
    return {};
  }
  for (std::size_t pos = 0; pos < name.size();) {
    const Utf8Step step = next_utf8(name, pos);
    // Bytes that are not UTF-8 never reach a page.
    if (!step.valid || is_forbidden_in_picture(step.scalar)) return {};
    pos += step.length;
  }
  // A name without a picture extension may hold only letters, digits, "_" and "-". "/media/m1"
  // passes this way, while "/media/film.mp4" is refused for its dot.
  if (!has_picture_extension(name) && !std::all_of(name.begin(), name.end(), is_plain_name_char)) return {};
  return std::string(value);
}

std::uint8_t normalize_wrap_chars(std::uint8_t value) {
  // Zero is a setting of its own and must not be raised to the lower bound: 0 stays 0, 5 becomes
  // 16 and 100 becomes 72.
  if (value == 0) return 0;
  return std::clamp<std::uint8_t>(value, 16, 72);
}

}  // namespace

SlideTheme make_default_theme() {
  SlideTheme theme;
  theme.background = "#000000";
  theme.text = "#ffffff";
  theme.accent = "#c9a227";
  theme.font = "serif";
  return theme;
}

// Each field is repaired by itself, so one bad colour does not cost the rest of the theme. A
// second pass changes nothing, which lets save_theme take a theme that is already normalised.
SlideTheme normalize_slide_theme(SlideTheme theme) {
  const SlideTheme defaults = make_default_theme();
  theme.background = normalize_colour(theme.background, defaults.background);
  theme.text = normalize_colour(theme.text, defaults.text);
  theme.accent = normalize_colour(theme.accent, defaults.accent);
  theme.font = normalize_font(theme.font);
  theme.background_image_url = normalize_picture(theme.background_image_url);
  // The numbers are unsigned, so an upper bound is enough here: a dim of 200 becomes 80.
  theme.background_dim = std::min<std::uint8_t>(theme.background_dim, 80);
  theme.margin_x = std::min<std::uint8_t>(theme.margin_x, 30);
  theme.margin_y = std::min<std::uint8_t>(theme.margin_y, 30);
  theme.text_shadow = std::min<std::uint8_t>(theme.text_shadow, 40);
  theme.lines_per_slide = std::min<std::uint8_t>(theme.lines_per_slide, 12);
  theme.wrap_chars = normalize_wrap_chars(theme.wrap_chars);
  return theme;
}

SlideTheme load_theme(const std::filesystem::path& data_dir) {
  std::string text;
  try {
    std::ifstream in(data_dir / kThemeFile, std::ios::binary);
    if (!in) return make_default_theme();
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return make_default_theme();
  } catch (const std::exception&) {  // the stream reports some read errors (a folder) by throwing
    return make_default_theme();
  }
  if (!is_valid_utf8(text)) return make_default_theme();
  auto theme = read_slide_theme_file(text);
  if (!theme) return make_default_theme();
  return normalize_slide_theme(std::move(*theme));
}

Result<void, std::string> save_theme(const SlideTheme& theme, const std::filesystem::path& data_dir) {
  std::error_code ec;
  // A folder that already exists is not an error here, so repeated saves pass through.
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail(display_text(IoError{ec}));
  // Works on a copy: the caller's theme keeps its own values even when the file gets corrected
  // ones.
  const std::string bytes = json::write_record(normalize_slide_theme(theme), json::JsonStyle::Pretty);
  if (auto written = write_atomic(data_dir / kThemeFile, bytes); !written) {
    return fail(display_text(written.error()));
  }
  return {};
}

std::vector<std::pair<std::string_view, std::string>> theme_css_properties(const SlideTheme& theme, bool with_picture) {
  std::string_view font = "Georgia,serif";
  if (theme.font == "sans") font = "system-ui,sans-serif";
  if (theme.font == "garamond") font = "Palatino,Georgia,serif";
  std::string image;
  if (with_picture && !theme.background_image_url.empty()) image = "url('" + theme.background_image_url + "')";
  std::string shadow = "none";
  // A shadow of 18 gives "0 0 18px #000", and 0 gives the keyword "none".
  if (theme.text_shadow > 0) shadow = "0 0 " + std::to_string(theme.text_shadow) + "px #000";
  return {
      {"--slide-bg", theme.background},
      {"--slide-fg", theme.text},
      {"--slide-accent", theme.accent},
      {"--slide-font", std::string(font)},
      {"--slide-dim", std::to_string(theme.background_dim)},
      {"--slide-image", std::move(image)},
      {"--slide-mx", std::to_string(theme.margin_x) + "vw"},
      {"--slide-my", std::to_string(theme.margin_y) + "vh"},
      {"--slide-shadow", std::move(shadow)},
  };
}

std::string clean_alert_text(std::string_view raw) {
  // Control characters and bidirectional overrides never reach the pages.
  const std::string shown = without_hidden_controls(raw);
  // A view into the local string above, which therefore has to live until the loop is done.
  const std::string_view text = shown;
  std::string kept;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size() && count < kMaxAlertChars;) {
    const Utf8Step step = next_utf8(text, pos);
    const char32_t c = step.scalar;
    if (!step.valid || (c != U'\n' && c != U'\r' && c != U'<')) {
      kept.append(text.substr(pos, step.length));
      // Dropped characters do not use up the limit: "a<b" counts as two. The count is in decoded
      // steps and not bytes, so "å" is one.
      ++count;
    }
    pos += step.length;
  }
  // Trimmed after the cut, so white space at the start counts towards the 180.
  return std::string(trim_white_space(kept));
}

}  // namespace zx::presenter
