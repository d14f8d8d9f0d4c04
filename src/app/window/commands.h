#pragma once
// What each button does: one request to the program's API, its outcome in the status label and
// the tab's controls. Controls are addressed only by their ids.
#include <cstdint>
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

// Background requests of the translation tab: the status shows at once, `request_running` blocks
// input, and the result comes back through the result slot and a posted event.
void start_translate_slides(ControlWindowState& state, std::string body);
void start_translate_listen(ControlWindowState& state, std::string body);
// The window's handling of "a background result is ready".
void show_background_result(ControlWindowState& state);
// The window that background results are posted to (null when there is none).
void register_result_window(QWidget* window);

// The name an upload of the file at `path` is sent under: its last component when valid UTF-8.
std::optional<std::string> upload_name(std::string_view path);

}  // namespace zx::window
