#pragma once
// The OBS control mode and its JSON text ("off", "demo", "live"), written and read by the records
// that hold it (json_enum).
#include "core/json/record.h"

namespace zx::obs {

enum class ObsMode { Off, Demo, Live };

inline auto json_enum(json::Tag<ObsMode>) {
  return json::enumeration<ObsMode>({{"off", ObsMode::Off}, {"demo", ObsMode::Demo}, {"live", ObsMode::Live}});
}

}  // namespace zx::obs
