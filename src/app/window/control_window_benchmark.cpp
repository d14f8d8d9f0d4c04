// The control window's speed goals, measured on the real live side offscreen:
// - "Ta nästa" until the service tab with 500 slides is redrawn (p99 reported);
// - a library refresh whose search answers 5,000 songs;
// - the largest gap of a 1 ms timer while "Översätt slides" waits 5 s on a slow peer;
// - the same while "Konfigurera OBS" waits on a peer that never answers (goal: at most 16 ms);
// - "Ta nästa" after a walk through every tab against a server that answers each request in
//   300 ms: how long until the server has the step, and how many requests reached the server after
//   the press and before it (goal: none, the step waits only for the one already on its way).
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/window/commands.h"
#include "app/window/control_frame.h"
#include "app/window/control_ids.h"
#include "app/window/control_table.h"
#include "app/window/offscreen_application.h"
#include "app/window/tab_refresh.h"
#include "core/testing/http_client_peer.h"
#include "core/testing/live_process.h"
#include "core/testing/temp_data_dir.h"

namespace zx::window {
namespace {

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Every request runs in the background: waits until the window has shown what each one answered.
void settle(ControlWindow& window) {
  while (window.state().request_running() || !window.state().reads_on_way.empty()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
}

void BM_NextSlideRedrawn500(benchmark::State& state) {
  offscreen_application();
  zx::testing::TempDataDir home;
  const auto service = home.path() / "lang.json";
  {
    nlohmann::json slides = nlohmann::json::array();
    for (int i = 0; i < 500; ++i) {
      slides.push_back({{"kind", "custom"}, {"title", "Rad"}, {"body", {"rad " + std::to_string(i)}}});
    }
    nlohmann::json doc{{"format", "zintrax.service.v1"},
                       {"title", "Lång"},
                       {"items", {{{"id", "c1"}, {"plugin", "custom"}, {"title", "Rad"}, {"notes", nullptr},
                                   {"slides", slides}}}}};
    std::ofstream(service) << doc.dump();
  }
  zx::testing::LiveProcessOptions options;
  options.env = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
  options.cwd = home.path();
  auto live = zx::testing::start_zintrax_live({"live", "--port", "0", "--bind", "127.0.0.1", service.string()}, options);
  if (!live->wait_until_serving()) {
    state.SkipWithError("the live side did not start");
    return;
  }
  ControlEndpoint api;
  api.port = *live->port();
  ControlWindow window(api);
  window.show();
  QCoreApplication::processEvents();
  std::vector<double> ms;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    on_command(window.state(), 11);
    settle(window);
    window.repaint();
    ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    if (ms.size() % 400 == 0) (void)control_json(api, "POST", "/api/goto?n=1", "{}");
  }
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["max_ms"] = percentile(ms, 1.0);
  live->stop();
}
BENCHMARK(BM_NextSlideRedrawn500)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_LibraryRefresh5000(benchmark::State& state) {
  offscreen_application();
  nlohmann::json hits = nlohmann::json::array();
  for (int i = 1; i <= 5000; ++i) {
    hits.push_back({{"id", i}, {"title", "Sång nummer " + std::to_string(i)}, {"authors", "Okänd"}});
  }
  const std::string search = zx::testing::http_reply(200, "OK", nlohmann::json{{"hits", hits}}.dump());
  const std::string library = zx::testing::http_reply(200, "OK", R"({"song_count":5000,"library_path":"x"})");
  zx::testing::LoopbackHttpPeer peer([&](const zx::testing::RecordedRequest& request) -> std::optional<std::string> {
    return request.target.starts_with("/api/library/search") ? search : library;
  });
  ControlEndpoint api;
  api.port = peer.port();
  ControlWindow window(api);
  window.state().current_tab = 1;
  std::vector<double> ms;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    refresh_library_tab(window.state());
    settle(window);
    ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  state.counters["max_ms"] = percentile(ms, 1.0);
}
BENCHMARK(BM_LibraryRefresh5000)->Unit(benchmark::kMillisecond)->Iterations(10);

// The gaps between the ticks of a 1 ms timer on the window's thread while it runs: how long the
// event loop was held at a time.
class LoopGaps {
 public:
  LoopGaps() {
    tick_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      gaps_.push_back(static_cast<double>(since_.nsecsElapsed()) / 1e6);
      since_.restart();
    });
    tick_.start(1);
    since_.start();
  }
  ~LoopGaps() { tick_.stop(); }
  LoopGaps(const LoopGaps&) = delete;
  LoopGaps& operator=(const LoopGaps&) = delete;
  const std::vector<double>& gaps() const { return gaps_; }

 private:
  QElapsedTimer since_;
  QTimer tick_;
  std::vector<double> gaps_;
};

// The largest gap and the number over 16 ms (a frame at 60 Hz). On a busy machine the scheduler's
// own pauses show here; the window runs nothing but the timer during the waits measured.
void report_gaps(benchmark::State& state, const std::vector<double>& gaps) {
  state.counters["largest_gap_ms"] = percentile(gaps, 1.0);
  state.counters["p999_gap_ms"] = percentile(gaps, 0.999);
  state.counters["gaps_over_16ms"] = static_cast<double>(std::count_if(gaps.begin(), gaps.end(), [](double gap) { return gap > 16; }));
}

