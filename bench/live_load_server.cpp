// The live side's request road under load, for bench/live-load: the real server, gateway,
// dispatcher and state view over a busy service (300 slides, 20,000 library songs, a CCLI store)
// and a film of the given size in the media table as "/media/m1"; with a third argument, that many
// whole bibles of 31,680 verses (for bench/library-load); with a fourth, a library of that many songs
// instead of 20,000 (for bench/search-beside-live); the caption streams ("/live/stream") beside it. Stands in for
// `zintrax live` until that starts the same pieces.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "api/dispatcher.h"
#include "api/load_scenario.h"
#include "captions/caption_routes.h"
#include "captions/live_router.h"
#include "captions/live_stream.h"
#include "translation/event_bus.h"

using namespace zx;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "användning: %s ADRESS:PORT [FILMSTORLEK I BYTE] [BIBLAR] [SÅNGER]\n", argv[0]);
    return 2;
  }
  const std::uint64_t film_size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  const std::size_t bibles = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
  const std::size_t songs = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 20'000;
  auto scenario = api::make_load_scenario(300, songs, bibles);
  if (!scenario) {
    std::fprintf(stderr, "fel: kunde inte bygga gudstjänsten\n");
    return 1;
  }
  if (film_size > 0) {
    const auto film = scenario->dir.path() / "film.mp4";
    std::ofstream out(film, std::ios::binary);
    std::string block(1 << 20, 'f');
    for (std::uint64_t written = 0; written < film_size; written += block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), film_size - written)));
    }
    out.close();
    scenario->presenter.lock()->media["m1"] = presenter::MediaFile{"video/mp4", film, "film.mp4", std::nullopt};
  }
  auto state = std::make_shared<api::ServerState>(api::ServerState{scenario->presenter, std::nullopt, scenario->context});
  http::HttpServerConfig config;
  config.address = argv[1];
  api::attach_to_server(config, state);
  // The caption streams beside the gateway, as the live start-up mounts them (bench/hall-one-address
  // opens hundreds of them at once).
  captions::LiveRoutes routes;
  captions::plug_caption_routes(routes, std::make_shared<translation::EventBus>(), std::make_shared<captions::CaptionStreams>());
  config.routers.push_back(captions::live_router(std::move(routes)));
  auto server = http::start_http_server(std::move(config));
  if (!server) {
    std::fprintf(stderr, "fel: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("lyssnar på port %u\n", static_cast<unsigned>(server->ports().front()));
  std::fflush(stdout);
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}
