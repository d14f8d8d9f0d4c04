#include "app/window/background_requests.h"

#include <QApplication>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/window/control_frame.h"
#include "app/window/control_ids.h"
#include "app/window/control_table.h"
#include "app/window/offscreen_application.h"
#include "app/window/settings_forms.h"
#include "app/window/tab_refresh.h"
#include "core/testing/deadline.h"
#include "core/testing/http_client_peer.h"

namespace zx::window {
namespace {

using ::testing::HasSubstr;

// One reply for every path, with something in each field a tab reads.
std::string any_reply() {
  const nlohmann::json body = {{"service_title", "Gudstjänst"},
                               {"title", "Sång"},
                               {"index", 1},
                               {"total", 3},
                               {"lines", {"rad"}},
                               {"playlist", {{{"index", 1}, {"title", "Sång"}}, {{"index", 2}, {"title", "Bön"}}}},
                               {"song_count", 2},
                               {"hits", nlohmann::json::array()},
                               {"channel", 1},
                               {"db", 1.5},
                               {"name", "Pastor"},
                               {"host", "x32"},
                               {"running", false},
                               {"license", "1234567"},
                               {"church", "Kyrka"}};
  return zx::testing::http_reply(200, "OK", body.dump());
}

// The program's server as a slow machine answers it: every request is held until the test lets
// it through (or the gate is opened), and the server sees them in the order they came.
class HeldReplies {
 public:
  HeldReplies()
      : peer_([this](const zx::testing::RecordedRequest& request) -> std::optional<std::string> {
          std::unique_lock lock(mutex_);
          seen_.push_back(request.method + " " + request.target);
          changed_.notify_all();
          changed_.wait(lock, [this] { return open_ || passes_ > 0; });
          if (!open_) --passes_;
          return any_reply();
        }) {}
  HeldReplies(const HeldReplies&) = delete;
  HeldReplies& operator=(const HeldReplies&) = delete;
  ~HeldReplies() { open(true); }
  std::uint16_t port() const { return peer_.port(); }
  void open(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  // The request held now gets its reply.
  void let_one_through() {
    std::lock_guard lock(mutex_);
    ++passes_;
    changed_.notify_all();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int passes_ = 0;
  std::vector<std::string> seen_;
  zx::testing::LoopbackHttpPeer peer_;  // last: stopped first, while the gate is still here
};

template <class Done>
bool loop_until(Done done) {
  return zx::testing::wait_until(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
      },
      std::chrono::seconds(30));
}

// A command of the window that goes to the program's own API, and the first request it sends.
struct Command {
  std::string name;
  unsigned tab = 0;
  std::int32_t button = 0;
  std::string first_request;
};

// The slide keys and the running order's "Gå till", and the save of every form of stored settings
// (the window's own table of forms, so a form added later is a row).
std::vector<Command> commands() {
  std::vector<Command> rows = {
      {"nästa", kServiceTab, kNextButton, "POST /api/next"},
      {"föregående", kServiceTab, kPreviousButton, "POST /api/prev"},
      {"svart", kServiceTab, kBlankButton, "POST /api/blank"},
      {"live", kServiceTab, kLiveButton, "POST /api/live"},
      {"gå till", kServiceTab, kGotoButton, "POST /api/goto?n=2"},
  };
  for (const auto& form : settings_forms()) {
    rows.push_back({"spara " + std::to_string(form.save_button), form.tab, form.save_button,
                    "GET " + std::string(form.read_path)});
  }
  return rows;
}

// The tabs that read the server when they are shown (the window's own table of tabs).
std::vector<unsigned> reading_tabs() {
  std::vector<unsigned> tabs;
  for (unsigned tab = 0; tab < static_cast<unsigned>(kTabCount); ++tab) {
    if (!tab_read_paths(tab, false).empty()) tabs.push_back(tab);
  }
  return tabs;
}

bool reads(unsigned tab, const std::string& request) {
  const auto paths = tab_read_paths(tab, false);
  return std::any_of(paths.begin(), paths.end(), [&](const auto& path) { return request == "GET " + path; });
}

// The operator walks through every tab while each reply takes long, goes to a command's tab,
// presses it and goes on to another tab. The command waits only for the one request already on
// its way: the server sees it next. The reads of the tabs walked past never reach the server;
// only the tab shown last is read. While the command waits it is told slow by its own wait,
// though another answer came meanwhile.
TEST(RequestLine, ACommandWaitsOnlyForTheRequestOnItsWayAndReadsOfTabsLeftAreDropped) {
  offscreen_application();
  const auto tabs = reading_tabs();
  ASSERT_GT(tabs.size(), 3u);
  for (const auto& command : commands()) {
    SCOPED_TRACE(command.name);
    HeldReplies server;
    ControlEndpoint api;
    api.port = server.port();
    api.io_timeout = std::chrono::seconds(60);
    ControlWindow window(api);
    window.show();
    auto& state = window.state();
    const auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    state.clock = [clock] { return *clock; };
    const auto settled = [&] {
      return state.reads_on_way.empty() && requests_in_line_on_way() == 0 && !state.request_running();
    };
    const auto show_tab = [&](unsigned tab) { select_row(state, kTabList, static_cast<int>(tab)); };
    // Every tab once with the server answering at once: the forms hold what is stored.
    for (const unsigned tab : tabs) {
      show_tab(tab);
      ASSERT_TRUE(loop_until(settled));
    }
    show_tab(command.tab);
    ASSERT_TRUE(loop_until(settled));
    if (command.button == kGotoButton) select_row(state, kRunningOrderList, 1);
    // A form's edits that the reply left empty hold something to save.
    if (const auto* form = settings_form_of_button(command.button)) {
      for (const auto& field : form->fields) {
        if (trimmed_control_text(state, field.edit).empty()) set_control_text(state, field.edit, "1");
      }
    }

    // The server is slow now: the first read of the walk is held on its way.
    server.open(false);
    const std::size_t before = server.seen().size();
    for (const unsigned tab : tabs) {
      if (tab == command.tab) continue;
      show_tab(tab);
      if (server.seen().size() == before) {
        ASSERT_TRUE(loop_until([&] { return server.seen().size() > before; }));
      }
    }
    const std::string on_its_way = server.seen().at(before);
    show_tab(command.tab);
    const auto pressed = *clock;
    QTest::mouseClick(window.control(command.button), Qt::LeftButton);
    ASSERT_TRUE(std::any_of(state.running.begin(), state.running.end(), [](const auto& r) { return r.in_line; }))
        << get_control_text(state, kStatusLabel);
    // On to a tab that reads something else than the command sends.
    const auto last = std::find_if(tabs.begin(), tabs.end(), [&](unsigned tab) {
      return tab != command.tab && !reads(tab, command.first_request);
    });
    ASSERT_NE(last, tabs.end());
    show_tab(*last);
    // In line now: the request on its way, the command and the read of the tab shown; every read
    // of a tab walked past has been dropped.
    EXPECT_TRUE(loop_until([] { return requests_in_line_on_way() == 3; })) << requests_in_line_on_way();
    EXPECT_EQ(server.seen().size(), before + 1);

    // The request on its way is answered a little under the slow bound after the press; the
    // command goes next, and once it has waited past the bound it is told slow.
    *clock = pressed + std::chrono::milliseconds(1900);
    server.let_one_through();
    ASSERT_TRUE(loop_until([&] { return server.seen().size() > before + 1; }));
    EXPECT_EQ(server.seen().at(before + 1), command.first_request) << "after " << on_its_way;
    window.poll();
    *clock = pressed + std::chrono::milliseconds(3800);
    window.poll();
    EXPECT_THAT(get_control_text(state, kStatusLabel), HasSubstr("kontrollservern svarar långsamt (väntat 3 s) …"));

    server.open(true);
    ASSERT_TRUE(loop_until(settled));
    const auto seen = server.seen();
    std::size_t reads_of_last = 0;
    // What a save sends, and what it reads after it, are its own; every other read is of the tab
    // shown.
    bool after_write = false;
    for (std::size_t at = before + 2; at < seen.size(); ++at) {
      if (!seen[at].starts_with("GET ")) {
        after_write = true;
      } else if (reads(*last, seen[at])) {
        ++reads_of_last;
      } else {
        EXPECT_TRUE(after_write) << seen[at] << " read for a tab left";
      }
    }
    EXPECT_GE(reads_of_last, tab_read_paths(*last, false).size());
  }
}

}  // namespace
}  // namespace zx::window
