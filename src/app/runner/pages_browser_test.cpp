// The projector, overlay, lower-third and stage pages in headless Chromium against the real live
// program: what a viewer sees is read from the rendered page (text, computed styles, the media
// element), never from pixels. One screenshot per page kind is written for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "broadcast/http/test_client.h"
#include "broadcast/presenter/test_media.h"
#include "core/testing/chromium.h"
#include "core/testing/live_process.h"
#include "core/testing/run_program.h"
#include "core/testing/temp_data_dir.h"

namespace zx::app::runner {
namespace {

namespace fs = std::filesystem;
using broadcast::http::testing::RawClient;
using nlohmann::json;
using zx::testing::Chromium;
using zx::testing::LiveProcess;
using zx::testing::TempDataDir;

constexpr int kChanges = 50;

// Where the screenshots go: beside the build's test files, else the temporary folder.
fs::path artifact_dir() {
  const char* build = std::getenv("ZX_BUILD_DIR");
  fs::path dir = build ? fs::path(build) / "test-artifacts" / "pages" : fs::temp_directory_path() / "zintrax-pages";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::string js_text(std::string_view text) { return json(std::string(text)).dump(); }

class PagesInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = Chromium::start();
    if (!browser_) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
    json slides = json::array();
    for (int i = 1; i <= kChanges + 5; ++i) {
      slides.push_back({{"kind", "custom"}, {"title", "Ord"}, {"body", {"ord " + std::to_string(i)}}});
    }
    // The last slide carries chords for the stage.
    slides.push_back({{"kind", "custom"}, {"title", "Amazing grace"}, {"body", {"[G]Amazing [D]grace"}}});
    json service = {{"format", "zintrax.service.v1"},
                    {"title", "Söndag"},
                    {"items", {{{"id", "c1"}, {"plugin", "custom"}, {"title", "Ord"}, {"notes", nullptr}, {"slides", slides}}}}};
    const auto file = dir_.write("gudstjanst.json", service.dump());
    zx::testing::LiveProcessOptions options;
    options.env = {{"HOME", dir_.path().string()}, {"PATH", "/usr/bin:/bin"}};
    options.cwd = dir_.path();
    options.env.insert(extra_env_.begin(), extra_env_.end());
    std::vector<std::string> args = {"live", "--port", "0", "--bind", "127.0.0.1", "--data", (dir_.path() / "data").string()};
    args.insert(args.end(), extra_args_.begin(), extra_args_.end());
    args.push_back(file.string());
    live_ = zx::testing::start_zintrax_live(args, options);
    ASSERT_TRUE(live_->wait_until_serving()) << live_->err();
    port_ = *live_->port();
  }
  void TearDown() override {
    if (live_) live_->stop();
  }

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  int post(std::string_view target, std::string_view body = "", std::string_view headers = "") {
    RawClient client(port_);
    std::string text = "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) +
                       "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                       std::string(body);
    client.send(text);
    const auto reply = client.read_reply();
    return reply ? reply->status : 0;
  }

  std::string js(const std::string& session, const std::string& expression) {
    return browser_->evaluate(session, expression);
  }
  json value(const std::string& session, const std::string& expression) {
    return json::parse(js(session, expression), nullptr, false);
  }
  bool wait(const std::string& session, const std::string& condition) { return browser_->wait_for(session, condition); }

  // Counts the page's finished "/api/state" requests from its own network record.
  std::string state_polls() const {
    return "performance.getEntriesByType('resource').filter(e => e.name.endsWith('/api/state')).length";
  }
  // Waits for `n` more state polls of the page to finish.
  bool wait_polls(const std::string& session, int n) {
    const auto before = value(session, state_polls());
    if (!before.is_number()) return false;
    return wait(session, state_polls() + " >= " + std::to_string(before.get<int>() + n));
  }

  std::string open(std::string_view path) {
    auto session = browser_->open(url(path));
    // Enough room in the page's network record for every poll of a test.
    js(session, "performance.setResourceTimingBufferSize(100000)");
    return session;
  }

