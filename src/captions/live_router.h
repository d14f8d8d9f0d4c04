#pragma once
// The six routes of live translation, served beside the gateway: the caption event stream, the
// caption overlay page, its script, its fonts, the login link that turns the operator token into
// a cookie, and the control API. Every other path is the gateway's.
//
//   auto router = live_router(routes);   // merged before the gateway by the server start
//
// A route whose handler is not set answers 501 with the "not available yet" reply, so the paths
// are claimed from the start and each handler is plugged in when its part exists.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_reply.h"
#include "http/operator_token.h"
#include "http/server.h"

namespace zx::captions {

// A live route's handler: the request and, for "/fonts/:file" and "/api/live/:action", the
// matched path segment (raw, not decoded); empty for the other routes.
using LiveHandler = std::function<http::HttpReply(const http::RouteRequest& request, std::string_view segment)>;

struct LiveRoutes {
  // The operator token store (the live controller's): the login route checks against it.
  std::shared_ptr<http::OperatorAuth> auth;
  LiveHandler stream;          // GET "/live/stream"
  LiveHandler overlay_page;    // GET "/overlay/live"
  LiveHandler overlay_script;  // GET "/overlay/live.js"
  LiveHandler font;            // GET "/fonts/:file"
  LiveHandler live_api;        // every method of "/api/live/:action"
  // Body bytes read for the control API before its handler runs.
  std::uint64_t live_api_body_limit = 16 * 1024;
  // Each piece of that body must arrive within this time (the server's own limit is longer).
  std::chrono::milliseconds live_api_body_idle{10000};
};

enum class LiveRoute { Stream, OverlayPage, OverlayScript, Font, Login, LiveApi };

struct LiveRouteMatch {
  LiveRoute route;
  std::string_view segment;  // the ":file" or ":action" segment; empty otherwise
};

// The route of a path (matched exactly; a ":name" segment is one non-empty segment).
std::optional<LiveRouteMatch> match_live_route(std::string_view path);

// The router: GET and HEAD on the five page routes (HEAD sends the head of the GET reply), any
// other method 405 with "Allow: GET, HEAD" and an empty body; every method to the control API.
http::Router live_router(LiveRoutes routes);

// GET "/login?token=…": 302 to "/control" with the login cookie for the right token; 400 without
// the parameter; 401 or 429 (with the failure counted) for a wrong one. A browser (`accept` names
// text/html) gets each refusal as a page in Swedish that leads on to the operator's page; any
// other client its JSON error.
http::HttpReply login(http::OperatorAuth& auth, std::string_view client_ip, std::string_view target,
                      std::string_view accept = {});

// The "zintra_token" cookie that carries `token` for 30 days.
std::string login_cookie(std::string_view token);

// The resume position of the event stream: the Last-Event-ID header when its value is visible
// ASCII, else the "last_event_id" query parameter; trimmed, an unsigned 64-bit decimal with an
// optional "+". Anything else is none (a bad header does not fall back to the query).
std::optional<std::uint64_t> read_resume_id(const http::HeaderList& headers, std::string_view query);

// 501 {"error":"anropet «METHOD PATH» är inte tillgängligt ännu"}.
http::HttpReply not_available_yet(std::string_view method, std::string_view path);

}  // namespace zx::captions
