#include "api/translation_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/context.h"
#include "api/handlers_listen.h"
#include "api/handlers_translate.h"
#include "api/test_fixture.h"
#include "api/translation_state.h"
#include "core/testing/deadline.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/translation_peer.h"

namespace zx::api {
namespace {

using nlohmann::json;
using zx::testing::TranslationCall;
using zx::testing::TranslationPeer;

// Which calls the stand-in service treats badly, and how.
enum class Scope { OneLanguage, OneText, EveryLanguage };
enum class Behaviour { Answers, Refuses, Silent, Trickles };

const char* scope_name(Scope scope) {
  switch (scope) {
    case Scope::OneLanguage: return "one language";
    case Scope::OneText: return "one text";
    case Scope::EveryLanguage: return "every language";
  }
  return "";
}

const char* behaviour_name(Behaviour behaviour) {
  switch (behaviour) {
    case Behaviour::Answers: return "answers";
    case Behaviour::Refuses: return "refuses";
    case Behaviour::Silent: return "silent";
    case Behaviour::Trickles: return "trickles";
  }
  return "";
}

constexpr std::string_view kFirstLine = "Lång rad om Guds nåd";  // the text of "one text"
constexpr std::string_view kSecondLine = "Frid vare med er";
const std::vector<std::string> kTargets{"ar", "es", "fa"};

// One row of the table: a service that treats `scope` by `behaviour` until it is healed, and the
// program's translation part with a caption line and listen feeds in front of it.
struct TableRow {
  Scope scope;
  Behaviour behaviour;
  int lines;  // posted one after the other, the second while the first's calls are in flight

  std::atomic<bool> healed{false};
  zx::testing::TempDataDir dir;
  std::shared_ptr<TranslationState> state = make_translation_state(dir.path(), zx::translation::TranslateSettings{});
  TranslationPart part{state};
  SharedPresenter presenter{testing::make_presenter({testing::text_slide("Psalm", {"Amen"})}, dir.path() / "media")};
  BroadcastContext context = build_http_state(std::nullopt, {}, StoragePaths{}, std::nullopt);
  // The row's clock of pauses, moved by the test; shared with threads that may outlive a step.
  std::shared_ptr<std::atomic<std::chrono::steady_clock::rep>> ticks =
      std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(
          std::chrono::steady_clock::now().time_since_epoch().count());
  std::unique_ptr<TranslationPeer> peer;

  TableRow(Scope scope_in, Behaviour behaviour_in, int lines_in)
      : scope(scope_in), behaviour(behaviour_in), lines(lines_in) {}

  bool treated_badly(std::string_view text, std::string_view target) const {
    if (behaviour == Behaviour::Answers) return false;
    switch (scope) {
      case Scope::OneLanguage: return target == "fa";
      case Scope::OneText: return text == kFirstLine;
      case Scope::EveryLanguage: return true;
    }
    return false;
  }
  bool silent_kind() const { return behaviour == Behaviour::Silent || behaviour == Behaviour::Trickles; }

  std::optional<std::string> answer(const TranslationCall& call) const {
    const auto good = zx::testing::translated_reply("[" + call.target + "] " + call.q);
    if (healed || !treated_badly(call.q, call.target)) return good;
    switch (behaviour) {
      case Behaviour::Answers: return good;
      case Behaviour::Refuses:
        if (scope == Scope::OneLanguage) {
          return zx::testing::http_reply(400, "Bad Request", json{{"error", call.target + " is not supported"}}.dump());
        }
        if (scope == Scope::OneText) {
          return zx::testing::http_reply(400, "Bad Request",
                                         R"j({"error":"Invalid request: request (160) exceeds text limit (120)"})j");
        }
        return zx::testing::http_reply(403, "Forbidden", R"({"error":"Invalid API key"})");
      case Behaviour::Silent: return std::nullopt;
      case Behaviour::Trickles: return good;  // a byte at a time, far slower than the time-out
    }
    return good;
  }

