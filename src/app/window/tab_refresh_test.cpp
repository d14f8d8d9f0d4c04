#include "app/window/tab_refresh.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/window/background_requests.h"
#include "app/window/commands.h"
#include "app/window/control_frame.h"
#include "app/window/control_ids.h"
#include "app/window/control_table.h"
#include "app/window/offscreen_application.h"
#include "app/window/qt_text.h"
#include "app/window/settings_forms.h"
#include "core/testing/deadline.h"
#include "core/testing/http_client_peer.h"

namespace zx::window {
namespace {

using ::testing::HasSubstr;

// A server whose every reply carries one word in each field a tab's view shows of it; the test
// changes the word as another operator's change would change the server's state.
nlohmann::json server_state_with(const std::string& word) {
  return {{"service_title", word},
          {"title", word},
          {"index", 1},
          {"total", 3},
          {"lines", {word}},
          {"playlist", {{{"index", 1}, {"title", word}}}},
          {"song_count", 2},
          {"library_path", word},
          {"hits", nlohmann::json::array()},
          {"bibles", {{{"id", "b"}, {"name", word}, {"lang", "sv"}, {"verses", 1}}}},
          {"name", word},
          {"channel", 1},
          {"db", 1.5},
          {"host", word},
          {"connected", true},
          {"running", false},
          {"encoder", word},
          {"scene", word},
          {"mode", word},
          {"source", word},
          {"file", word},
          {"endpoint", word},
          {"license", word},
          {"alert", word},
          {"transpose", 0}};
}

// Everything the controls of `tab` show, list rows included.
std::string tab_texts(const ControlWindowState& state, unsigned tab) {
  std::string texts;
  for (const auto& control : state.controls) {
    if (control.tab != tab) continue;
    if (const auto* list = qobject_cast<const QListWidget*>(control.widget)) {
      for (int row = 0; row < list->count(); ++row) texts += utf8(list->item(row)->text()) + "\n";
    } else {
      texts += get_control_text(state, control.id) + "\n";
    }
  }
  return texts;
}

// Runs the window's event loop until `done`, within a generous bound.
template <class Done>
bool loop_until(Done done, std::chrono::seconds bound) {
  return zx::testing::wait_until(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
      },
      bound);
}

class FollowingWindow : public ::testing::Test {
 protected:
  void SetUp() override { offscreen_application(); }
  void open(std::uint16_t port, std::chrono::milliseconds io_timeout = std::chrono::seconds(30)) {
    ControlEndpoint api;
    api.port = port;
    api.io_timeout = io_timeout;
    window_ = std::make_unique<ControlWindow>(api);
    window_->show();
  }
  void show_tab(unsigned tab) { select_row(window_->state(), kTabList, static_cast<int>(tab)); }
  void TearDown() override { window_.reset(); }

