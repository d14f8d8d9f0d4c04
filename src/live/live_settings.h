#pragma once
// "live-translation.json": the caption languages offered to listeners and the caption font size.
//
//   auto settings = read_live_settings_file(text);   // Result<LiveSettings, ReadError>
//
// Both keys are required, in both forms. What the values mean is for the live translation's
// start-up, which also falls back to its own defaults when the file is refused.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/result.h"

namespace zx::live {

struct LiveSettings {
  std::vector<std::string> languages;  // language codes
  std::uint32_t font_size = 0;
  friend bool operator==(const LiveSettings&, const LiveSettings&) = default;
};

Result<LiveSettings, json::ReadError> read_live_settings_file(std::string_view text);

// "languages" then "font_size".
std::string write_live_settings_file(const LiveSettings& settings, json::JsonStyle style = json::JsonStyle::Pretty);

}  // namespace zx::live
