#pragma once
// What each tab shows: re-read from the program's API and written into the tab's controls.
#include <nlohmann/json_fwd.hpp>

#include "app/window/window_state.h"

namespace zx::window {

void refresh_current_tab(ControlWindowState& state);
void refresh_library_tab(ControlWindowState& state);
// The library tab's header alone (after a save changed what it counts); the status is left alone.
void refresh_library_header(ControlWindowState& state);
void refresh_song_list(ControlWindowState& state);
// The mixer tab from a "/api/mixer/gain" reply; the channel name's form follows the names stored.
void apply_mixer_reply(ControlWindowState& state, const nlohmann::json& reply);
// The stream tab's status text, drawn as a warning while the stream runs degraded ("hint").
void apply_stream_reply(ControlWindowState& state, const nlohmann::json& reply);
// The tabs of stored settings: their views, and their forms follow what the server holds unless the
// operator is changing them (settings_forms.h).
void apply_hall_reply(ControlWindowState& state, const nlohmann::json& reply);
void apply_translate_reply(ControlWindowState& state, const nlohmann::json& reply);
void apply_ccli_reply(ControlWindowState& state, const nlohmann::json& reply);
void apply_ndi_reply(ControlWindowState& state, const nlohmann::json& reply);
void apply_obs_reply(ControlWindowState& state, const nlohmann::json& reply);
// The service tab from a state snapshot.
void apply_state_reply(ControlWindowState& state, const nlohmann::json& reply);
// A slider value in tenths: the number × 10 rounded half away from zero, clamped to 64 bits.
std::int64_t tenths(const nlohmann::json* number, std::int64_t fallback);

}  // namespace zx::window
