#pragma once
// What a route's action is given and what it is: the one thing the handlers know of the route
// table (route_table.h), which names them.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/context.h"
#include "api/request_reading.h"
#include "http/api_response.h"

namespace zx::api {

// What an action is given. A row that takes no body has an action of a RouteCall, which has
// none: what such an action cannot see it cannot read (the route table checks each row's action
// against its body).
struct RouteCall {
  const SharedPresenter& presenter;
  const BroadcastContext& context;
  std::string_view method;  // upper-cased
  std::string_view path;
  std::string_view query;
  const std::optional<std::string>& x_filename;
  const std::optional<std::string>& host;
  const std::optional<std::filesystem::path>& ui_dir;
  // True once the client has left (see http::ApiRequest::client_gone); unset: never.
  std::function<bool()> client_gone{};
};

// What the action of a row with a body is given: the call and the body. `upload` is set for the
// upload rows (the dispatcher reads it first and answers its failure itself).
struct BodyCall : RouteCall {
  BodyCall(RouteCall call, std::string b, std::shared_ptr<http::SpooledBody> s)
      : RouteCall(std::move(call)), body(std::move(b)), spooled(std::move(s)) {}

  std::string body;
  std::optional<Upload> upload;
  // A large body the server kept on disk (`body` is then empty); see Route::takes_spooled_body.
  std::shared_ptr<http::SpooledBody> spooled = nullptr;
};

using RouteAction = http::ApiResponse (*)(RouteCall& call);
using BodyAction = http::ApiResponse (*)(BodyCall& call);
// A row's check of its query (the text after "?"): the refusal, or none when the query will do.
using QueryCheck = std::optional<http::ApiResponse> (*)(std::string_view query);
// The answer of a row that may be given on the server's I/O thread: it must never wait (no lock
// but a tried one, no database, no child process, no network). None sends the request on to
// the row's action on a blocking thread.
using QuickAction = std::optional<http::ApiResponse> (*)(RouteCall& call);
// Whether a request its quick action could not answer yet waits for that answer, being made
// elsewhere; `wake` is called when it may be there (Route::held_poll).
using HeldPollAction = bool (*)(const BroadcastContext& context, std::function<void()> wake);

}  // namespace zx::api
