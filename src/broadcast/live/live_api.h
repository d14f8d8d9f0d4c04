#pragma once
// "/api/live/:action": the operator's control of live translation sessions. Every request passes
// the cross-site test and the operator token (always demanded, whatever `--require-token` says)
// before its body, its action or its method is looked at; every success answers with the
// controller's whole status object.
//
//   Router router = live_api_router(auth, actions);   // claims "/api/live/<action>"
//   HttpReply reply = serve_live_api(auth, *actions, request);   // what the router runs
//
// The handler runs on the server's blocking pool (the actions may block: a stop waits for the
// session's threads). It holds no lock and keeps no state between requests.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "broadcast/http/operator_token.h"
#include "broadcast/http/server.h"
#include "broadcast/live/live_requests.h"

namespace zx::broadcast::live {

inline constexpr std::string_view kLiveApiPrefix = "/api/live/";
inline constexpr std::uint64_t kLiveBodyLimit = 16384;
inline constexpr std::chrono::milliseconds kLiveBodyIdle{10000};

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
  virtual nlohmann::json status() = 0;
  virtual LiveOutcome start(const StartRequest& request) = 0;
  virtual LiveOutcome stop() = 0;
  virtual LiveOutcome pause() = 0;
  virtual LiveOutcome resume() = 0;
  // Both optional as the request carried them; the settings are saved either way.
  virtual LiveOutcome config(const ConfigRequest& request) = 0;
};

// The route's handler: cross-site 403, the token (429/401), the body (413/408/400), then the
// action. `request.target` is the whole target ("/api/live/start?token=…").
http::HttpReply serve_live_api(http::OperatorAuth& auth, LiveControlActions& actions, const http::RouteRequest& request);

// The dispatch by action and method, once the request has passed its checks: unknown action 404,
// wrong method 405 with Allow, bad bodies 400, controller refusals with their status. An
// exception from the controller becomes 500 "internt fel – försök igen".
http::HttpReply run_live_action(LiveControlActions& actions, std::string_view method, std::string_view action,
                                std::string_view body);

// The percent-decoded action of a path "/api/live/<action>", or none when the path is not one
// (no action, a further segment) or the action is not UTF-8 text.
std::optional<std::string> live_action_of(std::string_view path);

// A router for the server that claims exactly the paths "/api/live/<one segment>"; the body is read
// up to 16384 bytes, each piece within `body_idle`.
http::Router live_api_router(std::shared_ptr<http::OperatorAuth> auth, std::shared_ptr<LiveControlActions> actions,
                             std::chrono::milliseconds body_idle = kLiveBodyIdle);

}  // namespace zx::broadcast::live