  // A picture of the page at `path` as a fresh browser shows it after a few seconds of its
  // scripts, for a person to look at (nothing compares its pixels).
  void screenshot(std::string_view path, const std::string& name) {
    TempDataDir profile;
    const fs::path file = artifact_dir() / (name + ".png");
    zx::testing::RunOptions options;
    options.env = {{"HOME", profile.path().string()}, {"PATH", "/usr/bin:/bin"}};
    const auto run = zx::testing::run_program(
        "/usr/bin/chromium",
        {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
         "--window-size=1280,720", "--virtual-time-budget=3000", "--user-data-dir=" + profile.path().string(),
         "--screenshot=" + file.string(), url(path)},
        options);
    std::error_code ec;
    EXPECT_GT(fs::file_size(file, ec), 0u) << name << ": " << run.err.substr(0, 2000);
  }

  std::vector<std::string> extra_args_;
  std::map<std::string, std::string> extra_env_;
  TempDataDir dir_;
  std::unique_ptr<Chromium> browser_;
  std::unique_ptr<LiveProcess> live_;
  std::uint16_t port_ = 0;
};

constexpr std::string_view kRecordChanges = R"(
  window.__changes = [];
  window.__writes = 0;
  new MutationObserver((list) => { window.__writes += list.length; })
      .observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
  new MutationObserver(() => {
    const text = document.querySelector('.content').textContent;
    if (text !== window.__shown) { window.__shown = text; window.__changes.push({t: performance.now(), text}); }
  }).observe(document.querySelector('.stage'), {subtree: true, childList: true, characterData: true});
  true)";

TEST_F(PagesInBrowser, TheProjectorShowsEachNewSlideFromItsNextPoll) {
  const auto page = open("/projector");
  ASSERT_TRUE(wait(page, "document.querySelector('.content').textContent === 'ord 1'"));
  EXPECT_EQ(value(page, "document.querySelector('.meta').textContent"), "Ord");
  ASSERT_EQ(js(page, std::string(kRecordChanges)), "true");

  std::vector<double> latencies;
  int polls_after_answer_max = 0;
  for (int i = 2; i <= kChanges + 1; ++i) {
    SCOPED_TRACE(i);
    const std::string words = "ord " + std::to_string(i);
    // The change is sent from the page, so its answer is timed on the page's clock.
    js(page, "window.__answered = 0; fetch('/api/next', {method: 'POST'}).then((r) => { window.__t0 = performance.now(); "
             "window.__answered = r.status; }); true");
    ASSERT_TRUE(wait(page, "window.__answered === 200"));
    ASSERT_TRUE(wait(page, "window.__shown === " + js_text(words)));
    const auto seen = value(page, "(() => { const c = __changes.find((c) => c.text === " + js_text(words) +
                                      "); const polls = performance.getEntriesByType('resource').filter((e) => "
                                      "e.name.endsWith('/api/state') && e.startTime >= __t0 && e.responseEnd <= c.t)"
                                      ".length; return {latency: c.t - __t0, polls}; })()");
    ASSERT_TRUE(seen.is_object()) << seen;
    latencies.push_back(seen["latency"].get<double>());
    polls_after_answer_max = std::max(polls_after_answer_max, seen["polls"].get<int>());
    // The words were never drawn twice or out of order: each change shows once.
    EXPECT_EQ(value(page, "__changes.filter((c) => c.text === " + js_text(words) + ").length"), 1);
  }
  // Nothing older came back after the last change.
  EXPECT_EQ(value(page, "__changes[__changes.length - 1].text"), "ord " + std::to_string(kChanges + 1));

  // An unchanged state writes nothing to the page. The last change's fade-in is one animation frame after its
  // words, so it is awaited first.
  ASSERT_TRUE(wait(page, "document.querySelector('.stage').style.opacity === '1'"));
  js(page, "window.__writes = 0; true");
  ASSERT_TRUE(wait_polls(page, 4));
  EXPECT_EQ(value(page, "window.__writes"), 0);

  std::sort(latencies.begin(), latencies.end());
  const double p95 = latencies[static_cast<std::size_t>(0.95 * (latencies.size() - 1))];
  std::printf("projector: POST /api/next answered → new words, %zu changes: median %.0f ms, p95 %.0f ms, max %.0f ms; "
              "at most %d state polls finished after the answer before the words changed\n",
              latencies.size(), latencies[latencies.size() / 2], p95, latencies.back(), polls_after_answer_max);
  screenshot("/projector", "projector");
}

