#pragma once
// For tests: the real server on 127.0.0.1 (an ephemeral port unless one is given, e.g. to start it
// again where a page was connected), serving only the caption routes of the live router (every
// other request is a 404).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "captions/caption_routes.h"
#include "core/result.h"
#include "http/server.h"

namespace zx::captions::testing {

inline Result<http::HttpServerHandle, std::string> start_caption_server(std::shared_ptr<zx::translation::EventBus> bus,
                                                                        std::shared_ptr<CaptionStreams> streams,
                                                                        std::uint16_t port = 0) {
  http::HttpServerConfig config;
  config.address = "127.0.0.1:" + std::to_string(port);
  config.report = [](std::string_view) {};
  config.dispatcher = [](http::ApiRequest) { return http::not_found_response(); };
  LiveRoutes routes;
  plug_caption_routes(routes, std::move(bus), std::move(streams));
  config.routers.push_back(live_router(std::move(routes)));
  return http::start_http_server(std::move(config));
}

}  // namespace zx::captions::testing
