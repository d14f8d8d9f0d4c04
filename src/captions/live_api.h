#pragma once
// "/api/live/:action": the operator's control of live translation sessions. Every request passes
// the cross-site test and the operator token (always demanded, whatever `--require-token` says)
// before its body, its action or its method is looked at; every success answers with the
// controller's whole status object.
//
//   LiveRoutes routes;                            // live_router.h
//   routes.live_api = live_api_handler(control);  // "/api/live/:action" over the controller
//
// The handler runs on the server's blocking pool (the actions may block: a stop waits for the
// session's threads). It holds no lock and keeps no state between requests.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "captions/live_requests.h"
#include "captions/live_router.h"
#include "http/operator_token.h"
#include "http/server.h"

namespace zx::captions {

// A refusal of the controller: its message and HTTP status (400, 409, 422, …).
struct LiveFailure {
  std::string message;
  std::uint16_t status = 400;
  friend bool operator==(const LiveFailure&, const LiveFailure&) = default;
};
using LiveOutcome = std::optional<LiveFailure>;  // none: done

// What the control API asks of the live translation controller.
class LiveControlActions {
 public:
  virtual ~LiveControlActions() = default;
  virtual std::string status() = 0;  // the status as written JSON
  virtual LiveOutcome start(const StartRequest& request) = 0;
  virtual LiveOutcome stop() = 0;
  virtual LiveOutcome pause() = 0;
  virtual LiveOutcome resume() = 0;
  // Both optional as the request carried them; the settings are saved either way.
  virtual LiveOutcome config(const ConfigRequest& request) = 0;
};

// The route's handler: an action that is not UTF-8 once percent-decoded 400, then cross-site 403,
// the token (429/401), the body (413/408/400), then the action. `action` is the raw path segment.
http::HttpReply serve_live_api(http::OperatorAuth& auth, LiveControlActions& actions, const http::RouteRequest& request,
                               std::string_view action);

// The dispatch by action and method, once the request has passed its checks: unknown action 404,
// wrong method 405 with Allow, bad bodies 400, controller refusals with their status. An
// exception from the controller becomes 500 "internt fel – försök igen".
http::HttpReply run_live_action(LiveControlActions& actions, std::string_view method, std::string_view action,
                                std::string_view body);

// The live router's handler of "/api/live/:action" over the controller's token store and actions.
LiveHandler live_api_handler(std::shared_ptr<http::OperatorAuth> auth, std::shared_ptr<LiveControlActions> actions);

class LiveTranslationControl;
// The actions of the live translation controller (live_control.h).
std::shared_ptr<LiveControlActions> controller_actions(std::shared_ptr<LiveTranslationControl> control);
// "/api/live/:action" over the controller's own token store and its actions.
LiveHandler live_api_handler(std::shared_ptr<LiveTranslationControl> control);

}  // namespace zx::captions
