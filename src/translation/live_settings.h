#pragma once
// "live-translation.json": the target languages of the captions and the caption font size.
//
//   auto settings = read_live_settings_file(text);        // Result<LiveSettings, ReadError>
//   auto languages = normalize_languages({" FA", "es"});  // {"fa", "es"}
//   LiveSettings loaded = load_live_settings(data_dir);   // the defaults when the file is bad
//
// Both keys are required, in both forms. Captions are made only in Persian, Arabic and Spanish.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/result.h"

namespace zx::translation {

struct LiveSettings {
  std::vector<std::string> languages;  // "fa", "ar" or "es", no duplicates, in the operator's order
  std::uint32_t font_size = 0;         // 16 .. 200
  friend bool operator==(const LiveSettings&, const LiveSettings&) = default;
};

inline constexpr std::string_view kLiveSettingsFileName = "live-translation.json";
inline constexpr std::uint32_t kMinFontSize = 16;
inline constexpr std::uint32_t kMaxFontSize = 200;

// ["fa", "ar", "es"] and 48.
LiveSettings default_live_settings();

// A refused live translation operation: the Swedish message and the HTTP status of its reply.
struct LiveError {
  std::string message;
  int status = 400;
  friend bool operator==(const LiveError&, const LiveError&) = default;
};

// Each entry trimmed of white space and its ASCII capitals made small; repeats dropped. An entry
// that is not "fa", "ar" or "es" stops with "språket <entry> stöds inte (fa, ar, es)", 400.
Result<std::vector<std::string>, LiveError> normalize_languages(const std::vector<std::string>& languages);

// "teckenstorleken ska vara 16-200", 400, when the size lies outside 16 .. 200.
Result<void, LiveError> check_font_size(std::uint32_t font_size);

// live-translation.json in the data folder. No folder, a missing, unreadable or refused file, a
// bad language or font size: the defaults, both fields together. Nothing is written.
LiveSettings load_live_settings(const std::optional<std::filesystem::path>& data_dir);

Result<LiveSettings, json::ReadError> read_live_settings_file(std::string_view text);

// "languages" then "font_size".
std::string write_live_settings_file(const LiveSettings& settings, json::JsonStyle style = json::JsonStyle::Pretty);

}  // namespace zx::translation
