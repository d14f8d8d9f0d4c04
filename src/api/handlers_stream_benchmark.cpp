// The stream routes under the load of a church's screens, through the real server on loopback:
// 30 clients poll GET /api/stream/status every 400 ms (phones' tally lamps, room TVs and the
// operator) and the reply time of each poll is kept (p50, p99, max in microseconds); 20 TVs fetch
// /live/preview.bmp each second while the program picture changes eight times a second, and the
// counters show how many previews, pictures and BMP encodes that was (at most one encode per
// picture however many TVs ask). ZX_BENCH_SECONDS sets the measured length (default 2, so that
// ctest's brief run stays short); the first poll period comes before it and is not counted (the
// connections, the server's threads and the first picture's BMP are made then). 30 clients make
// 75 polls a second, so a p99 that is not just the second-slowest poll needs some 15 seconds:
//   ZX_BENCH_SECONDS=30 build/src/api/zx_api_benchmark --benchmark_filter=StatusPolls30ClientsAnd20Tvs
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "api/context.h"
#include "api/loopback_server.h"
#include "bibles/module.h"
#include "http/testing/test_client.h"
#include "presenter/presenter.h"
#include "songs/ccli.h"
#include "songs/library.h"
#include "video/camera_frames.h"

namespace zx::api {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollPeriod{400};

double bench_seconds() {
  const char* text = std::getenv("ZX_BENCH_SECONDS");
  return text ? std::max(0.5, std::atof(text)) : 2.0;
}

struct Server {
  BroadcastContext context = build_http_state(std::nullopt, {}, StoragePaths{}, std::nullopt);
  std::shared_ptr<ServerState> state =
      std::make_shared<ServerState>(ServerState{SharedPresenter(presenter::new_presenter("Gudstjänst")), std::nullopt, context});
  std::optional<http::HttpServerHandle> handle;
  std::uint16_t port = 0;
  Server() {
    if (auto started = start_loopback_server(state)) {
      handle = *started;
      port = handle->ports().front();
    }
  }
  ~Server() {
    if (handle) handle->stop();
  }
};

std::uint64_t preview_encodings(const video::StreamHub& hub) {
  std::lock_guard lock(hub.preview->mutex);
  return hub.preview->encodings;
}

void BM_StatusPolls30ClientsAnd20Tvs(benchmark::State& state) {
  Server server;
  if (!server.handle) {
    state.SkipWithError("no server");
    return;
  }
  for (auto _ : state) {
    const auto measured_from = Clock::now() + kPollPeriod;
    const auto end = measured_from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bench_seconds()));
    std::mutex mutex;
    std::vector<double> micros;
    std::atomic<std::size_t> previews{0};
    // The first program picture is there before the TVs ask (a black square would end their loop).
    video::store_program_picture(*server.context.stream, std::vector<std::uint8_t>(video::kProgramFrameBytes, 9));
    const auto encodings_before = preview_encodings(*server.context.stream);
    std::vector<std::thread> threads;
    for (int i = 0; i < 30; ++i) {
      threads.emplace_back([&, i] {
        http::testing::RawClient client(server.port);
        std::this_thread::sleep_for(std::chrono::milliseconds(13 * i));  // spread over the period
        std::vector<double> mine;
        while (Clock::now() < end) {
          const auto start = Clock::now();
          client.send(http::testing::raw_request("GET", "/api/stream/status"));
          auto reply = client.read_reply();
          if (!reply || reply->status != 200) break;
          if (start >= measured_from) mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
          std::this_thread::sleep_until(start + kPollPeriod);
        }
        std::lock_guard lock(mutex);
        micros.insert(micros.end(), mine.begin(), mine.end());
      });
    }
    for (int i = 0; i < 20; ++i) {
      threads.emplace_back([&] {
        http::testing::RawClient client(server.port);
        while (Clock::now() < end) {
          const auto start = Clock::now();
          client.send(http::testing::raw_request("GET", "/live/preview.bmp?t=1"));
          auto reply = client.read_reply();
          if (!reply || reply->body.size() != 3686454) break;
          previews.fetch_add(1);
          std::this_thread::sleep_until(start + std::chrono::seconds(1));
        }
      });
    }
    std::size_t pictures = 0;
    while (Clock::now() < end) {  // the compositor's program pictures, 8 a second
      video::store_program_picture(*server.context.stream, std::vector<std::uint8_t>(video::kProgramFrameBytes, 9));
      ++pictures;
      std::this_thread::sleep_for(std::chrono::milliseconds(125));
    }
    for (auto& t : threads) t.join();
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
      state.counters["polls"] = static_cast<double>(micros.size());
      state.counters["p50_us"] = micros[micros.size() / 2];
      state.counters["p99_us"] = micros[micros.size() * 99 / 100];
      state.counters["max_us"] = micros.back();
    }
    state.counters["previews"] = static_cast<double>(previews.load());
    state.counters["pictures"] = static_cast<double>(pictures);
    state.counters["encodes"] = static_cast<double>(preview_encodings(*server.context.stream) - encodings_before);
  }
}
BENCHMARK(BM_StatusPolls30ClientsAnd20Tvs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zx::api
