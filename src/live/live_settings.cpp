/*
 * Maps the caption languages and font size to and from JSON through one record description, and
 * holds the rules for accepted values. Reading checks shape and type only; the two checks at the
 * end are separate calls that fail with a 400.
 */
#include "live/live_settings.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/json/record.h"
#include "core/unicode.h"

namespace zx::live {

// This order is also that of the array form: [["fa"], 48] is read by position.
auto json_record(json::Tag<LiveSettings>) {
  return json::record<LiveSettings>("LiveSettings", json::required("languages", &LiveSettings::languages),
                                    json::required("font_size", &LiveSettings::font_size));
}

Result<LiveSettings, json::ReadError> read_live_settings_file(std::string_view text) {
  return json::read_record<LiveSettings>(text);
}

std::string write_live_settings_file(const LiveSettings& settings, json::JsonStyle style) {
  return json::write_record(settings, style);
}

LiveSettings default_live_settings() { return LiveSettings{{"fa", "ar", "es"}, 48}; }

// The first unsupported code fails the whole list. {" FA ", "es", "fa"} gives {"fa", "es"}, and an
// empty list stays empty.
Result<std::vector<std::string>, LiveError> normalize_languages(const std::vector<std::string>& languages) {
  std::vector<std::string> out;
  for (const std::string& entry : languages) {
    std::string code = ascii_lower(trim_white_space(entry));
    if (code != "fa" && code != "ar" && code != "es")
      return fail(LiveError{"språket " + code + " stöds inte (fa, ar, es)", 400});
    if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(std::move(code));
  }
  return out;
}

Result<void, LiveError> check_font_size(std::uint32_t font_size) {
  // Both limits are allowed values.
  if (font_size < kMinFontSize || font_size > kMaxFontSize) return fail(LiveError{"teckenstorleken ska vara 16-200", 400});
  return {};
}

}  // namespace zx::live