  void start() {
    // The time-out grows on a slow machine (under sanitizers, under load): a trickle is paced from
    // it, an eighth of it a byte, so a whole reply takes many time-outs however far it grew.
    const auto call_timeout = zx::testing::scaled(std::chrono::milliseconds(4000));
    const auto trickle = std::max(std::chrono::milliseconds(300), call_timeout / 8);
    peer = std::make_unique<TranslationPeer>([this](const TranslationCall& call) { return answer(call); },
                                             TranslationPeer::Calls::SideBySide);
    peer->pace([this, trickle](const TranslationCall& call) {
      return behaviour == Behaviour::Trickles && !healed && treated_badly(call.q, call.target)
                 ? trickle
                 : std::chrono::milliseconds(0);
    });
    zx::translation::TranslateSettings settings;
    settings.endpoint = peer->url();
    ASSERT_TRUE(update_translation_settings(*state, settings));
    context.translate = part;
    state->call_timeout = call_timeout;
    state->caption_wait = std::chrono::milliseconds(300);
    state->now = [ticks = ticks] {
      return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks->load()));
    };
  }
  void move_clock(std::chrono::steady_clock::duration by) { *ticks += by.count(); }

  std::size_t calls_in_flight() {
    std::lock_guard lock(state->mutex);
    return state->calls_in_flight;
  }
  bool line_settled() {
    std::lock_guard lock(state->mutex);
    return state->calls_in_flight == 0 && state->caption_pending.empty();
  }
  json feed(const std::string& target) {
    return json::parse(handle_listen_feed(presenter, context, "from=sv&to=" + target).body);
  }
  // Shown: in the hall and on the language's feed.
  bool shows(const std::string& target, std::string_view line) {
    const std::string translated = "[" + target + "] " + std::string(line);
    bool in_hall = false;
    for (const auto& hall_line : latest_sermon_translation(*state).lines) {
      if (hall_line.lang == target && hall_line.text == translated) in_hall = true;
    }
    const auto view = feed(target);
    return in_hall && view["source"] == line && view["translated"] == translated && !view.contains("hint");
  }
  json post(std::string_view line, int* status = nullptr) {
    const auto reply = handle_translate_caption(part, json{{"text", line}}.dump());
    if (status) *status = reply.status;
    return json::parse(reply.body);
  }
};

std::string row_name(const TableRow& row) {
  return std::string(scope_name(row.scope)) + " " + behaviour_name(row.behaviour) + ", " +
         (row.lines == 1 ? "one line" : "two lines in flight");
}

// The operator's reply to a line: every language is translated or still on its way; a silent or
// trickling language is on its way, since its call cannot have ended yet.
void check_reply(TableRow& row, const json& reply, int status, std::string_view line) {
  if (status == 400) {
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("översättningen misslyckades (")) << reply;
    EXPECT_FALSE(row.silent_kind()) << reply;
    return;
  }
  ASSERT_EQ(status, 200) << reply;
  std::set<std::string> pending;
  for (const auto& code : reply.value("pending", json::array())) pending.insert(code.get<std::string>());
  for (const auto& target : kTargets) {
    SCOPED_TRACE(target);
    const auto text = reply["translations"][target].get<std::string>();
    if (pending.contains(target)) {
      EXPECT_EQ(text, line);
    } else {
      EXPECT_EQ(text, "[" + target + "] " + std::string(line));
    }
    if (row.silent_kind() && row.treated_badly(line, target)) {
      EXPECT_TRUE(pending.contains(target)) << reply;
    }
  }
}

// The hint a phone shows for a language the service treated badly, once its calls have ended.
std::string settled_hint(const TableRow& row, const std::string& target) {
  const std::string name = target == "fa" ? "persiska" : target == "ar" ? "arabiska" : "spanska";
  if (row.behaviour == Behaviour::Refuses) {
    // Two texts refused naming the language: the service does not have it. A refused text, or a
    // refusal of everything, says nothing of the language.
    if (row.scope == Scope::OneLanguage && row.lines == 2) {
      return "Källtexten visas: översättning till " + name + " finns inte hos tjänsten.";
    }
    return std::string(kListenHintRefused);
  }
  // Silent for two texts: the language (or, when every call went silent, the service) is paused.
  if (row.lines == 2 && row.scope != Scope::OneText) {
    return "Översättningen till " + name + " är pausad i 10 s till — källtexten visas så länge.";
  }
  return std::string(kListenHintFailed);
}

