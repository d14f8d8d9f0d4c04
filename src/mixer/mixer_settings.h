#pragma once
// "mixer.json": the mixer's channel count and the channel names, keyed by channel number as text.
//
//   auto file = read_mixer_settings_file(text);   // Result<MixerSettingsFile, ReadError>
//
// Both keys may be left out (also at the end of the array form): count 16, no names. The reader
// takes any count 0..255 and any keys; the loaders keep what they can use.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/result.h"

namespace zx::mixer {

struct MixerSettingsFile {
  std::uint8_t count = 16;
  std::map<std::string, std::string> names;  // a repeated key keeps its later name
  friend bool operator==(const MixerSettingsFile&, const MixerSettingsFile&) = default;
};

Result<MixerSettingsFile, json::ReadError> read_mixer_settings_file(std::string_view text);

// "count" then "names".
std::string write_mixer_settings_file(const MixerSettingsFile& file, json::JsonStyle style = json::JsonStyle::Pretty);

}  // namespace zx::mixer
