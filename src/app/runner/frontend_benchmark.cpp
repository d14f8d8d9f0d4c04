// The operator's front-end in headless Chromium against the real live program on loopback:
//   - first complete paint: from the start of the navigation to "/" until the areas are built and
//     the live state from "/api/state" is drawn (the page's "zx-ready" mark, one animation frame
//     after the drawing), with the CPU at full speed and throttled 4x as on a phone;
//   - a slide change made elsewhere (POST /api/next from this process) until the front-end shows
//     the new words, against the 400 ms poll.
// Each iteration's time is the page's own measurement (manual time). Figures worth reading need
// more iterations than the smoke run's one: --benchmark_min_time=5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <exception>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/testing/chromium.h"
#include "core/testing/live_process.h"
#include "core/testing/temp_data_dir.h"
#include "http/testing/test_client.h"

namespace {

using nlohmann::json;
using zx::testing::Chromium;

constexpr int kSlides = 150;

struct Setup {
  zx::testing::TempDataDir dir;
  std::unique_ptr<zx::testing::LiveProcess> live;
  std::unique_ptr<Chromium> browser;
  std::uint16_t port = 0;

  Setup() {
    browser = Chromium::start();
    if (!browser) return;
    json slides = json::array();
    for (int i = 1; i <= kSlides; ++i) {
      slides.push_back({{"kind", "custom"}, {"title", "Ord"}, {"body", {"ord " + std::to_string(i), "en rad till"}}});
    }
    const json service = {{"format", "zintrax.service.v1"},
                          {"title", "Söndag"},
                          {"items", {{{"id", "c1"}, {"plugin", "custom"}, {"title", "Ord"}, {"notes", nullptr}, {"slides", slides}}}}};
    const auto file = dir.write("gudstjanst.json", service.dump());
    zx::testing::LiveProcessOptions options;
    options.env = {{"HOME", dir.path().string()}, {"PATH", "/usr/bin:/bin"}};
    options.cwd = dir.path();
    try {
      live = zx::testing::start_zintrax_live(
          {"live", "--port", "0", "--bind", "127.0.0.1", "--data", (dir.path() / "data").string(), file.string()}, options);
    } catch (const std::exception&) {
      browser.reset();  // no built program to start (ZX_BUILD_DIR unset)
      return;
    }
    if (!live->wait_until_serving()) {
      browser.reset();
      return;
    }
    port = *live->port();
  }
  ~Setup() {
    if (live) live->stop();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

Setup& setup() {
  static Setup s;
  return s;
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void BM_FrontEndFirstPaint(benchmark::State& state) {
  auto& s = setup();
  if (!s.browser) return state.SkipWithError("chromium or the program is not available");
  const int throttle = static_cast<int>(state.range(0));
  const auto tab = s.browser->open("about:blank");
  // The tab in front, as the operator's is: a background tab gets its animation frames late.
  s.browser->command(tab, "Page.bringToFront");
  s.browser->command(tab, "Emulation.setCPUThrottlingRate", json{{"rate", throttle}}.dump());
  std::vector<double> times, page_ms, files_ms, state_ms, start_ms, built_ms, drawn_ms;
  int n = 0;
  for (auto _ : state) {
    if (!s.browser->navigate(tab, s.url("/?run=" + std::to_string(++n)))) return state.SkipWithError("navigation failed");
    const std::string mark = "performance.getEntriesByName('zx-ready').length > 0";
    if (!s.browser->wait_for(tab, mark)) return state.SkipWithError("the front-end never drew the live state");
    const auto ms = json::parse(s.browser->evaluate(tab, "performance.getEntriesByName('zx-ready')[0].startTime"), nullptr, false);
    if (!ms.is_number()) return state.SkipWithError("no mark");
    times.push_back(ms.get<double>());
    state.SetIterationTime(ms.get<double>() / 1000.0);
    // Where the time went: the page itself, the last of its files, the first state.
    const auto parts = json::parse(
        s.browser->evaluate(tab, "(() => { const r = performance.getEntriesByType('resource'); const s = r.find((e) => "
                                 "e.name.endsWith('/api/state')); return [performance.getEntriesByType('navigation')[0]"
                                 ".responseEnd, Math.max(...r.filter((e) => e.name.includes('/assets/')).map((e) => "
                                 "e.responseEnd)), s ? s.responseEnd : 0].concat(['zx-start', 'zx-built', 'zx-drawn'].map("
                                 "(m) => performance.getEntriesByName(m)[0].startTime)); })()"),
        nullptr, false);
    if (parts.is_array() && parts.size() == 6) {
      page_ms.push_back(parts[0].get<double>());
      files_ms.push_back(parts[1].get<double>());
      state_ms.push_back(parts[2].get<double>());
      start_ms.push_back(parts[3].get<double>());
      built_ms.push_back(parts[4].get<double>());
      drawn_ms.push_back(parts[5].get<double>());
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["page_ms"] = median(page_ms);
  state.counters["files_ms"] = median(files_ms);
  state.counters["state_ms"] = median(state_ms);
  state.counters["script_ms"] = median(start_ms);
  state.counters["built_ms"] = median(built_ms);
  state.counters["drawn_ms"] = median(drawn_ms);
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["max_ms"] = times.back();
}
BENCHMARK(BM_FrontEndFirstPaint)->Arg(1)->Arg(4)->ArgName("cpu_slowdown")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SlideChangeReachesFrontEnd(benchmark::State& state) {
  auto& s = setup();
  if (!s.browser) return state.SkipWithError("chromium or the program is not available");
  const auto tab = s.browser->open(s.url("/"));
  s.browser->command(tab, "Page.bringToFront");
  if (!s.browser->wait_for(tab, "document.documentElement.dataset.ready === '1'")) return state.SkipWithError("not drawn");
  s.browser->evaluate(tab, "window.__seen = []; new MutationObserver(() => window.__seen.push([Date.now(), "
                           "document.getElementById('now-lines').textContent])).observe(document.getElementById('now-lines'), "
                           "{childList: true, characterData: true, subtree: true}); true");
  std::vector<double> latencies;
  // Each run starts at the first slide (an earlier run of the benchmark left the service further on).
  int index = kSlides;
  for (auto _ : state) {
    if (++index > kSlides) {
      zx::http::testing::RawClient client(s.port);
      client.send("POST /api/goto?n=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      client.read_reply();
      index = 2;
      s.browser->wait_for(tab, "document.getElementById('now-lines').textContent.startsWith('ord 1\\n')");
    }
    s.browser->evaluate(tab, "window.__seen = []; true");
    zx::http::testing::RawClient client(s.port);
    client.send("POST /api/next HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const auto reply = client.read_reply();
    const double sent = now_ms();
    if (!reply || reply->status != 200) return state.SkipWithError("the change was refused");
    const std::string words = "ord " + std::to_string(index) + "\\n";
    if (!s.browser->wait_for(tab, "window.__seen.some((e) => e[1].startsWith('" + words + "'))")) {
      return state.SkipWithError("the change never showed");
    }
    const auto seen = json::parse(
        s.browser->evaluate(tab, "window.__seen.find((e) => e[1].startsWith('" + words + "'))[0]"), nullptr, false);
    const double latency = std::max(0.0, seen.get<double>() - sent);
    latencies.push_back(latency);
    state.SetIterationTime(latency / 1000.0);
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["p95_ms"] = latencies[static_cast<std::size_t>(0.95 * static_cast<double>(latencies.size() - 1))];
  state.counters["max_ms"] = latencies.back();
  state.counters["poll_ms"] = 400;
}
BENCHMARK(BM_SlideChangeReachesFrontEnd)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