void run_row(TableRow& row) {
  SCOPED_TRACE(row_name(row));
  row.start();
  const std::string first(kFirstLine);
  const std::string second(kSecondLine);
  const std::string current = row.lines == 2 ? second : first;

  // The operator's line is answered while a silent language's call is still open.
  int status = 0;
  // (check_reply sees the silent language on its way; its call is made by a thread of its own,
  // which on a busy machine may begin only after the reply: it is waited for, and stays open for
  // the service's time-out.)
  const auto silent_call_open = [&row] {
    return zx::testing::wait_until([&row] { return row.calls_in_flight() > 0; }, std::chrono::seconds(20));
  };
  auto reply = row.post(first, &status);
  check_reply(row, reply, status, first);
  if (row.silent_kind()) {
    EXPECT_TRUE(silent_call_open()) << "the silent language was never asked";
  }
  if (row.lines == 2) {
    reply = row.post(second, &status);
    check_reply(row, reply, status, second);
    if (row.silent_kind()) {
      EXPECT_TRUE(silent_call_open());
    }
  }

  // Each healthy language of the current line shows as it arrives, while the silent ones' calls
  // are still open; those show the line itself, on its way.
  std::vector<std::string> healthy;
  std::vector<std::string> treated_badly;
  for (const auto& target : kTargets) (row.treated_badly(current, target) ? treated_badly : healthy).push_back(target);
  EXPECT_TRUE(zx::testing::wait_until(
      [&] {
        for (const auto& target : healthy) {
          if (!row.shows(target, current)) return false;
        }
        return true;
      },
      std::chrono::seconds(20)));
  if (row.silent_kind()) {
    EXPECT_TRUE(silent_call_open()) << "a healthy language waited for the silent one";
    for (const auto& target : treated_badly) {
      SCOPED_TRACE(target);
      const auto view = row.feed(target);
      EXPECT_EQ(view["translated"], current);
      EXPECT_EQ(view["hint"], kListenHintPending);
    }
  }

  // When every call has ended, the current line stands as it should: the healthy languages
  // translated (a late answer to the first line never replaces the second), the others the line
  // itself with a hint that says what happened.
  ASSERT_TRUE(zx::testing::wait_until([&] { return row.line_settled(); }, std::chrono::seconds(30)));
  EXPECT_EQ(latest_caption_record(*row.state).source, current);
  for (const auto& target : healthy) EXPECT_TRUE(row.shows(target, current)) << target;
  for (const auto& target : treated_badly) {
    SCOPED_TRACE(target);
    const auto view = row.feed(target);
    EXPECT_EQ(view["translated"], current);
    EXPECT_EQ(view["hint"], settled_hint(row, target));
  }

  // The service mends. The next line is translated into every language at once, but for a
  // language, or a service, that is paused: those only once the pause has passed.
  row.healed = true;
  row.state->caption_wait = std::chrono::seconds(30);
  std::set<std::string> paused;
  if (row.silent_kind() && row.lines == 2 && row.scope != Scope::OneText) {
    for (const auto& target : treated_badly) paused.insert(target);
  }
  reply = row.post("Nästa rad", &status);
  for (const auto& target : kTargets) {
    SCOPED_TRACE(target);
    EXPECT_EQ(row.shows(target, "Nästa rad"), !paused.contains(target));
  }
  EXPECT_EQ(status, paused.empty() ? 200 : 400) << reply;
  if (!paused.empty()) {
    EXPECT_NE(reply["error"].get<std::string>().find("är pausad i 10 s till — senast: nätverk: servern svarade inte i tid"),
              std::string::npos)
        << reply;
  }
  row.move_clock(kTranslationBackoff + std::chrono::seconds(1));
  reply = row.post("Sista raden", &status);
  EXPECT_EQ(status, 200) << reply;
  for (const auto& target : kTargets) EXPECT_TRUE(row.shows(target, "Sista raden")) << target;
}

