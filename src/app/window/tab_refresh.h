#pragma once
// What each tab shows: re-read from the program's API and written into the tab's controls. Every
// read runs in the background, in line with the commands (background_requests.h); its result is
// written into the tab when it arrives, if the tab is still shown.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/window/window_state.h"

namespace zx::window {

// Reads the tab shown again (a switch, "Uppdatera", a result it waited for); its status label
// says what it read ("1 234 sånger") or why it could not.
void refresh_current_tab(ControlWindowState& state);
// The poll: every tab that shows the server's state follows it while it is shown, without
// touching the status label unless a read fails (and once it no longer does). A read still on
// its way is not asked again.
void poll_current_tab(ControlWindowState& state);
// The paths a tab reads (a refresh) and those its poll reads; a tab whose poll reads none shows
// nothing of the server's state.
std::vector<std::string> tab_read_paths(unsigned tab, bool poll);
void refresh_library_tab(ControlWindowState& state);
// The library tab's header alone (after a save changed what it counts); the status is left alone.
void refresh_library_header(ControlWindowState& state);
// The mixer tab from a "/api/mixer/gain" reply; the channel name's form follows the names stored
// ("/api/mixer", when read with it).
void apply_mixer_reply(ControlWindowState& state, const nlohmann::json& reply, const nlohmann::json* names = nullptr);
// The stream tab's status text, drawn as a warning while the stream runs degraded ("hint").
void apply_stream_reply(ControlWindowState& state, const nlohmann::json& reply);
// The recording tab's view, drawn as a warning while the recording's state carries an error.
void apply_record_reply(ControlWindowState& state, const nlohmann::json& reply);
// The tabs of stored settings: their views, and their forms follow what the server holds unless the
// operator is changing them (settings_forms.h; the hall's view is there, its theme form saves it).
void apply_translate_reply(ControlWindowState& state, const nlohmann::json& reply);
void apply_ccli_reply(ControlWindowState& state, const nlohmann::json& reply);
void apply_ndi_reply(ControlWindowState& state, const nlohmann::json& reply);
void apply_obs_reply(ControlWindowState& state, const nlohmann::json& reply);
// The service tab from a state snapshot; a snapshot of a server started again since the last one
// seen ("server_start") is told in the status label, with the slide it shows.
void apply_state_reply(ControlWindowState& state, const nlohmann::json& reply);
// The running-order list: the part the operator asked for when there is one, else the part
// around the live slide that the last state carried.
void show_running_order(ControlWindowState& state);
// Reads the part of the running order from slide `from` (kRunningOrderPage rows) in the
// background and shows it.
void show_running_order_page(ControlWindowState& state, std::int64_t from);
// A slider value in tenths: the number × 10 rounded half away from zero, clamped to 64 bits.
std::int64_t tenths(const nlohmann::json* number, std::int64_t fallback);

}  // namespace zx::window
