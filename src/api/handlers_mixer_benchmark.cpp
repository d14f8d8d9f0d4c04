// GET "/api/mixer" (32 channels and the gain panel) through the whole server on loopback while a
// console peer sends 50 meter replies a second to the live mixer client. Reports the p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "api/loopback_server.h"
#include "bibles/module.h"
#include "http/server.h"
#include "http/testing/test_client.h"
#include "mixer/mixer_control.h"
#include "mixer/testing/x32_peer.h"
#include "presenter/presenter.h"
#include "songs/ccli.h"
#include "songs/library.h"

namespace zx::api {
namespace {

void BM_MixerStatusOverHttpWhileMetersArrive(benchmark::State& run) {
  mixer::testing::X32Peer peer;  // meters every 20 ms once subscribed
  auto context = build_http_state(std::nullopt, {}, StoragePaths{}, std::nullopt);
  context = with_mixer(std::move(context), mixer::start_mixer(peer.address()));
  mixer::set_mixer_names(*context.mixer, mixer::MixerNames{{}, 32});
  auto state = std::make_shared<ServerState>(
      ServerState{SharedPresenter(presenter::new_presenter("Högmässa")), std::nullopt, context});
  auto server = start_loopback_server(state);
  if (!server) {
    run.SkipWithError(server.error().c_str());
    return;
  }
  // Until the console has answered and its meters flow.
  peer.wait_until([&](const auto&) { return peer.meters_sent() > 0; }, std::chrono::seconds(10));

  http::testing::RawClient client(server->ports().front());
  const auto request = http::testing::raw_request("GET", "/api/mixer");
  std::vector<double> micros;
  const auto meters_before = peer.meters_sent();
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : run) {
    const auto t0 = std::chrono::steady_clock::now();
    client.send(request);
    auto reply = client.read_reply();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!reply || reply->status != 200) {
      run.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(reply->body.data());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    run.counters["p50_us"] = micros[micros.size() / 2];
    run.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    run.counters["meters_per_s"] = static_cast<double>(peer.meters_sent() - meters_before) / seconds;
  }
  server->stop();
  mixer::stop_x32_thread(*context.mixer);
}
BENCHMARK(BM_MixerStatusOverHttpWhileMetersArrive)->UseRealTime();

}  // namespace
}  // namespace zx::api