// Time is a table: a service that answers, refuses, goes silent or trickles, for one language, one
// text or every language, with one line or two in flight. No language waits for another, the
// operator's line is answered at once, silence is scoped like an answer, and the next line goes
// out. The rows run side by side, so the table takes about one time-out.
TEST(TranslationTable, EachLanguageOfEachLineShowsAsItArrivesAndTheNextLineTranslates) {
  std::vector<std::unique_ptr<TableRow>> rows;
  for (const auto scope : {Scope::OneLanguage, Scope::OneText, Scope::EveryLanguage}) {
    for (const auto behaviour : {Behaviour::Answers, Behaviour::Refuses, Behaviour::Silent, Behaviour::Trickles}) {
      for (const int lines : {1, 2}) rows.push_back(std::make_unique<TableRow>(scope, behaviour, lines));
    }
  }
  std::vector<std::thread> threads;
  for (auto& row : rows) threads.emplace_back([&row] { run_row(*row); });
  for (auto& thread : threads) thread.join();
}

// A refusal of the text (too long for the service) is about that text: after two long lines the
// phones do not read that the service lacks their languages, and the next line is translated.
TEST(TranslationTable, ATextTheServiceRefusesSaysNothingOfTheLanguages) {
  zx::testing::TempDataDir dir;
  auto state = make_translation_state(dir.path(), zx::translation::TranslateSettings{});
  TranslationPeer peer([](const TranslationCall& call) -> std::optional<std::string> {
    if (call.q.size() > 120) {
      return zx::testing::http_reply(400, "Bad Request",
                                     R"j({"error":"Invalid request: request (160) exceeds text limit (120)"})j");
    }
    return zx::testing::translated_reply("[" + call.target + "] " + call.q);
  });
  zx::translation::TranslateSettings settings;
  settings.endpoint = peer.url();
  ASSERT_TRUE(update_translation_settings(*state, settings));
  state->caption_wait = std::chrono::seconds(30);
  for (const char fill : {'a', 'b'}) {
    const auto refused = translate_to_targets(*state, "sv", std::string(160, fill));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "översättningen misslyckades (fa, ar, es); raden visas oöversatt — tjänsten svarade 400: Invalid request: "
              "request (160) exceeds text limit (120)");
  }
  SharedPresenter presenter{testing::make_presenter({testing::text_slide("Psalm", {"Amen"})}, dir.path() / "media")};
  BroadcastContext context = build_http_state(std::nullopt, {}, StoragePaths{}, std::nullopt);
  context.translate.replace(state);
  for (const auto* target : {"fa", "ar", "es"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(language_refused(*state, "sv", target));
    const auto view = json::parse(handle_listen_feed(presenter, context, std::string("from=sv&to=") + target).body);
    EXPECT_EQ(view["hint"], kListenHintRefused);
  }
  const auto next = translate_to_targets(*state, "sv", "Amen");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->record.translations.at("fa"), "[fa] Amen");
  EXPECT_TRUE(next->pending.empty());
}

// A language the service pauses (a 429) says so, and until when, on the phones and to the operator.
TEST(TranslationTable, APausedLanguageSaysForHowLong) {
  zx::testing::TempDataDir dir;
  auto state = make_translation_state(dir.path(), zx::translation::TranslateSettings{});
  TranslationPeer peer([](const TranslationCall& call) -> std::optional<std::string> {
    if (call.target == "ar") return zx::testing::http_reply(429, "Too Many Requests", "", "Retry-After: 150\r\n");
    return zx::testing::translated_reply("[" + call.target + "] " + call.q);
  });
  zx::translation::TranslateSettings settings;
  settings.endpoint = peer.url();
  ASSERT_TRUE(update_translation_settings(*state, settings));
  state->caption_wait = std::chrono::seconds(30);
  auto now = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  state->now = [now] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(now->load())); };
  EXPECT_EQ(translate_to_targets(*state, "sv", "Guds nåd").error(),
            "översättningen misslyckades (ar); raden visas oöversatt på ar, översatt till fa, es gick ut — tjänsten "
            "svarade 429");
  *now += std::chrono::steady_clock::duration(std::chrono::seconds(30)).count();
  EXPECT_EQ(translate_to_targets(*state, "sv", "Frid").error(),
            "översättningen misslyckades (ar); raden visas oöversatt på ar, översatt till fa, es gick ut — "
            "översättningen till arabiska är pausad i 2 min till — senast: tjänsten svarade 429");
  SharedPresenter presenter{testing::make_presenter({testing::text_slide("Psalm", {"Amen"})}, dir.path() / "media")};
  BroadcastContext context = build_http_state(std::nullopt, {}, StoragePaths{}, std::nullopt);
  context.translate.replace(state);
  const auto view = json::parse(handle_listen_feed(presenter, context, "from=sv&to=ar").body);
  EXPECT_EQ(view["hint"], "Översättningen till arabiska är pausad i 2 min till — källtexten visas så länge.");
  *now += std::chrono::steady_clock::duration(std::chrono::seconds(29)).count();
  EXPECT_EQ(json::parse(handle_listen_feed(presenter, context, "from=sv&to=ar").body)["hint"],
            "Översättningen till arabiska är pausad i 1 min 31 s till — källtexten visas så länge.");
  EXPECT_EQ(peer.calls().size(), 3u + 2u);
}

