#pragma once
// The commands of the device tabs: "Mixer", "Sändning", "NDI", "OBS" and "Inspelning". Each runs
// the command `id` when it is one of its tab's and says so; false for any other id.
#include <cstdint>

#include "app/window/window_state.h"

namespace zx::window {

bool run_mixer_command(ControlWindowState& state, std::int32_t id);
bool run_stream_command(ControlWindowState& state, std::int32_t id);
bool run_ndi_command(ControlWindowState& state, std::int32_t id);
bool run_obs_and_record_command(ControlWindowState& state, std::int32_t id);

}  // namespace zx::window
