/*
 * Sorts request paths into a fixed set of live routes and answers or forwards them. The callbacks
 * that live_router sets up go through match_live_route, so claiming a path, limiting its body and
 * serving it rest on the same match. serve then checks the method, answers login itself and passes
 * the rest to the handlers in LiveRoutes; a route without one gets a 501. Login trades a key in
 * the query for a cookie, with failures throttled by client address.
 */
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
  // The result is a view into path and lives no longer than the text behind it. "/fonts/a.ttf"
  // gives "a.ttf", while "/fonts/" and "/fonts/a/b" give nothing.
  if (!path.starts_with(prefix)) return std::nullopt;
  const auto segment = path.substr(prefix.size());
  if (segment.empty() || segment.find('/') != std::string_view::npos) return std::nullopt;
  return segment;
}

// Login has no handler because serve answers it before asking here. The pointer leads into routes,
// and the handler behind it may still be empty, so a caller has to test both.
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

// What a browser that opened a login link gets instead of a JSON refusal: a page in Swedish that
// says what is wrong with the link and leads on to the operator's page, where the key can be
// typed. The link held a key, so the page is neither cached nor named in a referrer.
http::HttpReply login_page(int status, std::string_view title, std::string_view text) {
  // title and text go into the markup unescaped, so they must be valid as HTML; the callers here
  // pass fixed sentences and a number.
  http::ApiResponse page;
  page.status = status;
  page.content_type = http::kHtmlContentType;
  page.body =
      "<!DOCTYPE html><html lang=\"sv\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><link rel=\"icon\" href=\"data:,\">"
      "<title>" +
      std::string(title) +
      " · zintrax</title><style>body{font:18px/1.5 system-ui,sans-serif;"
      "margin:2rem auto;max-width:40rem;padding:0 1rem;background:#14161a;color:#eef0f3}a{color:#ffd8a8}"
      "</style></head><body><main><h1>" +
      std::string(title) + "</h1><p>" + std::string(text) +
      "</p><p><a href=\"/control\">Till operatörssidan</a></p></main></body></html>";
  return http::insert_headers(http::to_http_response(std::move(page)),
                              {{"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}});
}

// A missing Accept header, or one with only a wildcard, does not count as asking for a page.
bool wants_page(std::string_view accept) { return accept.find("text/html") != std::string_view::npos; }

constexpr std::string_view kTypeTheKey =
    "eller öppna operatörssidan och skriv operatörsnyckeln där när den frågar efter den.";

// Throttled: every way in from this address waits the same time (the key typed on the operator's
// page goes through "/login" too), so the page names no other way meanwhile.
http::HttpReply throttled_reply(std::uint64_t retry_after, std::string_view accept) {
  if (!wants_page(accept)) return http::throttled_response(retry_after);
  return http::insert_headers(login_page(429, "För många försök",
                                         "Fel nyckel har prövats för många gånger härifrån. Vänta " +
                                             std::to_string(retry_after) + " sekunder och öppna länken igen."),
                              {{"Retry-After", std::to_string(retry_after)}});
}

http::HttpReply wrong_token_reply(std::string_view accept) {
  if (!wants_page(accept)) {
    return http::insert_headers(http::to_http_response(http::error_response(401, http::kWrongTokenMessage)),
                                {{"WWW-Authenticate", "Bearer"}});
  }
  return http::insert_headers(
      login_page(401, "Inloggningslänken stämmer inte",
                 "Nyckeln i länken är fel eller avklippt. Kopiera hela länken som zintrax skrev ut (den slutar med "
                 "hela operatörsnyckeln), " +
                     std::string(kTypeTheKey)),
      {{"WWW-Authenticate", "Bearer"}});
}

http::HttpReply serve(const LiveRoutes& routes, http::RouteRequest request) {
  const auto path = http::target_path(request.target);
  const auto match = match_live_route(path);
  if (!match) return http::to_http_response(http::not_found_response());
  // The control API is exempt, as its handler receives the method within the request. The check
  // follows the match, so an unknown path is a 404 whatever the method.
  if (match->route != LiveRoute::LiveApi && request.method != "GET" && request.method != "HEAD") {
    return method_not_allowed();
  }
  if (match->route == LiveRoute::Login) {
    if (!routes.auth) return not_available_yet(request.method, path);
    return login(*routes.auth, request.client.ip, request.target,
                 http::visible_header(request.headers, "Accept").value_or(""));
  }
  const auto* handler = handler_of(routes, match->route);
  if (!handler || !*handler) return not_available_yet(request.method, path);
  return (*handler)(request, match->segment);
}

}  // namespace

// Paths are compared whole and by exact case, so "/live/stream/" is no match. The segment is set
// only for fonts and the control API and is not checked against known names: "/api/live/start"
// yields "start", and an unknown action is claimed as well.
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
  // body_limit and handle each hold this pointer, so the routes live as long as either callback
  // does. After the move they must be read through shared, not routes.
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

// The token is written as it is, so it must already be valid as a cookie value. HttpOnly hides it
// from page scripts, and SameSite=Strict keeps browsers from sending it with cross-site requests.
std::string login_cookie(std::string_view token) {
  std::string cookie(http::kTokenCookieName);
  cookie += '=';
  cookie += token;
  cookie += "; HttpOnly; SameSite=Strict; Path=/; Max-Age=";
  cookie += std::to_string(kCookieSeconds);
  return cookie;
}

// The throttle is asked before the key is compared, so while it lasts even the right key is
// refused. A link without a key gets a 400 and is not recorded as a failure. The method is not
// passed in, so a HEAD runs the same checks and counts the same as a GET.
http::HttpReply login(http::OperatorAuth& auth, std::string_view client_ip, std::string_view target,
                      std::string_view accept) {
  if (const auto status = http::check_token_throttle(auth, client_ip); status.throttled) {
    return throttled_reply(status.retry_after, accept);
  }
  const auto token = http::find_query_param(http::target_query(target), "token");
  if (!token) {
    if (!wants_page(accept)) return http::to_http_response(http::error_response(400, kLoginMissingToken));
    return login_page(400, "Inloggningslänken saknar nyckeln",
                      "Länken ska sluta med ?token= och operatörsnyckeln, så som zintrax skrev ut den. Kopiera "
                      "hela länken igen, " +
                          std::string(kTypeTheKey));
  }
  if (!http::token_matches(auth, *token)) {
    // The failure just recorded may itself start the throttle; the reply is then the 429 with its
    // waiting time, not the 401.
    if (const auto status = http::record_token_failure(auth, client_ip); status.throttled) {
      return throttled_reply(status.retry_after, accept);
    }
    return wrong_token_reply(accept);
  }
  http::clear_token_failures(auth, client_ip);
  http::HttpReply reply;
  reply.status = 302;
  return http::insert_headers(std::move(reply), {{"Location", "/control"},
                                                 {"Set-Cookie", login_cookie(auth.token)},
                                                 {"Cache-Control", "no-store"},
                                                 {"Referrer-Policy", "no-referrer"}});
}

// The header wins over the query parameter. A browser's EventSource sends Last-Event-ID by itself
// when it reconnects, but a page cannot set headers on it, so a new connection can name its
// position only in the query.
std::optional<std::uint64_t> read_resume_id(const http::HeaderList& headers, std::string_view query) {
  std::string text;
  bool found = false;
  for (const auto& [name, value] : headers) {
    // A header whose value is not visible ASCII is passed over, and the query may still count. A
    // visible value that is no number ends the search all the same: "abc" gives no id even if the
    // query holds 42.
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

// Marks a route that is known but has nothing behind it, as against the 404 for an unknown path.
// serve passes the path without its query, so a key in a login link does not show up in the
// message.
http::HttpReply not_available_yet(std::string_view method, std::string_view path) {
  std::string message = "anropet «";
  message += method;
  message += ' ';
  message += path;
  message += "» är inte tillgängligt ännu";
  return http::to_http_response(http::error_response(501, message));
}

}  // namespace zx::captions