// The operator is on "Översättning" and clicks "Översätt slides"; the peer answers that request
// after 5 s and every other one at once. Measured from the click until the result is shown, with
// the window already painted and the event loop waiting as the program's own loop does (a loop
// that spins would be preempted by the machine's other work and measure that instead).
void BM_EventLoopWhileTranslating(benchmark::State& state) {
  offscreen_application();
  zx::testing::LoopbackHttpPeer peer([](const zx::testing::RecordedRequest& request) -> std::optional<std::string> {
    if (request.target == "/api/translate/slides") {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      return zx::testing::http_reply(200, "OK", R"({"slides":1,"source":"sv","target":"fa"})");
    }
    return zx::testing::http_reply(200, "OK", R"({"endpoint":"http://t","api_key_set":true})");
  });
  ControlEndpoint api;
  api.port = peer.port();
  ControlWindow window(api);
  window.show();
  select_row(window.state(), 1, 8);
  QAbstractButton* translate = nullptr;
  for (const auto& control : window.state().controls) {
    if (control.id == 180 && control.kind == ControlKind::Button) translate = qobject_cast<QAbstractButton*>(control.widget);
  }
  if (!translate) {
    state.SkipWithError("no button 180");
    return;
  }
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  double click_ms = 0;
  std::vector<double> gaps;
  for (auto _ : state) {
    LoopGaps meter;
    QElapsedTimer click;
    click.start();
    translate->click();
    click_ms = std::max(click_ms, static_cast<double>(click.nsecsElapsed()) / 1e6);
    while (window.state().request_running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The result's own repaint counts too.
    QCoreApplication::processEvents();
    gaps.insert(gaps.end(), meter.gaps().begin(), meter.gaps().end());
  }
  report_gaps(state, gaps);
  state.counters["click_ms"] = click_ms;
}
BENCHMARK(BM_EventLoopWhileTranslating)->Unit(benchmark::kMillisecond)->Iterations(1);

// The operator is on "OBS" and clicks "Konfigurera OBS"; the peer never answers it. Measured for
// three seconds from the click, with the request still pending at the end (it is given up when
// the peer goes away). Argument 0 is the baseline: the same three seconds without the click, so
// that the machine's own pauses can be told from the window's.
void BM_EventLoopWhileAPeerIsSilent(benchmark::State& state) {
  offscreen_application();
  zx::testing::LoopbackHttpPeer peer([](const zx::testing::RecordedRequest& request) -> std::optional<std::string> {
    if (request.target == "/api/obs/configure") return std::nullopt;
    return zx::testing::http_reply(200, "OK", R"({"mode":"live","connected":false,"scene":"","hint":""})");
  });
  ControlEndpoint api;
  api.port = peer.port();
  ControlWindow window(api);
  window.show();
  select_row(window.state(), 1, 6);
  auto* configure = qobject_cast<QAbstractButton*>(window.control(152));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  double click_ms = 0;
  std::vector<double> gaps;
  bool pending_throughout = true;
  for (auto _ : state) {
    LoopGaps meter;
    QElapsedTimer click;
    click.start();
    if (state.range(0) != 0) configure->click();
    click_ms = std::max(click_ms, static_cast<double>(click.nsecsElapsed()) / 1e6);
    // The loop waits as the program's own does.
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    pending_throughout = pending_throughout && window.state().request_running() == (state.range(0) != 0);
    gaps.insert(gaps.end(), meter.gaps().begin(), meter.gaps().end());
  }
  report_gaps(state, gaps);
  state.counters["click_ms"] = click_ms;
  state.counters["pending_throughout"] = pending_throughout ? 1 : 0;
}
BENCHMARK(BM_EventLoopWhileAPeerIsSilent)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1);

void BM_SlideKeyAfterATabWalkOnASlowServer(benchmark::State& state) {
  offscreen_application();
  std::mutex mutex;
  std::vector<std::string> seen;
  std::optional<std::chrono::steady_clock::time_point> step_arrived;
  zx::testing::LoopbackHttpPeer server(
      [&](const zx::testing::RecordedRequest& request) -> std::optional<std::string> {
        {
          std::lock_guard lock(mutex);
          seen.push_back(request.target);
          if (request.target == "/api/next") step_arrived = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return zx::testing::http_reply(200, "OK", R"({"index":1,"total":3,"title":"Ord","song_count":1})");
      },
      true);
  ControlEndpoint api;
  api.port = server.port();
  ControlWindow window(api);
  window.show();
  settle(window);
  std::vector<double> ms;
  std::vector<double> before;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      seen.clear();
      step_arrived.reset();
    }
    for (int tab = 1; tab < kTabCount; ++tab) {
      select_row(window.state(), kTabList, tab);
      QElapsedTimer pause;
      pause.start();
      while (pause.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    select_row(window.state(), kTabList, kServiceTab);
    const auto pressed = std::chrono::steady_clock::now();
    std::size_t at_press = 0;
    {
      std::lock_guard lock(mutex);
      at_press = seen.size();
    }
    on_command(window.state(), kNextButton);
    while (true) {
      {
        std::lock_guard lock(mutex);
        if (step_arrived) {
          ms.push_back(std::chrono::duration<double, std::milli>(*step_arrived - pressed).count());
          // The requests that reached the server after the press and before the step.
          const auto step = std::find(seen.begin(), seen.end(), "/api/next") - seen.begin();
          before.push_back(static_cast<double>(step) - static_cast<double>(at_press));
          break;
        }
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    settle(window);
  }
  state.counters["step_ms_max"] = percentile(ms, 1.0);
  state.counters["requests_before_step_max"] = percentile(before, 1.0);
}
BENCHMARK(BM_SlideKeyAfterATabWalkOnASlowServer)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zx::window
