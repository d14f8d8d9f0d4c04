// The pages while the server goes away and comes back, in headless Chromium against the real live
// program on a fixed loopback port: an open operator's page, projector and listen page tell the
// truth during the break (the badge, the message of the press that failed, the listener told the
// connection broke) and after it (every message of lost contact gone, the position the server
// shows, a note when the server was started again, no line kept as current that is not).
#include <gtest/gtest.h>

#include <string>

#include "app/runner/browser_fixture.h"

namespace zx::app::runner {
namespace {

using nlohmann::json;
using testing::js_text;

constexpr std::string_view kLostContact = "kunde inte nå servern – kontrollera nätverket";
constexpr std::string_view kRestarted = "servern startades om – ordningen är den sparade, slide 1 visas";
constexpr std::string_view kConnectionBroken = "Förbindelsen bröts — försöker igen";

class PagesAcrossABreak : public testing::LiveInBrowser {
 protected:
  json slides() const override {
    json slides = json::array();
    for (int i = 1; i <= 6; ++i) slides.push_back(testing::custom_slide("Ord", {"ord " + std::to_string(i)}));
    return slides;
  }
  static std::string text_of(std::string_view selector) {
    return "(document.querySelector(" + js_text(selector) + ") || {}).textContent";
  }
  // Every message line of the operator's page that says the server cannot be reached.
  static std::string lost_contact_messages() {
    return "[...document.querySelectorAll('.msg')].filter((m) => m.textContent.includes(" + js_text(kLostContact) +
           ")).length";
  }
  static std::string shown(std::string_view selector) {
    return "(() => { const e = document.querySelector(" + js_text(selector) +
           "); return !!e && !e.hidden && getComputedStyle(e).display !== 'none'; })()";
  }
};

// How the break goes: the program stopped and started again at once (shorter than the pages' own
// bound for telling a loss), stopped until every page has told its loss, or the operator's page
// alone cut off from a server that runs on (no restart: no note).
enum class Break { RestartAtOnce, RestartAfterTheLossIsTold, AwayWithoutRestart };

TEST_F(PagesAcrossABreak, EveryPageTellsTheBreakAndWhatTheServerShowsAfterIt) {
  const struct Row {
    std::string_view name;
    Break kind;
  } rows[] = {
      {"restart at once", Break::RestartAtOnce},
      {"restart after every page has told the loss", Break::RestartAfterTheLossIsTold},
      {"away without a restart", Break::AwayWithoutRestart},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const bool restarts = row.kind != Break::AwayWithoutRestart;
    const auto control = open("/");
    ASSERT_TRUE(wait(control, "document.documentElement.dataset.ready === '1'"));
    const auto projector = open("/projector");
    const auto listen = open("/listen?from=sv&to=fa");
    ASSERT_EQ(post("/api/goto?n=3"), 200);
    ASSERT_TRUE(wait(control, text_of("#strip-pos") + " === '3 / 6'")) << js(control, text_of("#strip-pos"));
    ASSERT_TRUE(wait(projector, "document.querySelector('.content').textContent === 'ord 3'"));
    ASSERT_TRUE(wait(listen, "document.getElementById('out').textContent === 'ord 3'"));

    // The break: the operator presses "Ta nästa" into it, and is told it did not reach the server.
    if (restarts) {
      stop_program();
    } else {
      js(control, "window.__fetch = window.fetch; window.fetch = () => Promise.reject(new TypeError('nät')); true");
    }
    js(control, "document.getElementById('strip-next').click(); true");
    ASSERT_TRUE(wait(control, text_of("#strip-msg") + " === " + js_text(kLostContact)))
        << js(control, text_of("#strip-msg"));
    if (row.kind != Break::RestartAtOnce) {
      EXPECT_TRUE(wait(control, shown("#offline")));
      // The projector keeps the hall's slide; it is told nothing to show the hall.
      EXPECT_EQ(value(projector, "document.querySelector('.content').textContent"), "ord 3");
    }
    if (row.kind == Break::RestartAfterTheLossIsTold) {
      // The listener is told, and the line is no longer shown as current, nor its hint.
      EXPECT_TRUE(wait(listen, shown("#conn")));
      EXPECT_EQ(value(listen, text_of("#conn")), kConnectionBroken);
      EXPECT_EQ(value(listen, "document.getElementById('out').classList.contains('old')"), true);
      EXPECT_EQ(value(listen, "document.getElementById('state').hidden"), true);
      // Pictures for a person to look at (nothing compares their pixels).
      EXPECT_EQ(browser_->screenshot(listen, testing::artifact_dir("pages") / "listen-connection-broken.png"), "");
      EXPECT_EQ(browser_->screenshot(control, testing::artifact_dir("frontend") / "operator-server-away.png"), "");
    }

    if (restarts) {
      start_program_again();
    } else {
      js(control, "window.fetch = window.__fetch; true");
    }
    // A restarted server shows its first slide: each page follows it. A server that ran on shows
    // slide 3 still.
    const std::string position = restarts ? "1 / 6" : "3 / 6";
    const std::string line = restarts ? "ord 1" : "ord 3";
    EXPECT_TRUE(wait(control, text_of("#strip-pos") + " === " + js_text(position)))
        << js(control, text_of("#strip-pos"));
    EXPECT_TRUE(wait(control, "!" + shown("#offline")));
    EXPECT_TRUE(wait(control, lost_contact_messages() + " === 0")) << js(control, text_of("#strip-msg"));
    EXPECT_TRUE(wait(projector, "document.querySelector('.content').textContent === " + js_text(line)));
    EXPECT_TRUE(wait(listen, "document.getElementById('out').textContent === " + js_text(line)));
    EXPECT_TRUE(wait(listen, "!" + shown("#conn")));
    EXPECT_EQ(value(listen, "document.getElementById('out').classList.contains('old')"), false);
    if (restarts) {
      EXPECT_TRUE(wait(control, shown("#restart-note")));
      EXPECT_EQ(value(control, text_of("#restart-note")), kRestarted);
      if (row.kind == Break::RestartAfterTheLossIsTold) {
        EXPECT_EQ(browser_->screenshot(control, testing::artifact_dir("frontend") / "operator-server-restarted.png"),
                  "");
      }
      // Once the live slide has moved on, the note is no longer true: it goes.
      js(control, "document.getElementById('strip-next').click(); true");
      EXPECT_TRUE(wait(control, text_of("#strip-pos") + " === '2 / 6'"));
      EXPECT_TRUE(wait(control, "!" + shown("#restart-note")));
    } else {
      // Polls answered by the same server: nothing was restarted, and no note says so.
      EXPECT_TRUE(wait_polls(control, 3));
      EXPECT_EQ(value(control, shown("#restart-note")), false);
    }
    for (const auto& page : {control, projector, listen}) browser_->command(page, "Page.close");
  }
}

}  // namespace
}  // namespace zx::app::runner