TEST_F(PagesInBrowser, ANewSlideFadesOnTheProjectorButNeverInTheLowerThird) {
  // The projector is opened last, so it is the tab in front (animation frames run there only).
  const auto lower = open("/overlay/lower-third");
  const auto projector = open("/projector");
  for (const auto& page : {projector, lower}) {
    ASSERT_TRUE(wait(page, "document.querySelector('.content').textContent === 'ord 1'"));
    js(page, "window.__opacities = []; new MutationObserver(() => window.__opacities.push("
             "document.querySelector('.stage').style.opacity)).observe(document.querySelector('.stage'), "
             "{attributes: true, attributeFilter: ['style']}); true");
  }
  // The scripts have drawn (the server drew the first slide too), and the first drawing did not fade.
  ASSERT_TRUE(wait_polls(projector, 2));
  ASSERT_TRUE(wait_polls(lower, 2));
  EXPECT_EQ(value(projector, "document.querySelector('.stage').style.opacity"), "");
  ASSERT_EQ(post("/api/next"), 200);
  for (const auto& page : {projector, lower}) {
    ASSERT_TRUE(wait(page, "document.querySelector('.content').textContent === 'ord 2'"));
  }
  ASSERT_TRUE(wait(projector, "document.querySelector('.stage').style.opacity === '1'"))
      << js(projector, "JSON.stringify(__opacities)");
  EXPECT_EQ(value(projector, "__opacities[0]"), "0");
  EXPECT_EQ(value(projector, "getComputedStyle(document.querySelector('.stage')).transitionDuration"), "0.24s");
  EXPECT_EQ(value(lower, "__opacities.length"), 0);
  // The lower third is transparent: the program behind it shows through.
  EXPECT_EQ(value(lower, "getComputedStyle(document.body).backgroundColor"), "rgba(0, 0, 0, 0)");
  EXPECT_EQ(value(lower, "getComputedStyle(document.documentElement).backgroundColor"), "rgba(0, 0, 0, 0)");
  EXPECT_EQ(value(lower, "Boolean(document.querySelector('.bgphoto, .rule'))"), false);
  screenshot("/overlay/lower-third", "lower-third");

  const auto overlay = open("/overlay");
  ASSERT_TRUE(wait(overlay, "document.querySelector('.content').textContent === 'ord 2'"));
  EXPECT_EQ(value(overlay, "document.querySelectorAll('div.stage').length"), 1);
  screenshot("/overlay", "overlay");
}

// "/api/state" answering 500, something that is not JSON, or nothing at all: the page keeps its
// slide and takes up the next one once the server answers again.
TEST_F(PagesInBrowser, APollThatFailsKeepsTheSlide) {
  const auto page = open("/projector");
  ASSERT_TRUE(wait(page, "document.querySelector('.content').textContent === 'ord 1'"));
  // Real polls are counted while in flight: one sent before a failure was put in place may be
  // answered after the next step, and would rightly show it.
  js(page,
     "window.__fetch = window.fetch; window.__failures = 0; window.__inflight = 0; window.__answered = 0;"
     "window.__real = (u, o) => { if (!String(u).includes('/api/state')) return window.__fetch(u, o);"
     "  window.__inflight++; return window.__fetch(u, o).finally(() => { window.__inflight--; window.__answered++; }); };"
     "window.fetch = window.__real; true");
  ASSERT_TRUE(wait(page, "window.__answered >= 2"));
  for (const std::string failure : {"new Response('fel', {status: 500})", "new Response('<html>', {status: 200})",
                                    "new Response('null', {status: 200})", "Promise.reject(new TypeError('nät'))"}) {
    SCOPED_TRACE(failure);
    js(page, "window.fetch = (u, o) => String(u).includes('/api/state') ? (window.__failures++, " + failure +
                 ") : window.__real(u, o); window.__failures = 0; true");
    ASSERT_TRUE(wait(page, "window.__failures >= 1 && window.__inflight === 0"));
    ASSERT_EQ(post("/api/next"), 200);
    ASSERT_TRUE(wait(page, "window.__failures >= 3"));
    EXPECT_EQ(value(page, "document.querySelector('.content').textContent"), "ord 1");
    EXPECT_EQ(value(page, "document.querySelector('.stage').style.opacity"), "");
    ASSERT_EQ(post("/api/prev"), 200);
  }
  js(page, "window.fetch = window.__real; true");
  ASSERT_EQ(post("/api/next"), 200);
  EXPECT_TRUE(wait(page, "document.querySelector('.content').textContent === 'ord 2'"));
}