  std::unique_ptr<ControlWindow> window_;
};

// Every tab that reads the server's state in its poll (the window's own table of tabs, so a tab
// added later is covered) shows a change made meanwhile by someone else within a few polls, with
// nobody pressing anything in this window.
TEST_F(FollowingWindow, EveryTabThatShowsTheServersStateFollowsItWithinItsPoll) {
  std::atomic<int> version{1};
  zx::testing::LoopbackHttpPeer server([&version](const zx::testing::RecordedRequest&) -> std::optional<std::string> {
    return zx::testing::http_reply(200, "OK", server_state_with("Version" + std::to_string(version.load())).dump());
  });
  open(server.port());
  int followed = 0;
  for (unsigned tab = 0; tab < static_cast<unsigned>(kTabCount); ++tab) {
    if (tab_read_paths(tab, true).empty()) continue;
    SCOPED_TRACE(tab_names()[tab]);
    ++followed;
    show_tab(tab);
    const std::string before = "Version" + std::to_string(version.load());
    ASSERT_TRUE(loop_until([&] { return tab_texts(window_->state(), tab).find(before) != std::string::npos; },
                           std::chrono::seconds(20)))
        << tab_texts(window_->state(), tab);
    const std::string after = "Version" + std::to_string(++version);
    EXPECT_TRUE(loop_until([&] { return tab_texts(window_->state(), tab).find(after) != std::string::npos; },
                           std::chrono::seconds(20)))
        << tab_texts(window_->state(), tab);
  }
  // Every tab but the backup's shows the server's state.
  EXPECT_EQ(followed, kTabCount - 1);
}

// The running order's entries from slide `from` (from 1), `count` of them, of `total`.
nlohmann::json order_entries(std::int64_t from, std::int64_t count, std::int64_t total) {
  nlohmann::json entries = nlohmann::json::array();
  for (std::int64_t n = from; n < from + count && n <= total; ++n) {
    entries.push_back({{"index", n},
                       {"title", "Slide " + std::to_string(n)},
                       {"label", nullptr},
                       {"plugin", "custom"},
                       {"first_line", ""}});
  }
  return entries;
}

std::int64_t query_value(const std::string& target, const std::string& name) {
  const auto at = target.find(name + "=");
  return at == std::string::npos ? 0 : std::stoll(target.substr(at + name.size() + 1));
}

// The values of the running-order list's rows, in order.
std::vector<std::int64_t> order_values(const ControlWindowState& state) {
  std::vector<std::int64_t> values;
  for (const auto& control : state.controls) {
    if (control.id != kRunningOrderList) continue;
    const auto* list = qobject_cast<const QListWidget*>(control.widget);
    for (int row = 0; list && row < list->count(); ++row) {
      values.push_back(list->item(row)->data(Qt::UserRole).value<qint64>());
    }
  }
  return values;
}

std::optional<int> row_of(const ControlWindowState& state, std::int64_t value) {
  const auto values = order_values(state);
  const auto at = std::find(values.begin(), values.end(), value);
  if (at == values.end()) return std::nullopt;
  return static_cast<int>(at - values.begin());
}

// A running order of 5,000 slides, of which the state carries the fifty around the live one: the
// list leads page by page ("▼ senare slides", its last row) to any slide, and going to that slide
// goes there on the server; the list then follows the live slide again.
TEST_F(FollowingWindow, TheRunningOrderListReachesAnySlideOfALongRunningOrder) {
  constexpr std::int64_t kTotal = 5000;
  std::atomic<std::int64_t> live{1};
  zx::testing::LoopbackHttpPeer server([&](const zx::testing::RecordedRequest& request) -> std::optional<std::string> {
    if (request.target.starts_with("/api/goto")) live = query_value(request.target, "n");
    if (request.target.starts_with("/api/playlist")) {
      return zx::testing::http_reply(
          200, "OK",
          order_entries(query_value(request.target, "from"), query_value(request.target, "count"), kTotal).dump());
    }
    const std::int64_t offset = std::clamp<std::int64_t>(live - 11, 0, kTotal - 50);
    nlohmann::json state = server_state_with("Lång");
    state["index"] = live.load();
    state["total"] = kTotal;
    state["playlist_offset"] = offset;
    state["playlist"] = order_entries(offset + 1, 50, kTotal);
    return zx::testing::http_reply(200, "OK", state.dump());
  });
  open(server.port());
  show_tab(kServiceTab);
  auto& state = window_->state();
  ASSERT_TRUE(loop_until([&] { return row_of(state, 50).has_value(); }, std::chrono::seconds(20)));
  for (int page = 0; page < 20 && !row_of(state, 4000); ++page) {
    const auto values = order_values(state);
    ASSERT_FALSE(values.empty());
    ASSERT_LT(values.back(), 0) << "no row leads further";
    const std::int64_t next_first = -values.back();
    select_row(state, kRunningOrderList, static_cast<int>(values.size()) - 1);
    on_command(state, kGotoButton);
    ASSERT_TRUE(loop_until([&] { return row_of(state, next_first).has_value(); }, std::chrono::seconds(20)));
  }
  ASSERT_TRUE(row_of(state, 4000));
  EXPECT_EQ(live, 1);  // paging went nowhere on the server
  select_row(state, kRunningOrderList, *row_of(state, 4000));
  on_command(state, kGotoButton);
  EXPECT_TRUE(loop_until([&] { return live == 4000; }, std::chrono::seconds(20)));
  EXPECT_TRUE(loop_until([&] { return tab_texts(state, kServiceTab).find("▶ 4000. Slide 4000") != std::string::npos; },
                         std::chrono::seconds(20)))
      << tab_texts(state, kServiceTab);
}

// A server that accepts and never answers: the slide keys, the tab switches, "Uppdatera" and the
// polls all wait in the background while the window's own loop keeps running (a heartbeat timer
// ticks throughout); the status says the server does not answer, and once it answers again that
// text goes and the tab shows the server's state.
TEST_F(FollowingWindow, AHungServerNeverHoldsTheWindowsThread) {
  std::atomic<bool> answering{false};
  zx::testing::LoopbackHttpPeer server([&answering](const zx::testing::RecordedRequest&) -> std::optional<std::string> {
    if (!answering) return std::nullopt;
    return zx::testing::http_reply(200, "OK", server_state_with("Tillbaka").dump());
  });
  // A request gives up after 4 s, far longer than the window may ever be held.
  open(server.port(), std::chrono::seconds(4));
  QElapsedTimer since;
  qint64 largest_gap = 0;
  int beats = 0;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    largest_gap = std::max(largest_gap, since.restart());
    ++beats;
  });
  since.start();
  heartbeat.start(10);
  const auto run_for = [](std::chrono::milliseconds span) {
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < span.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  };
  for (const auto key : {Qt::Key_Space, Qt::Key_Right, Qt::Key_B, Qt::Key_L}) {
    QTest::keyClick(window_.get(), key);
    run_for(std::chrono::milliseconds(50));
  }
  for (unsigned tab = 1; tab < static_cast<unsigned>(kTabCount); ++tab) {
    show_tab(tab);
    run_for(std::chrono::milliseconds(50));
  }
  // Every form of stored settings saved: its read and its save wait in the background too.
  for (const auto& form : settings_forms()) {
    show_tab(form.tab);
    QTest::mouseClick(window_->control(form.save_button), Qt::LeftButton);
    run_for(std::chrono::milliseconds(50));
  }
  show_tab(kServiceTab);
  QTest::mouseClick(window_->control(kRefreshButton), Qt::LeftButton);
  QTest::mouseClick(window_->control(kNextButton), Qt::LeftButton);
  run_for(std::chrono::seconds(3));
  // The window's thread was never held: the heartbeat kept running (a held thread would show one
  // gap of seconds; the bound leaves room for a busy machine's scheduling).
  EXPECT_LT(largest_gap, 1500) << beats << " beats";
  RecordProperty("largest_gap_ms", static_cast<int>(largest_gap));
  EXPECT_GT(beats, 20);
  EXPECT_TRUE(loop_until(
      [&] { return get_control_text(window_->state(), kStatusLabel).find("svarar inte") != std::string::npos; },
      std::chrono::seconds(20)))
      << get_control_text(window_->state(), kStatusLabel);
  // The keys wait in line, in order, behind the request that hangs.
  EXPECT_TRUE(window_->state().request_running());

  answering = true;
  EXPECT_TRUE(loop_until(
      [&] {
        return !window_->state().request_running() &&
               tab_texts(window_->state(), kServiceTab).find("Tillbaka") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << tab_texts(window_->state(), kServiceTab);
  EXPECT_TRUE(loop_until(
      [&] { return get_control_text(window_->state(), kStatusLabel).find("svarar inte") == std::string::npos; },
      std::chrono::seconds(20)))
      << get_control_text(window_->state(), kStatusLabel);
  heartbeat.stop();
}

// A server whose every reply waits for the test: one connection at a time, each answered with
// the same reply once the test lets it through, or first its head alone (bytes that come back
// without the reply being whole), the rest later.
class HeldServer {
 public:
  explicit HeldServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  HeldServer(const HeldServer&) = delete;
  HeldServer& operator=(const HeldServer&) = delete;
  ~HeldServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  // Every request is answered at once while open.
  void open(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  // The request waiting now gets its reply's head alone.
  void send_head() {
    std::lock_guard lock(mutex_);
    ++heads_;
    changed_.notify_all();
  }
  // The request waiting now gets its (rest of the) reply.
  void answer() {
    std::lock_guard lock(mutex_);
    ++answers_;
    changed_.notify_all();
  }
  // Whether a request waits for the test now.
  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  void serve() {
    while (true) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      handle(client);
      ::close(client);
    }
  }
  void handle(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd fd{client, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        continue;
      }
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t split = reply_.find("\r\n") + 2;
    std::size_t sent = 0;
    std::unique_lock lock(mutex_);
    held_ = !open_;
    while (sent < reply_.size()) {
      changed_.wait(lock, [this] { return stopping_ || open_ || heads_ > 0 || answers_ > 0; });
      if (stopping_) break;
      std::size_t until = reply_.size();
      if (!open_ && answers_ == 0) {
        --heads_;
        until = std::max(sent, split);
      } else if (!open_) {
        --answers_;
      }
      if (until > sent) ::send(client, reply_.data() + sent, until - sent, MSG_NOSIGNAL);
      sent = until;
    }
    held_ = false;
  }

  std::string reply_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool open_ = true;
  bool held_ = false;
  int heads_ = 0;
  int answers_ = 0;
};

// The program's own server as the status label tells it, by the window's clock (moved by the
// test, so that the table holds on a busy machine): a reply just under the short bound is not
// told, one just over it is "svarar långsamt" and waited for; a server that sends bytes of a reply
// is slow, not gone, also past the long bound; only the long bound without a byte is "svarar
// inte"; an answer takes the text away; so does a server that is gone and back. A tab that reads
// three paths, each answered just under the bound, is never told at all.
TEST_F(FollowingWindow, TheServerIsToldSlowBeforeItIsToldSilent) {
  HeldServer server(zx::testing::http_reply(200, "OK", server_state_with("Svar").dump()));
  open(server.port());
  // The window's clock, which only the test moves.
  const auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  auto& now = *clock;
  auto& state = window_->state();
  state.clock = [clock] { return *clock; };
  const auto settled = [&] { return state.reads_on_way.empty() && requests_in_line_on_way() == 0; };
  const auto status = [&] { return get_control_text(state, kStatusLabel); };
  const auto replies = [&] { return state.api.traffic->replies.load(); };
  const auto bytes = [&] { return state.api.traffic->bytes.load(); };
  // Shows `tab` with every read answered, then holds the next read (a poll) at the server.
  const auto hold_a_read_of = [&](unsigned tab) {
    server.open(true);
    show_tab(tab);
    EXPECT_TRUE(loop_until(settled, std::chrono::seconds(20)));
    server.open(false);
    window_->poll();
    return loop_until([&] { return server.held(); }, std::chrono::seconds(20));
  };
  ASSERT_TRUE(hold_a_read_of(kRecordTab));
  const auto start = now;
  const struct {
    const char* row;
    std::chrono::milliseconds at;
    bool head_first;  // the server sends a reply's first bytes before this row
    std::string told;
  } rows[] = {
      {"asked just now", std::chrono::milliseconds(0), false, ""},
      {"just under the short bound", std::chrono::milliseconds(1999), false, ""},
      {"just over it: slow", std::chrono::milliseconds(2001), false, "kontrollservern svarar långsamt (väntat 2 s) …"},
      {"slow, within the long bound", std::chrono::milliseconds(9999), false,
       "kontrollservern svarar långsamt (väntat 9 s) …"},
      {"bytes come", std::chrono::milliseconds(10500), true, "kontrollservern svarar långsamt (väntat 10 s) …"},
      {"slow but progressing past the long bound", std::chrono::milliseconds(20499), false,
       "kontrollservern svarar långsamt (väntat 20 s) …"},
      {"silent for the long bound", std::chrono::milliseconds(20500), false,
       "kontrollservern svarar inte (väntat 20 s) …"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    // The time first: the window's own polls meanwhile see what comes at this time too.
    now = start + row.at;
    if (row.head_first) {
      const auto before = bytes();
      server.send_head();
      ASSERT_TRUE(loop_until([&] { return bytes() > before; }, std::chrono::seconds(20)));
    }
    window_->poll();
    EXPECT_EQ(status(), row.told);
  }
  // The answer comes: the text goes.
  server.answer();
  EXPECT_TRUE(loop_until([&] { return status().empty(); }, std::chrono::seconds(20))) << status();

  // A tab that reads three paths in a row: each reply just under the bound is never told, each
  // just over it is slow, never silent.
  for (const auto late : {std::chrono::milliseconds(1900), std::chrono::milliseconds(2100)}) {
    SCOPED_TRACE(late.count());
    ASSERT_TRUE(hold_a_read_of(kStreamTab));
    for (std::size_t path = 0; path < tab_read_paths(kStreamTab, true).size(); ++path) {
      ASSERT_TRUE(loop_until([&] { return server.held(); }, std::chrono::seconds(20)));
      now += late;
      window_->poll();
      if (late < kServerSlowAfter) {
        EXPECT_EQ(status(), "");
      } else {
        EXPECT_EQ(status(), "kontrollservern svarar långsamt (väntat 2 s) …");
      }
      const auto before = replies();
      server.answer();
      ASSERT_TRUE(loop_until([&] { return replies() > before; }, std::chrono::seconds(20)));
      window_->poll();
      EXPECT_EQ(status(), "");
    }
  }

  // Gone and back: nothing listens, then the server is there again.
  server.open(true);
  ASSERT_TRUE(loop_until(settled, std::chrono::seconds(20)));
  state.api.port = 1;
  window_->poll();
  EXPECT_TRUE(
      loop_until([&] { return status() == "kontrollservern på 127.0.0.1:1 svarar inte (anslutningen nekades)"; },
                 std::chrono::seconds(20)))
      << status();
  state.api.port = server.port();
  window_->poll();
  EXPECT_TRUE(loop_until([&] { return settled() && status().empty(); }, std::chrono::seconds(20))) << status();
}

// Every list of the library tab that the server cut says so in a last line of its own, which
// cannot be chosen (so "Lägg till" never takes it for an item); the search says it too.
TEST_F(FollowingWindow, ACutListSaysSo) {
  zx::testing::LoopbackHttpPeer server([](const zx::testing::RecordedRequest& request) -> std::optional<std::string> {
    const auto hits = [](const char* key) {
      nlohmann::json list = nlohmann::json::array();
      for (int i = 1; i <= 3; ++i)
        list.push_back({{key, i}, {"title", "Titel " + std::to_string(i)}, {"kind", "video"}});
      return list;
    };
    if (request.target.starts_with("/api/library/search")) {
      return zx::testing::http_reply(200, "OK", nlohmann::json{{"hits", hits("id")}, {"total", 20000}}.dump());
    }
    if (request.target.starts_with("/api/library/media")) {
      return zx::testing::http_reply(200, "OK", nlohmann::json{{"hits", hits("id")}, {"total", 1234}}.dump());
    }
    return zx::testing::http_reply(200, "OK", server_state_with("Bibliotek").dump());
  });
  open(server.port());
  show_tab(kLibraryTab);
  auto& state = window_->state();
  const auto list = [&](std::int32_t id) { return qobject_cast<QListWidget*>(window_->control(id)); };
  ASSERT_TRUE(loop_until([&] { return list(kSongList)->count() == 4; }, std::chrono::seconds(20)));
  const struct {
    std::int32_t list;
    std::int32_t search;
    std::string note;
  } lists[] = {{kSongList, kSearchSongsButton, "visar 3 av 20 000 — sök för att hitta fler"},
               {kMediaList, kSearchMediaButton, "visar 3 av 1 234 — sök för att hitta fler"}};
  for (const auto& cut : lists) {
    SCOPED_TRACE(cut.note);
    QTest::mouseClick(window_->control(cut.search), Qt::LeftButton);
    ASSERT_TRUE(loop_until([&] { return list(cut.list)->count() == 4 && requests_in_line_on_way() == 0; },
                           std::chrono::seconds(20)));
    const QListWidgetItem* last = list(cut.list)->item(3);
    EXPECT_EQ(utf8(last->text()), cut.note);
    EXPECT_FALSE(last->flags() & Qt::ItemIsSelectable);
    EXPECT_EQ(get_control_text(state, kStatusLabel), cut.note);
    list(cut.list)->setCurrentRow(3);
    EXPECT_FALSE(selected_item_value(state, cut.list).has_value());
  }
}

// "mixern har inte bekräftat den än" stands only while it is true: once the desk has confirmed the
// gain, the poll replaces it.
TEST_F(FollowingWindow, AnUnconfirmedGainIsToldUntilTheDeskConfirmsIt) {
  std::atomic<bool> confirmed{false};
  zx::testing::LoopbackHttpPeer server([&confirmed](const zx::testing::RecordedRequest&) -> std::optional<std::string> {
    nlohmann::json mixer = {{"name", "Tal"}, {"channel", 1}, {"db", confirmed ? 7.75 : 1.5}, {"connected", true},
                            {"host", "demo"}, {"min_db", -12}, {"max_db", 60}};
    if (!confirmed) mixer["pending_db"] = 7.75;
    return zx::testing::http_reply(200, "OK", mixer.dump());
  });
  open(server.port());
  show_tab(kMixerTab);
  set_control_text(window_->state(), kChannelEdit, "1");
  QTest::mouseClick(window_->control(kChooseChannelButton), Qt::LeftButton);
  const auto status = [this] { return get_control_text(window_->state(), kStatusLabel); };
  ASSERT_TRUE(loop_until([&] { return status() == "gain 7,8 dB skickad — mixern har inte bekräftat den än"; },
                         std::chrono::seconds(20)))
      << status();
  confirmed = true;
  EXPECT_TRUE(loop_until([&] { return status() == "mixern har bekräftat gain 7,8 dB"; }, std::chrono::seconds(20)))
      << status();
}

// A server that goes away and comes back, as the same program (away: a network's gap) or as
// another start of it ("server_start" changed): the message of lost contact goes as soon as a
// read succeeds; a restart is said with the slide now shown, over the polls that follow, until the
// operator acts; a server that does not tell when it started is never said to have restarted.
TEST_F(FollowingWindow, MessagesFollowContactAndARestart) {
  struct Phase {
    const char* name;
    bool away = false;
    std::optional<std::uint64_t> start;
    int index = 1;
    bool told = false;  // the status label says that the server was started again
  };
  const char* const restarted = "servern startades om – ordningen är den sparade, slide 1 visas";
  const Phase phases[] = {
      {"first contact", false, 1000, 4, false},
      {"away", true, std::nullopt, 1, false},
      {"back, the same start", false, 1000, 4, false},
      {"away again", true, std::nullopt, 1, false},
      {"back, started again", false, 2000, 1, true},
      {"the same start, polled on", false, 2000, 1, true},
      {"a server that does not tell its start", false, std::nullopt, 1, true},
  };
  std::mutex mutex;
  const Phase* now = &phases[0];
  std::atomic<int> answered{0};
  zx::testing::LoopbackHttpPeer server(
      [&](const zx::testing::RecordedRequest&) -> std::optional<std::string> {
        std::lock_guard lock(mutex);
        ++answered;
        if (now->away) return std::string();  // closed at once, as a server that is gone
        nlohmann::json state = server_state_with("Söndag");
        state["index"] = now->index;
        state["total"] = 9;
        if (now->start) state["server_start"] = *now->start;
        return zx::testing::http_reply(200, "OK", state.dump());
      },
      true);
  open(server.port());
  const auto status = [this] { return get_control_text(window_->state(), kStatusLabel); };
  for (const auto& phase : phases) {
    SCOPED_TRACE(phase.name);
    {
      std::lock_guard lock(mutex);
      now = &phase;
    }
    // Three reads answered in this phase, each shown.
    const int from = answered.load();
    ASSERT_TRUE(loop_until([&] { return answered.load() >= from + 3 && requests_in_line_on_way() == 0; },
                           std::chrono::seconds(30)));
    if (phase.away) {
      EXPECT_TRUE(
          loop_until([&] { return status().find("kontrollservern") != std::string::npos; }, std::chrono::seconds(30)))
          << status();
      continue;
    }
    EXPECT_EQ(status().find("kontrollservern"), std::string::npos) << status();
    if (phase.told) {
      EXPECT_EQ(status(), restarted);
    } else {
      EXPECT_EQ(status().find("startades om"), std::string::npos) << status();
    }
    EXPECT_THAT(get_control_text(window_->state(), kServiceHeaderLabel),
                HasSubstr("  " + std::to_string(phase.index) + "/9  "));
  }
  // The operator acts: the note has been read.
  QTest::mouseClick(window_->control(kNextButton), Qt::LeftButton);
  EXPECT_TRUE(loop_until([&] { return status() == "klart"; }, std::chrono::seconds(30))) << status();
}

// A start whose reply carries the failure is never "klart": the status and the view lead with it,
// the view is drawn as a warning, and the program output's alike; the poll keeps them so.
TEST_F(FollowingWindow, AStartThatFailsIsToldAsAFailure) {
  zx::testing::LoopbackHttpPeer server([](const zx::testing::RecordedRequest&) -> std::optional<std::string> {
    return zx::testing::http_reply(200, "OK", nlohmann::json{{"recording", false},
                                                             {"error", "ffmpeg kunde inte öppna ljudkortet hw:1"},
                                                             {"running", false}}
                                                      .dump());
  });
  open(server.port());
  const auto status = [this] { return get_control_text(window_->state(), kStatusLabel); };
  const struct {
    unsigned tab;
    std::int32_t button;
    std::int32_t view;
    std::string told;
  } starts[] = {{kRecordTab, kStartRecordingButton, kRecordText, "⚠ inspelningen stoppad — ffmpeg kunde inte öppna ljudkortet hw:1"},
                {kStreamTab, kStartProgramButton, kProgramText, "⚠ slide-MP4 stoppad — ffmpeg kunde inte öppna ljudkortet hw:1"}};
  for (const auto& start : starts) {
    SCOPED_TRACE(start.told);
    show_tab(start.tab);
    QTest::mouseClick(window_->control(start.button), Qt::LeftButton);
    // (On the stream tab the broadcast's own failure, which this server reports too, may stand
    // beside it.)
    EXPECT_TRUE(loop_until(
        [&] { return !window_->state().request_running() && status().find(start.told) != std::string::npos; },
        std::chrono::seconds(20)))
        << status();
    EXPECT_THAT(get_control_text(window_->state(), start.view), ::testing::StartsWith(start.told + "\n"));
    if (start.tab == kRecordTab) {
      EXPECT_TRUE(window_->control(start.view)->property("zx_warning").toBool());
    }
  }
}

}  // namespace
}  // namespace zx::window
