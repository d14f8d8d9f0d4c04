/*
 * Sends POSTs in line and turns each reply or error into window text; the two senders hand the
 * request a reply function, so a command names only its path, body and, for a view, the target
 * control and formatter.
 */
#include "app/window/command_replies.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "app/window/tab_refresh.h"

namespace zx::window {

void post_state(ControlWindowState& state, std::string path, std::string body) {
  post_in_line(state, std::move(path), std::move(body), state_reply);
}

void post_view(ControlWindowState& state, std::string path, std::string body, std::int32_t id, FormatReply format) {
  post_in_line(state, std::move(path), std::move(body),
               [id, format](ControlWindowState& state, const Outcome& outcome) { view_reply(state, outcome, id, format); });
}

void state_reply(ControlWindowState& state, const Outcome& outcome) {
  // outcome is dereferenced only after show_api_result has returned true, so a failed request
  // applies nothing to the tab.
  if (show_api_result(state, outcome)) apply_state_reply(state, *outcome);
}

void view_reply(ControlWindowState& state, const Outcome& outcome, std::int32_t id, FormatReply format) {
  if (show_api_result(state, outcome)) set_control_text(state, id, format(*outcome));
}

void own_message(ControlWindowState& state, const Outcome& outcome, std::string_view success) {
  set_status(state, outcome ? std::string(success) : outcome.error());
}

}  // namespace zx::window
