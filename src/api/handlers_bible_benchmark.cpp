// Bible passages and searches as the operator meets them: a passage made live through the real
// server on loopback with three whole bibles side by side (request, presenter, reply; p50 and p99
// in microseconds), and the free-text search for a word that most verses hold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "api/dispatcher.h"
#include "api/handlers_bible.h"
#include "api/load_scenario.h"
#include "http/testing/test_client.h"

namespace zx::api {
namespace {

using Clock = std::chrono::steady_clock;

LoadScenario& bible_scenario() {
  static auto made = make_load_scenario(300, 2'000, 3);
  return *made;
}

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
}

std::string request(std::string_view method, std::string_view target) {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
}

// POST "/api/bible" with three bibles chosen, then POST "/api/remove" outside the measurement,
// so the running order keeps its size.
void BM_PassageLiveOverLoopback(benchmark::State& state) {
  auto& s = bible_scenario();
  s.context.bible_selection.replace({"bibel-1", "bibel-2", "bibel-3"});
  auto shared = std::make_shared<ServerState>(ServerState{s.presenter, std::nullopt, s.context});
  http::HttpServerConfig config;
  config.address = "127.0.0.1:0";
  config.report = [](std::string_view) {};
  attach_to_server(config, shared);
  auto server = http::start_http_server(std::move(config));
  if (!server) {
    state.SkipWithError("no server");
    return;
  }
  http::testing::RawClient client(server->ports().front());
  const auto live = request("POST", "/api/bible?ref=Joh+3%3A16-18");
  const auto remove = request("POST", "/api/remove");
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    client.send(live);
    auto reply = client.read_reply();
    const auto end = Clock::now();
    if (!reply || reply->status != 200) {
      state.SkipWithError("passage refused");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    state.PauseTiming();
    client.send(remove);
    benchmark::DoNotOptimize(client.read_reply());
    state.ResumeTiming();
  }
  report_percentiles(state, micros);
  server->stop();
}
BENCHMARK(BM_PassageLiveOverLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The handler alone: "och" is in every verse, so 51 are found at once; "herren ord" is in one
// verse in seven and the scan goes further.
void BM_BibleTextSearch(benchmark::State& state, std::string query) {
  auto& s = bible_scenario();
  s.context.bible_selection.replace({"bibel-1", "bibel-2", "bibel-3"});
  for (auto _ : state) benchmark::DoNotOptimize(handle_bible_search(s.context, query));
}
BENCHMARK_CAPTURE(BM_BibleTextSearch, och, std::string("q=och"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BibleTextSearch, herren_ord, std::string("q=herren+ord"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BibleTextSearch, rare_word, std::string("q=ord31679"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BibleTextSearch, three_chapters, std::string("q=Joh+3-5"))->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zx::api
