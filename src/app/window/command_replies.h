#pragma once
// The ways a command shows the reply to its request, shared by the commands of every tab.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/window/background_requests.h"

namespace zx::window {

// The reply is the state snapshot: "klart" and the service tab, or the error.
void state_reply(ControlWindowState& state, const Outcome& outcome);
// The reply formatted into one text control: "klart" and the text, or the error (the text stays).
using FormatReply = std::string (*)(const nlohmann::json&);
void view_reply(ControlWindowState& state, const Outcome& outcome, std::int32_t id, FormatReply format);
// A POST to the program's API in line (background_requests.h) whose reply is the state snapshot,
// or goes into one text control.
void post_state(ControlWindowState& state, std::string path, std::string body = "{}");
void post_view(ControlWindowState& state, std::string path, std::string body, std::int32_t id, FormatReply format);
// A fixed text on success, the error otherwise.
void own_message(ControlWindowState& state, const Outcome& outcome, std::string_view success);

}  // namespace zx::window
