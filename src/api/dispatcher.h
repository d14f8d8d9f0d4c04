#pragma once
// The request dispatcher: every request that passes the gateway ends in one synchronous call of
// handle_request on a blocking thread of the server, which matches method and path against the
// route table, runs the route and returns one reply. It keeps no state between requests.
//
// The live start-up hands the server what it needs in one step:
//
//   auto state = std::make_shared<ServerState>(ServerState{presenter, find_ui_dir(env), context});
//   http::HttpServerConfig config;  config.address = ...;  config.auth = ...;
//   attach_to_server(config, state);  // dispatcher, media hook, state-changing GETs, body rule
//   auto server = http::start_http_server(std::move(config));
#include <functional>
#include <memory>
#include <optional>

#include "api/context.h"
#include "http/api_request.h"
#include "http/server.h"

namespace zx::api {

// The method is compared upper-cased (ASCII); the path byte for byte, never decoded. OPTIONS on
// any path: 200 with an empty body. GET: "/live/" names, the route rows (exact paths and song
// ids), "/subtitle/", "/media/", then a front-end file. POST: the rows. PUT: a song id. Anything
// else, and a path nothing takes: 404 "not found".
http::ApiResponse handle_request(const ServerState& state, http::ApiRequest request);

// What the server answers on its I/O thread before the blocking pool, the same reply
// handle_request would give: a GET of a route row marked as answered at once (Route::quick:
// health, the start page from the front-end, the published state view, the stream status)
// when its quick answer answers, and a front-end file. Nothing here waits: no lock but a tried
// one, no database. It does not pass the store gate: none of these read what a restore swaps
// (the state view is published only as a whole, checked against the parts it was built from).
// Anything else: none, and handle_request answers on a blocking thread.
std::optional<http::ApiResponse> answer_at_once(const ServerState& state, const http::ApiRequest& request);

// Whether a request answer_at_once did not answer waits, on no thread, for the answer being made
// elsewhere (Route::held_poll): the state view a build in progress will publish. `wake` is called
// when it may be there. False: handle_request on a blocking thread, at once.
bool held_poll(const ServerState& state, const http::ApiRequest& request, std::function<void()> wake);

http::Dispatcher make_dispatcher(std::shared_ptr<const ServerState> state);
// The gateway's hook for GET "/media/..." (method exactly "GET"), served before any token check.
http::MediaHandler make_media_handler(std::shared_ptr<const ServerState> state);
// Sets the dispatcher, the answers at once, the media hook, the state-changing GETs and the body
// rule (the route table's) of a server configuration, and has the state view built as the server
// starts (`before_start`: on a thread of its own, so the start waits for nothing).
void attach_to_server(http::HttpServerConfig& config, std::shared_ptr<const ServerState> state);

}  // namespace zx::api