TEST_F(PagesInBrowser, AFilmFollowsTheOperatorsCommandsOnce) {
  const auto& media = broadcast::presenter::testing::test_media();
  std::ifstream in(media.webm, std::ios::binary);
  const std::string film((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(post("/api/import", film, "X-Filename: film.webm\r\n"), 200);
  const int total = kChanges + 7;
  ASSERT_EQ(post("/api/goto?n=" + std::to_string(total)), 200);

  const auto page = open("/projector");
  ASSERT_TRUE(wait(page, "document.querySelector('video') !== null"));
  const std::string video = "document.querySelector('video')";
  // The script puts its own element in place of the server's at its first poll.
  ASSERT_TRUE(wait(page, video + ".disablePictureInPicture === true"));
  // The test browser keeps its default autoplay rule (sound needs a click); a muted film may
  // start by itself, as the hall's browsers, set to allow autoplay, start any film.
  js(page, video + ".muted = true; true");
  EXPECT_TRUE(wait(page, video + ".readyState >= 1"));

  // It plays by itself.
  ASSERT_TRUE(wait(page, "(!" + video + ".paused && " + video + ".currentTime > 0) || " + video + ".ended"));
  // Pause: the film stops and stays paused over many polls.
  ASSERT_EQ(post("/api/media/control?action=pause"), 200);
  ASSERT_TRUE(wait(page, video + ".paused"));
  const double paused_at = value(page, video + ".currentTime").get<double>();
  ASSERT_TRUE(wait_polls(page, 3));
  EXPECT_EQ(value(page, video + ".paused"), true);
  EXPECT_EQ(value(page, video + ".currentTime").get<double>(), paused_at);
  // Seek +1 s acts once: the position moves by one second and stays there.
  const double before = paused_at;
  ASSERT_EQ(post("/api/media/control?action=seek&value=1"), 200);
  ASSERT_TRUE(wait(page, video + ".currentTime > " + std::to_string(before + 0.5)));
  ASSERT_TRUE(wait_polls(page, 4));
  const double after = value(page, video + ".currentTime").get<double>();
  EXPECT_NEAR(after, std::min(before + 1, 1.95), 0.06);
  // Rate.
  ASSERT_EQ(post("/api/media/control?action=rate&value=1.5"), 200);
  ASSERT_TRUE(wait(page, video + ".playbackRate === 1.5"));
  // Stop: back to the start, paused, once.
  ASSERT_EQ(post("/api/media/control?action=stop"), 200);
  ASSERT_TRUE(wait(page, video + ".paused && " + video + ".currentTime === 0"));
  // Play: it runs again.
  ASSERT_EQ(post("/api/media/control?action=play"), 200);
  EXPECT_TRUE(wait(page, "!" + video + ".paused"));
  EXPECT_TRUE(wait(page, video + ".currentTime > 0.2 || " + video + ".ended"));
  // The same element played on across the polls.
  js(page, "window.__film = " + video + "; true");
  ASSERT_TRUE(wait_polls(page, 3));
  EXPECT_EQ(value(page, "window.__film === " + video), true);

  // A subtitle file shows as the film's track.
  const std::string vtt = "WEBVTT\n\n00:00.000 --> 00:02.000\nHej\n";
  ASSERT_EQ(post("/api/media/subtitle", vtt, "X-Filename: film.vtt\r\n"), 200);
  ASSERT_TRUE(wait(page, video + ".textTracks.length === 1"));
  EXPECT_EQ(value(page, video + ".textTracks[0].mode"), "showing");
  EXPECT_EQ(value(page, video + ".textTracks[0].label"), "Undertext");
  EXPECT_EQ(value(page, video + ".textTracks[0].language"), "sv");
  ASSERT_EQ(post("/api/media/control?action=subtitles&value=off"), 200);
  EXPECT_TRUE(wait(page, video + ".textTracks[0].mode === 'hidden'"));
}

TEST_F(PagesInBrowser, TheStageShowsChordsInTheHallsKeyAndItsButtonsMoveIt) {
  const auto page = open("/stage");
  ASSERT_TRUE(wait(page, "document.querySelector('.now').textContent.includes('ord 1')"));
  EXPECT_EQ(value(page, "document.getElementById('tr-val').textContent"), "0");
  EXPECT_EQ(value(page, "document.getElementById('tr-down').textContent"), "\u2212");
  js(page, "document.getElementById('tr-up').click(); document.getElementById('tr-up').click(); true");
  ASSERT_TRUE(wait(page, "document.getElementById('tr-val').textContent === '+2'"));
  js(page, "document.getElementById('tr-down').click(); true");
  ASSERT_TRUE(wait(page, "document.getElementById('tr-val').textContent === '+1'"));
  EXPECT_TRUE(wait(page, "document.querySelector('.next h2').textContent === 'Nästa \u00B7 Ord'"));
  // The chords of the live slide follow the hall's key: G and D a semitone up.
  ASSERT_EQ(post("/api/goto?n=56"), 200);
  ASSERT_TRUE(wait(page, "[...document.querySelectorAll('.now i.ch')].map((e) => e.textContent).join(' ') === 'G# D#'"))
      << js(page, "document.querySelector('.now').innerHTML");
  EXPECT_EQ(value(page, "[...document.querySelectorAll('.now .chunk')].map((e) => e.textContent).join('|')"),
            "G#Amazing |D#grace");
  // The hall's alert reaches the stage and the projector.
  ASSERT_EQ(post("/api/alert", R"({"text":"Bil ABC 123 blockerar"})", "Content-Type: application/json\r\n"), 200);
  ASSERT_TRUE(wait(page, "document.querySelector('.alert').className === 'alert on'"));
  EXPECT_EQ(value(page, "document.querySelector('.alert').textContent"), "Bil ABC 123 blockerar");
  screenshot("/stage", "stage");
}

// Records what the operator page asks the server and what it tells the operator, across reloads.
constexpr std::string_view kRecordOperator = R"(
  if (!sessionStorage.getItem('log')) sessionStorage.setItem('log', '[]');
  window.__log = (entry) => {
    const log = JSON.parse(sessionStorage.getItem('log'));
    log.push(entry);
    sessionStorage.setItem('log', JSON.stringify(log));
  };
  window.alert = (text) => __log({alert: String(text)});
  window.confirm = () => true;
  const send = window.fetch;
  window.fetch = (url, options) => send(url, options).then((reply) => {
    __log({url: String(url), method: (options && options.method) || 'GET', status: reply.status});
    return reply;
  });
  true)";

std::string key(std::string_view target, std::string_view key) {
  return std::string(target) + ".dispatchEvent(new KeyboardEvent('keydown', {key: '" + std::string(key) +
         "', bubbles: true, cancelable: true})); true";
}

TEST_F(PagesInBrowser, TheOperatorPageSteersWithKeysButNotWhileTyping) {
  auto page = open("/");
  const std::string meta = "document.querySelector('p.meta').textContent";
  ASSERT_TRUE(wait(page, meta + ".includes('slide 1/56')")) << js(page, meta);
  // Each step's meta text differs from the one before, so the reload is seen.
  const struct {
    std::string_view key, meta;
  } steps[] = {{"n", "Söndag · slide 2/56 · OBS-scen Custom"},
               {"ArrowRight", "Söndag · slide 3/56 · OBS-scen Custom"},
               {"p", "Söndag · slide 2/56 · OBS-scen Custom"},
               {"b", "Söndag · slide 2/56 · OBS-scen Logo · BLANK"},
               {"L", "Söndag · slide 2/56 · OBS-scen Custom"}};
  // After each key the page reloads: its new text shows before its script has run, so a key is
  // only pressed once the page has loaded whole.
  const std::string loaded = "document.readyState === 'complete'";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    ASSERT_TRUE(wait(page, loaded));
    js(page, key("document", step.key));
    ASSERT_TRUE(wait(page, meta + " === " + js_text(step.meta))) << js(page, meta);
  }
  // "n" typed into the search and Ctrl+N do nothing; the "b" after them shows that the page has
  // handled them by the time it reloads.
  ASSERT_TRUE(wait(page, loaded));
  js(page, key("document.getElementById('lib-q')", "n"));
  js(page, "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'n', ctrlKey: true, bubbles: true})); true");
  js(page, key("document", "b"));
  ASSERT_TRUE(wait(page, meta + " === " + js_text("Söndag · slide 2/56 · OBS-scen Logo · BLANK")))
      << js(page, meta);
  // The running order's buttons.
  ASSERT_TRUE(wait(page, loaded));
  js(page, "document.querySelector('button.goto[data-n=\"5\"]').click(); true");
  ASSERT_TRUE(wait(page, "document.querySelector('li.nu button') && document.querySelector('li.nu button').dataset.n === '5'"));
  screenshot("/", "operator");
}

