#include "captions/live_router.h"

#include <string>
#include <utility>

#include "core/ascii.h"
#include "core/unicode.h"
#include "http/api_response.h"
#include "http/query.h"

namespace zx::captions {
namespace {

constexpr std::string_view kLoginMissingToken = "token saknas: öppna /login?token=…";
constexpr std::uint64_t kCookieSeconds = 2592000;  // 30 days

// "/prefix<segment>" with one non-empty segment and nothing after it.
std::optional<std::string_view> one_segment_after(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  const auto segment = path.substr(prefix.size());
  if (segment.empty() || segment.find('/') != std::string_view::npos) return std::nullopt;
  return segment;
}

const LiveHandler* handler_of(const LiveRoutes& routes, LiveRoute route) {
  switch (route) {
    case LiveRoute::Stream: return &routes.stream;
    case LiveRoute::OverlayPage: return &routes.overlay_page;
    case LiveRoute::OverlayScript: return &routes.overlay_script;
    case LiveRoute::Font: return &routes.font;
    case LiveRoute::LiveApi: return &routes.live_api;
    case LiveRoute::Login: return nullptr;
  }
  return nullptr;
}

http::HttpReply method_not_allowed() {
  http::HttpReply reply;
  reply.status = 405;
  reply.headers.emplace_back("Allow", "GET, HEAD");
  return reply;
}

http::HttpReply wrong_token_reply() {
  return http::insert_headers(http::to_http_response(http::error_response(401, http::kWrongTokenMessage)),
                              {{"WWW-Authenticate", "Bearer"}});
}

http::HttpReply serve(const LiveRoutes& routes, http::RouteRequest request) {
  const auto path = http::target_path(request.target);
  const auto match = match_live_route(path);
  if (!match) return http::to_http_response(http::not_found_response());
  if (match->route != LiveRoute::LiveApi && request.method != "GET" && request.method != "HEAD") {
    return method_not_allowed();
  }
  if (match->route == LiveRoute::Login) {
    if (!routes.auth) return not_available_yet(request.method, path);
    return login(*routes.auth, request.client.ip, request.target);
  }
  const auto* handler = handler_of(routes, match->route);
  if (!handler || !*handler) return not_available_yet(request.method, path);
  return (*handler)(request, match->segment);
}

}  // namespace

std::optional<LiveRouteMatch> match_live_route(std::string_view path) {
  if (path == "/live/stream") return LiveRouteMatch{LiveRoute::Stream, {}};
  if (path == "/overlay/live") return LiveRouteMatch{LiveRoute::OverlayPage, {}};
  if (path == "/overlay/live.js") return LiveRouteMatch{LiveRoute::OverlayScript, {}};
  if (const auto file = one_segment_after(path, "/fonts/")) return LiveRouteMatch{LiveRoute::Font, *file};
  if (path == "/login") return LiveRouteMatch{LiveRoute::Login, {}};
  if (const auto action = one_segment_after(path, "/api/live/")) return LiveRouteMatch{LiveRoute::LiveApi, *action};
  return std::nullopt;
}

http::Router live_router(LiveRoutes routes) {
  auto shared = std::make_shared<const LiveRoutes>(std::move(routes));
  http::Router router;
  router.claims = [](std::string_view path) { return match_live_route(path).has_value(); };
  router.body_limit = [shared](std::string_view, std::string_view path) -> std::uint64_t {
    const auto match = match_live_route(path);
    return match && match->route == LiveRoute::LiveApi ? shared->live_api_body_limit : 0;
  };
  // Only the control API reads a body, so the router's idle time-out is its own.
  router.body_idle_timeout = shared->live_api_body_idle;
  router.handle = [shared](http::RouteRequest request) { return serve(*shared, std::move(request)); };
  return router;
}

std::string login_cookie(std::string_view token) {
  std::string cookie(http::kTokenCookieName);
  cookie += '=';
  cookie += token;
  cookie += "; HttpOnly; SameSite=Strict; Path=/; Max-Age=";
  cookie += std::to_string(kCookieSeconds);
  return cookie;
}

http::HttpReply login(http::OperatorAuth& auth, std::string_view client_ip, std::string_view target) {
  if (const auto status = http::check_token_throttle(auth, client_ip); status.throttled) {
    return http::throttled_response(status.retry_after);
  }
  const auto token = http::find_query_param(http::target_query(target), "token");
  if (!token) return http::to_http_response(http::error_response(400, kLoginMissingToken));
  if (!http::token_matches(auth, *token)) {
    if (const auto status = http::record_token_failure(auth, client_ip); status.throttled) {
      return http::throttled_response(status.retry_after);
    }
    return wrong_token_reply();
  }
  http::clear_token_failures(auth, client_ip);
  http::HttpReply reply;
  reply.status = 302;
  return http::insert_headers(std::move(reply), {{"Location", "/control"},
                                                 {"Set-Cookie", login_cookie(auth.token)},
                                                 {"Cache-Control", "no-store"},
                                                 {"Referrer-Policy", "no-referrer"}});
}

std::optional<std::uint64_t> read_resume_id(const http::HeaderList& headers, std::string_view query) {
  std::string text;
  bool found = false;
  for (const auto& [name, value] : headers) {
    if (equal_ignoring_ascii_case(name, "last-event-id") && http::is_visible_ascii(value)) {
      text = value;
      found = true;
      break;
    }
  }
  if (!found) {
    auto param = http::find_query_param(query, "last_event_id");
    if (!param) return std::nullopt;
    text = std::move(*param);
  }
  return parse_unsigned(trim_white_space(text));
}

http::HttpReply not_available_yet(std::string_view method, std::string_view path) {
  std::string message = "anropet «";
  message += method;
  message += ' ';
  message += path;
  message += "» är inte tillgängligt ännu";
  return http::to_http_response(http::error_response(501, message));
}

}  // namespace zx::captions
