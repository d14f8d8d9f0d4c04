#pragma once
// For tests, benchmarks and the bench/ tools: the whole server over a ServerState on 127.0.0.1 at
// a free port, its after-start failures kept off standard error.
//
//   auto server = start_loopback_server(state);
//   http::testing::RawClient client(server->ports().front());
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/dispatcher.h"
#include "core/result.h"
#include "http/server.h"

namespace zx::api {

// `auth` none: a fresh random token that is not required. `accepts_host_name`, when given, adds
// host names to this machine's own (for tests of what a page makes of its Host header).
// `spool_dir`, when given, is where large bodies wait, as the program's data folder.
inline Result<http::HttpServerHandle, std::string> start_loopback_server(
    std::shared_ptr<const ServerState> state, std::shared_ptr<http::OperatorAuth> auth = nullptr,
    std::function<bool(std::string_view)> accepts_host_name = {},
    std::optional<std::filesystem::path> spool_dir = std::nullopt) {
  http::HttpServerConfig config;
  config.address = "127.0.0.1:0";
  config.report = [](std::string_view) {};
  config.auth = std::move(auth);
  attach_to_server(config, std::move(state));
  if (accepts_host_name) config.accepts_host_name = std::move(accepts_host_name);
  config.spool_dir = std::move(spool_dir);
  return http::start_http_server(std::move(config));
}

}  // namespace zx::api