// The calls are shared: a language that hangs holds at most its own share, so the healthy
// languages of every later line still get a call at once; a line that a later one has replaced
// gives up its wait, and the newest line's language is asked once its share is free.
TEST(TranslationTable, AHangingLanguageHoldsOnlyItsShareOfTheCalls) {
  zx::testing::TempDataDir dir;
  auto state = make_translation_state(dir.path(), zx::translation::TranslateSettings{});
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::size_t held = 0;
  TranslationPeer peer(
      [&](const TranslationCall& call) -> std::optional<std::string> {
        if (call.target == "fa") {
          std::unique_lock lock(mutex);
          ++held;
          changed.notify_all();
          changed.wait(lock, [&] { return released; });
        }
        return zx::testing::translated_reply("[" + call.target + "] " + call.q);
      },
      TranslationPeer::Calls::SideBySide);
  zx::translation::TranslateSettings settings;
  settings.endpoint = peer.url();
  ASSERT_TRUE(update_translation_settings(*state, settings));
  state->max_calls = 4;
  state->caption_wait = std::chrono::milliseconds(100);
  const auto shown_in_hall = [&](const std::string& line) {
    const auto hall = latest_sermon_translation(*state);
    std::set<std::string> shown;
    for (const auto& row : hall.lines) {
      if (hall.source == line && row.text.ends_with(line)) shown.insert(row.lang);
    }
    return shown;
  };
  for (int i = 1; i <= 5; ++i) {
    const std::string line = "Rad " + std::to_string(i);
    SCOPED_TRACE(line);
    ASSERT_TRUE(translate_to_targets(*state, "sv", line));
    EXPECT_TRUE(zx::testing::wait_until(
        [&] { return shown_in_hall(line) == std::set<std::string>{"ar", "es"}; }, std::chrono::seconds(20)));
    std::lock_guard lock(state->mutex);
    EXPECT_LE(state->calls_of_pair["sv|fa"], 2u);
  }
  {
    std::unique_lock lock(mutex);
    EXPECT_EQ(held, 2u);  // the first two lines' Persian
    released = true;
  }
  changed.notify_all();
  // The newest line's Persian is asked once the share is free; the lines between gave their turn up.
  EXPECT_TRUE(zx::testing::wait_until([&] { return shown_in_hall("Rad 5").contains("fa"); }, std::chrono::seconds(20)));
  std::set<std::string> persian;
  for (const auto& call : peer.calls()) {
    if (call.target == "fa") persian.insert(call.q);
  }
  EXPECT_EQ(persian, (std::set<std::string>{"Rad 1", "Rad 2", "Rad 5"}));
}

TEST(TranslationTable, PauseLeftTexts) {
  using std::chrono::milliseconds;
  EXPECT_EQ(pause_left_text(milliseconds(1)), "i 1 s till");
  EXPECT_EQ(pause_left_text(milliseconds(0)), "i 1 s till");
  EXPECT_EQ(pause_left_text(milliseconds(9001)), "i 10 s till");
  EXPECT_EQ(pause_left_text(milliseconds(60000)), "i 1 min till");
  EXPECT_EQ(pause_left_text(milliseconds(299500)), "i 5 min till");
  EXPECT_EQ(pause_left_text(milliseconds(61000)), "i 1 min 1 s till");
}

}  // namespace
}  // namespace zx::api
