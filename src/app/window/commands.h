#pragma once
// What each button does: one request to the program's API, its outcome in the status label and
// the tab's controls. Controls are addressed only by their ids.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/background_requests.h"
#include "app/window/window_state.h"

namespace zx::window {

void on_command(ControlWindowState& state, std::int32_t id);
void goto_selected_row(ControlWindowState& state);
void send_media_command(ControlWindowState& state, std::string_view action,
                        std::optional<std::string_view> value = std::nullopt);

void start_translate_slides(ControlWindowState& state, std::string body);
void start_translate_listen(ControlWindowState& state, std::string body);
// The commands that send a file the operator chose; what one shows when its file was not taken:
// its own sentence (what did not happen, what to do), then `reason` in parentheses.
std::vector<std::int32_t> file_commands();
std::string file_refused_text(std::int32_t command, std::string_view reason);
// The name an upload of the file at `path` is sent under: its last component when valid UTF-8.
std::optional<std::string> upload_name(std::string_view path);

}  // namespace zx::window
