/*
 * Turns a request for one live action into a call on LiveControlActions, and the outcome into a
 * JSON reply. serve_live_api decodes the path segment and runs the refusals in a fixed order,
 * run_live_action catches what the actions throw, and live_action chooses by name and method. An
 * action that succeeds is answered with a fresh status, a refused one with its own message and
 * HTTP code. ControllerActions joins the interface to the session functions of live_control.h, so
 * the same dispatch can also run over test doubles.
 */
#include "captions/live_api.h"

#include <nlohmann/json.hpp>

#include "captions/live_control.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/percent_decode.h"
#include "core/utf8.h"
#include "http/gateway.h"
#include "http/http_reply.h"
#include "http/query.h"

namespace zx::captions {
namespace {

using http::HttpReply;

HttpReply error_http_response(std::uint16_t status, std::string_view message) {
  return http::to_http_response(http::error_response(status, message));
}

HttpReply json_http_response(std::string body) {
  http::ApiResponse response;
  response.body = std::move(body);
  return http::to_http_response(std::move(response));
}

HttpReply method_not_allowed(std::string_view allowed) {
  return http::insert_headers(error_http_response(405, "fel metod"), {{"Allow", std::string(allowed)}});
}

// The status is fetched by a second call after the action, so it shows the state the action led
// to, or a later one if another request came between. When status() throws here, the client gets a
// 500 although the action has been carried out.
HttpReply reply_with_status(LiveControlActions& actions, const LiveOutcome& outcome) {
  if (outcome) return error_http_response(outcome->status, outcome->message);
  return json_http_response(actions.status());
}

// Empty, or nothing but space, tab, LF and CR.
bool is_blank_body(std::string_view body) { return body.find_first_not_of(" \t\n\r") == std::string_view::npos; }

// The body as one JSON value; the reply when it is none.
Result<nlohmann::json, HttpReply> parse_body(std::string_view body) {
  auto value = json::parse_value(body);
  if (!value) return fail(error_http_response(400, "kroppen är ingen giltig JSON"));
  return std::move(*value);
}

HttpReply apply_start_request(LiveControlActions& actions, std::string_view body) {
  // A blank body counts as {}, so a start needs no body at all; a body of "{" is not blank and
  // gets its 400 from parse_body.
  nlohmann::json value = nlohmann::json::object();
  if (!is_blank_body(body)) {
    auto parsed = parse_body(body);
    if (!parsed) return std::move(parsed.error());
    value = std::move(*parsed);
  }
  auto request = read_start_request(value);
  if (!request) return error_http_response(400, "ogiltiga inställningar");
  return reply_with_status(actions, actions.start(*request));
}

HttpReply apply_config_request(LiveControlActions& actions, std::string_view body) {
  if (is_blank_body(body)) return error_http_response(400, "kroppen saknas");
  auto parsed = parse_body(body);
  if (!parsed) return std::move(parsed.error());
  auto request = read_config_request(*parsed);
  if (!request) return error_http_response(400, "ogiltiga inställningar");
  return reply_with_status(actions, actions.config(*request));
}

HttpReply live_action(LiveControlActions& actions, std::string_view method, std::string_view action,
                      std::string_view body) {
  const bool known = action == "start" || action == "stop" || action == "pause" || action == "resume" ||
                     action == "config" || action == "status";
  // The name is tested before the method, so DELETE on an unknown action is a 404 and not a 405.
  // Both comparisons are exact: "Start" is unknown, and "get" or HEAD on status is a 405 with
  // Allow: GET.
  if (!known) return error_http_response(404, "okänd åtgärd");
  const std::string_view allowed = action == "status" ? "GET" : "POST";
  if (method != allowed) return method_not_allowed(allowed);
  if (action == "status") return json_http_response(actions.status());
  if (action == "stop") return reply_with_status(actions, actions.stop());
  if (action == "pause") return reply_with_status(actions, actions.pause());
  if (action == "resume") return reply_with_status(actions, actions.resume());
  if (action == "start") return apply_start_request(actions, body);
  // The test for known names leaves config as the one action not handled above; a name added to
  // that test needs its own branch, or it ends up here.
  return apply_config_request(actions, body);
}

}  // namespace

HttpReply run_live_action(LiveControlActions& actions, std::string_view method, std::string_view action,
                          std::string_view body) {
  try {
    return live_action(actions, method, action, body);
  } catch (...) {
    return error_http_response(500, http::kInternalErrorMessage);
  }
}

HttpReply serve_live_api(http::OperatorAuth& auth, LiveControlActions& actions, const http::RouteRequest& request,
                         std::string_view segment) {
  // Decoding comes first, so st%61tus is matched as status, and a segment such as %ff gets its 400
  // even without a token.
  const std::string action = percent_decode_bytes(segment);
  if (!is_valid_utf8(action)) return error_http_response(400, "ogiltig åtgärd i sökvägen");

  // Tested before the token, so a cross-site request with a wrong token is not counted as a failed
  // attempt.
  if (http::is_cross_site_request(request.method, request.headers)) {
    return error_http_response(403, http::kCrossSiteMessage);
  }
  if (auto refusal = http::check_operator_token(auth, request.client.ip, request.headers,
                                                http::target_query(request.target))) {
    return std::move(*refusal);
  }
  // A body that could not be read is reported after the token test, so a caller without a token
  // gets the 401 first. It also applies to status, which takes no body. An enumerator without a
  // case here would fall through to the dispatch.
  if (request.body_error) {
    switch (*request.body_error) {
      case http::BodyReadError::TooLarge: return error_http_response(413, "kroppen är för stor");
      case http::BodyReadError::TimedOut: return error_http_response(408, "förfrågan avstannade");
      case http::BodyReadError::Failed: return error_http_response(400, http::kBrokenOffMessage);
    }
  }
  return run_live_action(actions, request.method, action, request.body);
}

LiveHandler live_api_handler(std::shared_ptr<http::OperatorAuth> auth, std::shared_ptr<LiveControlActions> actions) {
  return [auth = std::move(auth), actions = std::move(actions)](const http::RouteRequest& request,
                                                                std::string_view segment) {
    return serve_live_api(*auth, *actions, request, segment);
  };
}

namespace {

LiveOutcome outcome_of(const Result<void, LiveError>& result) {
  if (result) return std::nullopt;
  return LiveFailure{result.error().message, static_cast<std::uint16_t>(result.error().status)};
}

class ControllerActions final : public LiveControlActions {
 public:
  explicit ControllerActions(std::shared_ptr<LiveTranslationControl> control) : control_(std::move(control)) {}
  std::string status() override { return json::write_record(live_status(*control_)); }
  LiveOutcome start(const StartRequest& request) override { return outcome_of(start_session(*control_, request)); }
  LiveOutcome stop() override { return outcome_of(stop_session(*control_)); }
  LiveOutcome pause() override { return outcome_of(pause_session(*control_)); }
  LiveOutcome resume() override { return outcome_of(resume_session(*control_)); }
  LiveOutcome config(const ConfigRequest& request) override {
    // On success this returns the settings, so outcome_of, which takes a Result<void>, does not
    // fit. The settings are dropped because the reply is built from status().
    auto updated = update_live_config(*control_, request.languages, request.font_size);
    if (updated) return std::nullopt;
    return LiveFailure{updated.error().message, static_cast<std::uint16_t>(updated.error().status)};
  }

 private:
  std::shared_ptr<LiveTranslationControl> control_;
};

}  // namespace

std::shared_ptr<LiveControlActions> controller_actions(std::shared_ptr<LiveTranslationControl> control) {
  return std::make_shared<ControllerActions>(std::move(control));
}

LiveHandler live_api_handler(std::shared_ptr<LiveTranslationControl> control) {
  // Copied out before control is moved: the order in which the arguments of one call are evaluated
  // is unspecified, so the move could empty control before auth is read.
  auto auth = control->auth;
  return live_api_handler(std::move(auth), controller_actions(std::move(control)));
}

}  // namespace zx::captions
