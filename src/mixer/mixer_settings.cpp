/*
 * Reads and writes mixer.json through one field table, so both directions agree on the keys.
 */
#include "mixer/mixer_settings.h"

#include "core/json/record.h"

namespace zx::mixer {

// The order here is also that of the array form: [32] sets the count. The deduced return type
// needs this body ahead of its users.
auto json_record(json::Tag<MixerSettingsFile>) {
  return json::record<MixerSettingsFile>(json::defaulted("count", &MixerSettingsFile::count, std::uint8_t{16}),
                                         json::defaulted("names", &MixerSettingsFile::names));
}

Result<MixerSettingsFile, json::ReadError> read_mixer_settings_file(std::string_view text) {
  return json::read_record<MixerSettingsFile>(text);
}

std::string write_mixer_settings_file(const MixerSettingsFile& file, json::JsonStyle style) {
  return json::write_record(file, style);
}

}  // namespace zx::mixer
