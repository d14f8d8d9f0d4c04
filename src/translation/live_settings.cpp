#include "translation/live_settings.h"

#include <algorithm>
#include <fstream>

#include "core/ascii.h"
#include "core/json/record.h"
#include "core/unicode.h"

namespace zx::translation {

auto json_record(json::Tag<LiveSettings>) {
  return json::record<LiveSettings>(json::required("languages", &LiveSettings::languages),
                                    json::required("font_size", &LiveSettings::font_size));
}

Result<LiveSettings, json::ReadError> read_live_settings_file(std::string_view text) {
  return json::read_record<LiveSettings>(text);
}

std::string write_live_settings_file(const LiveSettings& settings, json::JsonStyle style) {
  return json::write_record(settings, style);
}

LiveSettings default_live_settings() { return LiveSettings{{"fa", "ar", "es"}, 48}; }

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
  if (font_size < kMinFontSize || font_size > kMaxFontSize) return fail(LiveError{"teckenstorleken ska vara 16-200", 400});
  return {};
}

namespace {

constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

// The file's bytes, or none when it cannot be read or is larger than the cap (at most the cap
// plus one byte is read).
std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxSettingsFileBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kMaxSettingsFileBytes) return std::nullopt;
  return bytes;
}

}  // namespace

LiveSettings load_live_settings(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return default_live_settings();
  const auto bytes = read_small_file(*data_dir / kLiveSettingsFileName);
  if (!bytes) return default_live_settings();
  auto settings = read_live_settings_file(*bytes);  // refuses a BOM and text that is not UTF-8
  if (!settings) return default_live_settings();
  auto languages = normalize_languages(settings->languages);
  if (!languages || !check_font_size(settings->font_size)) return default_live_settings();
  settings->languages = std::move(*languages);
  return *settings;
}

}  // namespace zx::translation