TEST_F(PagesInBrowser, FilesSetOnTheDropFieldReachTheirRoutes) {
  auto page = open("/");
  ASSERT_TRUE(wait(page, "document.getElementById('dropfile') !== null"));
  ASSERT_EQ(js(page, std::string(kRecordOperator)), "true");
  // One file per route, in this order: a text to the import, a backup that is not one, a song
  // database to the Zintra import, and a running order as a package.
  const std::string sent = js(page, R"((() => {
    const files = new DataTransfer();
    files.items.add(new File(['Predikan\n\nNåd och frid'], 'predikan.txt', {type: 'text/plain'}));
    files.items.add(new File(['inte en zip'], 'sakerhetskopia.zinxbak'));
    files.items.add(new File(['SQLite format 3\0'], 'songs.sqlite'));
    files.items.add(new File(['{"format":"zintrax.service.v1","title":"Kvällsmässa","items":[]}'], 'Gudstjanst.JSON'));
    const input = document.getElementById('dropfile');
    input.files = files.files;
    input.dispatchEvent(new Event('change'));
    return true; })())");
  ASSERT_EQ(sent, "true");
  // The page reloads after the last file; the log kept in the session shows each request.
  ASSERT_TRUE(wait(page, "JSON.parse(sessionStorage.getItem('log') || '[]').filter((e) => e.url).length >= 4"))
      << js(page, "sessionStorage.getItem('log')");
  const auto log = value(page, "JSON.parse(sessionStorage.getItem('log'))");
  std::vector<std::string> urls;
  std::vector<std::string> alerts;
  for (const auto& entry : log) {
    if (entry.contains("url")) urls.push_back(entry["url"].get<std::string>() + " " + std::to_string(entry["status"].get<int>()));
    if (entry.contains("alert")) alerts.push_back(entry["alert"]);
  }
  ASSERT_GE(urls.size(), 4u) << log;
  EXPECT_EQ(urls[0], "/api/import 200");
  EXPECT_EQ(urls[1], "/api/backup 400");
  EXPECT_TRUE(urls[2].starts_with("/api/library/zintra ")) << urls[2];
  EXPECT_EQ(urls[3], "/api/package 200");
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts[0], "filen är inte en zintrax-säkerhetskopia (.zinxbak)");
  // The package's running order is the one now live.
  ASSERT_TRUE(wait(page, "document.title === 'Operatör · Kvällsmässa'")) << js(page, "document.title");
}

class PagesWithToken : public PagesInBrowser {
 protected:
  void SetUp() override {
    extra_args_ = {"--require-token"};
    extra_env_ = {{"ZINTRA_OPERATOR_TOKEN", "hemligt-token-1234"}};
    PagesInBrowser::SetUp();
  }
};

TEST_F(PagesWithToken, TheOperatorPageWorksAfterTheLogin) {
  auto page = open("/login?token=hemligt-token-1234");
  const std::string meta = "document.querySelector('p.meta') && document.querySelector('p.meta').textContent";
  if (value(page, "location.pathname") != "/") page = open("/");
  ASSERT_TRUE(wait(page, "(" + meta + " || '').includes('slide 1/56')")) << js(page, "document.body.innerText");
  js(page, key("document", "n"));
  EXPECT_TRUE(wait(page, "(" + meta + " || '').includes('slide 2/56')")) << js(page, "document.body.innerText");
  EXPECT_EQ(post("/api/next"), 401);
}

}  // namespace
}  // namespace zx::app::runner
