#pragma once
// What each button does: one request to the program's API, its outcome in the status label and
// the tab's controls. Controls are addressed only by their ids.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/window/window_state.h"

namespace zx::window {

void on_command(ControlWindowState& state, std::int32_t id);
void goto_selected_row(ControlWindowState& state);
void send_media_command(ControlWindowState& state, std::string_view action,
                        std::optional<std::string_view> value = std::nullopt);
void save_channel_name(ControlWindowState& state);
// The operator moved the fader to `tenths`: the gain is chosen for the channel shown, and the
// status label says so as a number.
void choose_gain(ControlWindowState& state, int tenths);
// "-12,5" for -125 tenths of a dB.
std::string gain_text(int tenths);

// Requests that can wait on a service outside the program (translation, OBS, NDI, mixer, stream,
// recording, CCLI, and every upload, download and backup) run on a thread of their own, one at a
// time: the window stays live, the status label says what runs, and what `work` hands back is run
// on the window's thread once it has finished. While one runs, a press is run or refused at once,
// never kept for later: the service tab's commands run, unless the request changes the running
// order (`holds_service`); every other command is refused.
using ShowResult = std::function<void(ControlWindowState&)>;
void run_in_background(ControlWindowState& state, std::string waiting,
                       std::function<ShowResult(const ControlEndpoint&)> work, bool holds_service = false);
// Whether command `id` may run now (see above).
bool command_allowed(const ControlWindowState& state, std::int32_t id);
// Whether the tab shown must wait for the running request before it is read again.
bool tab_waits_for_request(const ControlWindowState& state);
void start_translate_slides(ControlWindowState& state, std::string body);
void start_translate_listen(ControlWindowState& state, std::string body);
// The window's handling of "a background result is ready": the request has ended, its result is
// shown, and a tab that waited for it is read again.
void show_background_result(ControlWindowState& state);
// The window that background results are posted to (null when there is none). A result of a
// request started under an earlier window is dropped.
void register_result_window(QWidget* window);

// The name an upload of the file at `path` is sent under: its last component when valid UTF-8.
std::optional<std::string> upload_name(std::string_view path);

}  // namespace zx::window
