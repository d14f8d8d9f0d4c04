#include "app/window/command_replies.h"

#include <nlohmann/json.hpp>

#include "app/window/tab_refresh.h"

namespace zx::window {

Outcome post(const ControlWindowState& state, std::string_view path, std::string_view body) {
  return control_json(state.api, "POST", path, body);
}

void state_reply(ControlWindowState& state, const Outcome& outcome) {
  if (show_api_result(state, outcome)) apply_state_reply(state, *outcome);
}

void view_reply(ControlWindowState& state, const Outcome& outcome, std::int32_t id, FormatReply format) {
  if (show_api_result(state, outcome)) set_control_text(state, id, format(*outcome));
}

void own_message(ControlWindowState& state, const Outcome& outcome, std::string_view success) {
  set_status(state, outcome ? std::string(success) : outcome.error());
}

}  // namespace zx::window
