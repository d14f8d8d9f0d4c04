#pragma once
// The OBS control mode and its JSON text ("off", "demo", "live"), written as one member of the
// OBS status object.
#include <string_view>

#include "core/json/record.h"

namespace zx::obs {

enum class ObsMode { Off, Demo, Live };

inline auto json_enum(json::Tag<ObsMode>) {
  return json::enumeration<ObsMode>({{"off", ObsMode::Off}, {"demo", ObsMode::Demo}, {"live", ObsMode::Live}});
}

// Appends `key` and the mode's text as one member of the object being written.
void write_obs_mode_field(json::JsonWriter& out, std::string_view key, ObsMode mode);

}  // namespace zx::obs
