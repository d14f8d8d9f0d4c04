#pragma once
// The commands of the device tabs: "Mixer", "Sändning", "NDI", "OBS" and "Inspelning". Each runs
// the command `id` when it is one of its tab's and says so; false for any other id.
#include <cstdint>
#include <string>

#include "app/window/window_state.h"

namespace zx::window {

bool run_mixer_command(ControlWindowState& state, std::int32_t id);
bool run_stream_command(ControlWindowState& state, std::int32_t id);
bool run_ndi_command(ControlWindowState& state, std::int32_t id);
bool run_obs_and_record_command(ControlWindowState& state, std::int32_t id);

// The mixer tab's own: "Spara namn" for the channel held while its name is edited, and the fader.
void save_channel_name(ControlWindowState& state);
// The operator moved the fader to `tenths`: the gain is chosen for the channel shown, and the
// status label says so as a number.
void choose_gain(ControlWindowState& state, int tenths);
// "-12,5" for -125 tenths of a dB.
std::string gain_text(int tenths);

}  // namespace zx::window
