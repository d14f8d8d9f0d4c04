// A small server for load measurements: the real HTTP server and gateway with a dispatcher that
// answers every request with the same small JSON body, as GET "/api/state" polling does.
// Built and started by bench/http-load.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "api/route_table.h"
#include "core/platform.h"
#include "http/server.h"

using namespace zx::http;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "användning: %s ADRESS:PORT [SVARSFIL]\n", argv[0]);
    return 2;
  }
  // Thousands of connections need descriptors beyond the usual soft limit, as in the program.
  zx::platform::raise_descriptor_limit();
  std::string body = R"({"live":{"index":3,"text":"Herren är min herde, mig skall intet fattas."},"ok":true})";
  if (argc > 2) {
    if (FILE* f = std::fopen(argv[2], "wb")) {  // the same bytes for the static comparison
      std::fwrite(body.data(), 1, body.size(), f);
      std::fclose(f);
    }
  }

  HttpServerConfig config;
  config.address = argv[1];
  // Every load client comes from the one loopback address (bench/http-load holds 1,000 idle).
  config.connections_per_loopback_address = 1'000'000;
  // The program's own body rule: the abuse runs send bodies to the API's upload paths.
  config.body_rule = [](std::string_view method, std::string_view target) {
    return zx::api::body_rule_for(method, target);
  };
  config.dispatcher = [body](ApiRequest) {
    return ApiResponse{200, kJsonContentType, body, std::nullopt, std::nullopt};
  };
  auto handle_slot = std::make_shared<std::optional<HttpServerHandle>>();
  Router pool_probe;  // GET /bench/pool: how many blocking threads exist and how many run a task
  pool_probe.claims = [](std::string_view path) { return path == "/bench/pool"; };
  pool_probe.handle = [handle_slot](RouteRequest) {
    HttpReply reply;
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    if (*handle_slot) {
      reply.body = "threads " + std::to_string((*handle_slot)->blocking_threads()) + " busy " +
                   std::to_string((*handle_slot)->busy_blocking_threads()) + "\n";
    }
    return reply;
  };
  config.routers.push_back(pool_probe);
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
