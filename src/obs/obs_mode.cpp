/*
 * Writes an OBS mode as a text member of a JSON object.
 */
#include "obs/obs_mode.h"

namespace zx::obs {

void write_obs_mode_field(json::JsonWriter& out, std::string_view key, ObsMode mode) {
  out.key(key).value(json::enum_text(mode));
}

}  // namespace zx::obs
