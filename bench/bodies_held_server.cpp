// A server for bench/bodies-held: the real HTTP server and gateway with the program's body rule
// (the route table's limits) and a dispatcher that answers every whole request with a small JSON
// body. With "unbounded" the bodies of all requests together have no budget (each is bounded by
// its row alone), to compare with the server as the program runs it.
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "api/route_table.h"
#include "core/platform.h"
#include "http/server.h"

using namespace zx::http;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "användning: %s ADRESS:PORT [unbounded]\n", argv[0]);
    return 2;
  }
  zx::platform::raise_descriptor_limit();
  HttpServerConfig config;
  config.address = argv[1];
  if (argc > 2 && std::strcmp(argv[2], "unbounded") == 0) {
    config.bodies_in_memory = std::numeric_limits<std::uint64_t>::max() / 2;
  }
  config.body_rule = [](std::string_view method, std::string_view target) {
    return zx::api::body_rule_for(method, target);
  };
  config.dispatcher = [](ApiRequest) {
    return ApiResponse{200, kJsonContentType, R"({"ok":true})", std::nullopt, std::nullopt};
  };
  auto handle_slot = std::make_shared<std::optional<HttpServerHandle>>();
  Router held;  // GET /bench/bodies: the bytes of bodies the server holds in memory
  held.claims = [](std::string_view path) { return path == "/bench/bodies"; };
  held.handle = [handle_slot](RouteRequest) {
    HttpReply reply;
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    if (*handle_slot) reply.body = std::to_string((*handle_slot)->bodies_in_memory()) + "\n";
    return reply;
  };
  config.routers.push_back(held);
  auto server = start_http_server(std::move(config));
  if (!server) {
    std::fprintf(stderr, "fel: %s\n", server.error().c_str());
    return 1;
  }
  *handle_slot = *server;
  std::printf("lyssnar på port %u\n", static_cast<unsigned>(server->ports().front()));
  std::fflush(stdout);
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}
