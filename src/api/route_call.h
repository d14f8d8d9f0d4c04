#pragma once
// What a route's action is given and what it is: the one thing the handlers know of the route
// table (route_table.h), which names them.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/context.h"
#include "api/request_support.h"
#include "http/api_response.h"

namespace zx::api {

// What an action is given. `upload` is set for the upload rows (the dispatcher reads it first
// and answers its failure itself).
struct RouteCall {
  const SharedPresenter& presenter;
  const BroadcastContext& context;
  std::string_view method;  // upper-cased
  std::string_view path;
  std::string_view query;
  std::string body;
  const std::optional<std::string>& x_filename;
  const std::optional<std::string>& host;
  const std::optional<std::filesystem::path>& ui_dir;
  std::optional<Upload> upload;
  // A large body the server kept on disk (`body` is then empty); see Route::takes_spooled_body.
  std::shared_ptr<http::SpooledBody> spooled = nullptr;
  // True once the client has left (see http::ApiRequest::client_gone); unset: never.
  std::function<bool()> client_gone{};
};

using RouteAction = http::ApiResponse (*)(RouteCall& call);
// A row's check of its query (the text after "?"): the refusal, or none when the query will do.
using QueryCheck = std::optional<http::ApiResponse> (*)(std::string_view query);
// The answer of a row that may be given on the server's I/O thread: it must never wait (no lock
// but a tried one, no database, no child process, no network). None sends the request on to
// the row's action on a blocking thread.
using QuickAction = std::optional<http::ApiResponse> (*)(RouteCall& call);

}  // namespace zx::api
