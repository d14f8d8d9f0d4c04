#include "api/handlers_listen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "api/handlers_hall.h"
#include "api/handlers_translate.h"
#include "api/test_fixture.h"
#include "core/testing/chromium.h"
#include "core/testing/deadline.h"
#include "core/testing/run_program.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/translation_peer.h"
#include "core/utc_time.h"
#include "video/test_support.h"

namespace zx::api {
namespace {

// A context without a data folder and without a translation state.
BroadcastContext bare_context() { return build_http_state(std::nullopt, {}, StoragePaths{}, std::nullopt); }

using http::ApiResponse;
using nlohmann::json;
using video::testing::eventually;
using zx::testing::HeldTranslationPeer;
using zx::testing::TranslationPeer;

// The text of a QR code as a phone reads it: the SVG drawn to PNG by rsvg-convert, then decoded
// by zbarimg.
std::string scan_qr(const std::string& svg) {
  zx::testing::TempDataDir dir;
  const auto svg_file = dir.path() / "qr.svg";
  const auto png_file = dir.path() / "qr.png";
  std::ofstream(svg_file, std::ios::binary) << svg;
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}};
  const auto drawn = zx::testing::run_program("/usr/bin/rsvg-convert", {"-o", png_file.string(), svg_file.string()},
                                              {.env = env});
  EXPECT_EQ(drawn.exit_code, 0) << drawn.err;
  const auto read = zx::testing::run_program("/usr/bin/zbarimg", {"--raw", "-q", png_file.string()}, {.env = env});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  auto text = read.out;
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// A running order with one live slide, and a translation part in a private data folder.
struct ListenFixture : ::testing::Test {
  zx::testing::TempDataDir dir;
  SharedPresenter presenter{testing::make_presenter(
      {testing::text_slide("Psalm", {"Guds nåd", "är stor"}), testing::text_slide("Bön", {"Amen"})},
      dir.path() / "media")};
  BroadcastContext context = bare_context();
  ListenFixture() { context.translate.replace(testing::patient_translation_state(dir.path())); }
  TranslationState& state() { return *current_translation_state(context.translate); }
  void use_service(const std::string& url, std::optional<std::string> key = std::nullopt) {
    zx::translation::TranslateSettings settings;
    settings.endpoint = url;
    settings.api_key = std::move(key);
    ASSERT_TRUE(update_translation_settings(state(), settings));
  }
  void use_service(const TranslationPeer& peer, std::optional<std::string> key = std::nullopt) {
    use_service(peer.url(), std::move(key));
  }
  json feed(std::string_view query, int status = 200) {
    const auto reply = handle_listen_feed(presenter, context, query);
    EXPECT_EQ(reply.status, status) << reply.body;
    EXPECT_EQ(reply.content_type, http::kJsonContentType);
    return json::parse(reply.body);
  }
  // Polls until the view no longer waits for its translation (the first poll of a text starts
  // the call and answers before it ends).
  json settled(std::string_view query) {
    json view;
    EXPECT_TRUE(eventually([&] {
      view = feed(query);
      return view.value("hint", "") != kListenHintPending;
    }, std::chrono::seconds(20)));
    return view;
  }
};

TEST_F(ListenFixture, TheFeedShowsTheSermonLineOrTheLiveSlideTranslated) {
  TranslationPeer peer;
  use_service(peer);
  presenter.lock()->blank = true;
  EXPECT_EQ(handle_listen_feed(presenter, context, "from=sv&to=fa").body,
            R"({"from":"sv","to":"fa","label":"Svenska → Persiska","rtl":true,"source":"","translated":"",)"
            R"("api_key_set":false})");
  EXPECT_TRUE(peer.calls().empty());

  presenter.lock()->blank = false;
  auto view = settled("from=sv&to=ar");
  EXPECT_EQ(view["source"], "Guds nåd\när stor");
  EXPECT_EQ(view["translated"], "[ar] Guds nåd\när stor");
  for (int poll = 0; poll < 3; ++poll) feed("from=sv&to=ar");
  EXPECT_EQ(peer.calls().size(), 1u);  // later polls come from the cache

  // A Swedish sermon line wins on every page from Swedish; pages into Swedish keep the slide.
  ASSERT_TRUE(translate_to_targets(state(), "sv", "Frid vare med er"));
  view = feed("from=sv&to=es");
  EXPECT_EQ(view["source"], "Frid vare med er");
  EXPECT_EQ(view["translated"], "[es] Frid vare med er");
  EXPECT_EQ(view["rtl"], false);
  view = settled("from=fa&to=sv");
  EXPECT_EQ(view["source"], "Guds nåd\när stor");
  EXPECT_EQ(view["translated"], "[sv] Guds nåd\när stor");

  // A line without the page's target shows its source.
  {
    std::lock_guard lock(state().mutex);
    state().caption.translations.erase("fa");
  }
  view = feed("from=sv&to=fa");
  EXPECT_EQ(view["translated"], "Frid vare med er");
}

TEST_F(ListenFixture, NeitherThePageNorAPollWaitsForAHungService) {
  HeldTranslationPeer hung([](const zx::testing::TranslationCall&) {
    return zx::testing::http_reply(503, "Service Unavailable", "{}");
  });
  use_service(hung.url());
  state().max_calls = 2;
  // The page starts no call: it shows the line untranslated, with the hint.
  const auto page = handle_listen_page(presenter, context, "from=fa&to=sv");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<p class=\"state\" id=\"state\" lang=\"sv\" dir=\"ltr\">" +
                           std::string(kListenHintPending) + "</p>"),
            std::string::npos)
      << page.body;
  {
    std::lock_guard lock(state().mutex);
    EXPECT_EQ(state().calls_in_flight, 0u);
  }
  // The first poll starts the call in the background and answers at once, as do all after it.
  std::atomic<bool> answered{false};
  std::thread polls([&] {
    for (int poll = 0; poll < 20; ++poll) {
      const auto view = feed("from=fa&to=sv");
      EXPECT_EQ(view["translated"], "Guds nåd\när stor");
      EXPECT_EQ(view["hint"], kListenHintPending);
    }
    answered = true;
  });
  EXPECT_TRUE(eventually([&] { return answered.load(); }, std::chrono::seconds(20))) << "polls waited for the service";
  ASSERT_TRUE(hung.wait_for_calls(1));
  presenter.lock()->position = 1;  // "Amen" takes the second slot
  EXPECT_EQ(feed("from=fa&to=sv")["hint"], kListenHintPending);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(state().mutex);
    return state().calls_in_flight == 2;
  }, std::chrono::seconds(20)));
  presenter.lock()->slides[1].body = {"Halleluja"};  // no slot left: answered at once, no call
  const auto busy = feed("from=fa&to=sv");
  EXPECT_EQ(busy["translated"], "Halleluja");
  EXPECT_EQ(busy["hint"], kListenHintPending);

  // A 503 answers its own call only: the texts it answered show the other hint for a while,
  // without a call, and a new text is asked.
  hung.release();
  polls.join();
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(state().mutex);
    return state().calls_in_flight == 0;
  }, std::chrono::seconds(20)));
  EXPECT_EQ(hung.calls().size(), 2u);
  presenter.lock()->slides[1].body = {"Amen"};
  const auto failed = feed("from=fa&to=sv");
  EXPECT_EQ(failed["translated"], "Amen");
  EXPECT_EQ(failed["hint"], kListenHintFailed);
  const auto failed_page = handle_listen_page(presenter, context, "from=fa&to=sv").body;
  EXPECT_NE(failed_page.find("<p class=\"state\" id=\"state\" lang=\"sv\" dir=\"ltr\">" +
                             std::string(kListenHintFailed) + "</p>"),
            std::string::npos)
      << failed_page;
  EXPECT_EQ(hung.calls().size(), 2u);
  presenter.lock()->slides[1].body = {"Halleluja"};
  EXPECT_EQ(feed("from=fa&to=sv")["hint"], kListenHintPending);
  EXPECT_TRUE(eventually([&] { return hung.calls().size() == 3; }, std::chrono::seconds(20)));
}

// A sermon line that could not be translated into a page's language says so there, as a slide does.
TEST_F(ListenFixture, AFailedSermonLineShowsTheHint) {
  TranslationPeer peer([](const zx::testing::TranslationCall& call) -> std::optional<std::string> {
    if (call.target == "fa") return zx::testing::http_reply(400, "Bad Request", R"({"error":"fa is not supported"})");
    return zx::testing::translated_reply("[" + call.target + "] " + call.q);
  });
  use_service(peer);
  EXPECT_FALSE(translate_to_targets(state(), "sv", "Frid vare med er"));
  auto view = feed("from=sv&to=fa");
  EXPECT_EQ(view["translated"], "Frid vare med er");
  EXPECT_EQ(view["hint"], kListenHintRefused);  // the service answered: no "back soon"
  view = feed("from=sv&to=ar");
  EXPECT_EQ(view["translated"], "[ar] Frid vare med er");
  EXPECT_FALSE(view.contains("hint")) << view;
  // Refused for a second line: the service does not have the language, and the page says so.
  EXPECT_FALSE(translate_to_targets(state(), "sv", "Guds nåd är stor"));
  view = feed("from=sv&to=fa");
  EXPECT_EQ(view["hint"], "Källtexten visas: översättning till persiska finns inte hos tjänsten.");
  EXPECT_NE(handle_listen_page(presenter, context, "from=sv&to=fa").body.find("översättning till persiska finns inte hos tjänsten"),
            std::string::npos);
  // The next line that goes out whole takes the hint away.
  TranslationPeer mended;
  use_service(mended);
  ASSERT_TRUE(translate_to_targets(state(), "sv", "Amen"));
  EXPECT_FALSE(feed("from=sv&to=fa").contains("hint"));
}

// A service that refuses one language: that language's page shows the hint, the others go on.
TEST_F(ListenFixture, ARefusedLanguageLeavesTheOtherFeedsTranslated) {
  TranslationPeer peer([](const zx::testing::TranslationCall& call) -> std::optional<std::string> {
    if (call.target == "fa") return zx::testing::http_reply(400, "Bad Request", R"({"error":"fa is not supported"})");
    return zx::testing::translated_reply("[" + call.target + "] " + call.q);
  });
  use_service(peer);
  auto view = settled("from=sv&to=fa");
  EXPECT_EQ(view["translated"], "Guds nåd\när stor");
  EXPECT_EQ(view["hint"], kListenHintRefused);
  for (const auto* query : {"from=sv&to=ar", "from=sv&to=es"}) {
    SCOPED_TRACE(query);
    view = settled(query);
    EXPECT_TRUE(view["translated"].get<std::string>().starts_with("[")) << view;
    EXPECT_FALSE(view.contains("hint")) << view;
  }
  // The refused pair is not asked again at every poll.
  const auto calls = peer.calls().size();
  for (int poll = 0; poll < 5; ++poll) EXPECT_EQ(feed("from=sv&to=fa")["hint"], kListenHintRefused);
  EXPECT_EQ(peer.calls().size(), calls);
}

// A translation service whose answers the test lets out: a call for a text waits until the test
// releases that text (or every text), then gets what the row's reply gives it (nothing: silence).
class GatedService {
 public:
  using Reply = std::function<std::optional<std::string>(const zx::testing::TranslationCall&)>;
  explicit GatedService(Reply reply) : reply_(std::move(reply)) {}
  ~GatedService() { release_all(); }  // the peer (declared last) goes first, its calls let out

  std::string url() const { return peer_.url(); }
  void release(const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      released_.insert(text);
    }
    open_.notify_all();
  }
  void release_all() {
    {
      std::lock_guard lock(mutex_);
      all_released_ = true;
    }
    open_.notify_all();
  }
  std::size_t calls_for(std::string_view text, std::string_view target) const {
    std::size_t count = 0;
    for (const auto& call : peer_.calls()) count += call.q == text && call.target == target;
    return count;
  }

 private:
  std::optional<std::string> answer(const zx::testing::TranslationCall& call) {
    {
      std::unique_lock lock(mutex_);
      open_.wait(lock, [&] { return all_released_ || released_.contains(call.q); });
    }
    return reply_(call);
  }

  Reply reply_;
  std::mutex mutex_;
  std::condition_variable open_;
  std::set<std::string> released_;
  bool all_released_ = false;
  TranslationPeer peer_{[this](const zx::testing::TranslationCall& call) { return answer(call); },
                        TranslationPeer::Calls::SideBySide};
};

// How the service keeps pace with the speech: it answers each line at once, each before the next
// line comes (just under the line interval), or slower than the lines come.
enum class Pace { AtOnce, UnderTheInterval, SlowerThanSpeech };

// Time is a table: sermon lines half a second apart against a service that answers at once, just
// under the line interval, slower than the speech, or that from the second line on is silent in
// Persian, refuses it with 429 or 503 (Retry-After in seconds, as a date, or none), or is gone in
// every language and comes back. What the phones' feed and the hall carry for Persian and Arabic
// is asserted: each language keeps its newest translation (never an older line after a newer
// one) with how far it lies behind and why, a pause says for how long, and one language held up
// holds up only itself.
TEST_F(ListenFixture, EachLanguageKeepsItsNewestTranslationWhateverThePaceOfTheService) {
  enum class Fault { None, SilentInPersian, GoneEverywhere, Status429, Status503, Status503Date, Status503Bare };
  const struct Row {
    std::string_view name;
    Pace pace;
    Fault fault;
    // The Persian phone once lines 2 and 3 have had their answers (or their time-outs): the
    // translation it shows, and its hint; "" for none.
    std::string_view fa_translated;
    std::vector<std::string> fa_hints;  // any of these
    bool arabic_held = false;           // Arabic is held up too (the whole service)
  } rows[] = {
      {"answers at once", Pace::AtOnce, Fault::None, "[fa] Rad 3", {""}},
      {"just under the line interval", Pace::UnderTheInterval, Fault::None, "[fa] Rad 3", {""}},
      {"slower than the speech", Pace::SlowerThanSpeech, Fault::None, "[fa] Rad 3", {""}},
      {"silent in Persian",
       Pace::AtOnce,
       Fault::SilentInPersian,
       "[fa] Rad 1",
       {"Översättningen släpar: den ligger 2 rader efter talet (1 s). Översättningen till persiska är pausad i 10 s "
        "till — den senaste översättningen visas så länge."}},
      {"429 with Retry-After in seconds",
       Pace::AtOnce,
       Fault::Status429,
       "[fa] Rad 1",
       {"Översättningen släpar: den ligger 2 rader efter talet (1 s). Översättningen till persiska är pausad i 2 min "
        "till — den senaste översättningen visas så länge."}},
      {"503 with Retry-After in seconds",
       Pace::AtOnce,
       Fault::Status503,
       "[fa] Rad 1",
       {"Översättningen släpar: den ligger 2 rader efter talet (1 s). Översättningen till persiska är pausad i 2 min "
        "till — den senaste översättningen visas så länge."}},
      // The date is read by the system clock a moment after it was written: a second may pass.
      {"503 with Retry-After as a date",
       Pace::AtOnce,
       Fault::Status503Date,
       "[fa] Rad 1",
       {"Översättningen släpar: den ligger 2 rader efter talet (1 s). Översättningen till persiska är pausad i 2 min "
        "till — den senaste översättningen visas så länge.",
        "Översättningen släpar: den ligger 2 rader efter talet (1 s). Översättningen till persiska är pausad i 1 min "
        "59 s till — den senaste översättningen visas så länge."}},
      {"503 without Retry-After",
       Pace::AtOnce,
       Fault::Status503Bare,
       "[fa] Rad 1",
       {"Översättningen släpar: den ligger 2 rader efter talet (1 s). " + std::string(kListenHintFailedEarlier)}},
      {"gone everywhere, then back",
       Pace::AtOnce,
       Fault::GoneEverywhere,
       "[fa] Rad 1",
       {"Översättningen släpar: den ligger 2 rader efter talet (1 s). Översättningen till persiska är pausad i 10 s "
        "till — den senaste översättningen visas så länge."},
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    zx::testing::TempDataDir data;
    context.translate.replace(testing::patient_translation_state(data.path()));
    std::atomic<bool> healed{false};
    const std::string retry_date = zx::testing::http_date(read_unix_seconds() + 120);
    GatedService service([&](const zx::testing::TranslationCall& call) -> std::optional<std::string> {
      const auto good = zx::testing::translated_reply("[" + call.target + "] " + call.q);
      const bool faulty = !healed && call.q != "Rad 1" && (row.fault == Fault::GoneEverywhere || call.target == "fa");
      if (!faulty) return good;
      switch (row.fault) {
        case Fault::None:
          return good;
        case Fault::SilentInPersian:
        case Fault::GoneEverywhere:
          return std::nullopt;
        case Fault::Status429:
          return zx::testing::http_reply(429, "Too Many Requests", R"({"error":"slow down"})", "Retry-After: 120\r\n");
        case Fault::Status503:
          return zx::testing::http_reply(503, "Service Unavailable", "", "Retry-After: 120\r\n");
        case Fault::Status503Date:
          return zx::testing::http_reply(503, "Service Unavailable", "", "Retry-After: " + retry_date + "\r\n");
        case Fault::Status503Bare:
          return zx::testing::http_reply(503, "Service Unavailable", "");
      }
      return good;
    });
    use_service(service.url());
    auto& translation = state();
    translation.caption_wait = std::chrono::milliseconds(0);  // the operator's post answers at once
    translation.call_timeout = zx::testing::scaled(std::chrono::milliseconds(4000));
    auto ticks = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    translation.now = [ticks] {
      return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks->load()));
    };
    const auto move_clock = [&](std::chrono::milliseconds by) {
      *ticks += std::chrono::steady_clock::duration(by).count();
    };
    const auto settled_line = [&] {
      return zx::testing::wait_until(
          [&] {
            std::lock_guard lock(translation.mutex);
            return translation.calls_in_flight == 0 && translation.caption_pending.empty();
          },
          std::chrono::seconds(30));
    };
    // The hall's row of a language as "text | its own source | lines behind"; "" for none. The
    // hall, as the phones, shows each translation with the line it translates.
    const auto hall_row = [&](std::string_view lang) {
      const auto hall = latest_sermon_translation(translation);
      for (const auto& line : hall.lines) {
        if (line.lang == lang) return line.text + " | " + line.source + " | " + std::to_string(line.behind);
      }
      return std::string();
    };
    const auto post = [&](const std::string& line) {
      move_clock(std::chrono::milliseconds(500));
      (void)translate_to_targets(translation, "sv", line);
    };
    // Shown on the phone and in the hall, with no hint.
    const auto shows = [&](std::string_view lang, const std::string& line) {
      const auto view = feed("from=sv&to=" + std::string(lang));
      const std::string translated = "[" + std::string(lang) + "] " + line;
      return view["source"] == line && view["translated"] == translated && !view.contains("hint") &&
             hall_row(lang) == translated + " | " + line + " | 0";
    };
    if (row.pace == Pace::AtOnce) service.release_all();

    post("Rad 1");
    service.release("Rad 1");
    ASSERT_TRUE(zx::testing::wait_until([&] { return shows("fa", "Rad 1") && shows("ar", "Rad 1"); },
                                        std::chrono::seconds(30)));
    if (row.pace == Pace::UnderTheInterval) {
      for (const std::string line : {"Rad 2", "Rad 3"}) {
        post(line);
        // Until its translation comes, the line before it shows, one line behind.
        auto view = feed("from=sv&to=fa");
        const std::string before = line == "Rad 2" ? "Rad 1" : "Rad 2";
        EXPECT_EQ(view["source"], before);
        EXPECT_EQ(view["translated"], "[fa] " + before);
        EXPECT_EQ(view["hint"], "Översättningen släpar: den ligger 1 rad efter talet (1 s).");
        EXPECT_EQ(hall_row("fa"), "[fa] " + before + " | " + before + " | 1");
        service.release(line);
        ASSERT_TRUE(zx::testing::wait_until([&] { return shows("fa", line); }, std::chrono::seconds(30)));
      }
    } else if (row.pace == Pace::SlowerThanSpeech) {
      post("Rad 2");
      post("Rad 3");
      auto view = feed("from=sv&to=fa");
      EXPECT_EQ(view["translated"], "[fa] Rad 1");
      EXPECT_EQ(view["source"], "Rad 1");
      EXPECT_EQ(view["hint"], "Översättningen släpar: den ligger 2 rader efter talet (1 s).");
      EXPECT_EQ(hall_row("fa"), "[fa] Rad 1 | Rad 1 | 2");
      // The third line's answer comes first; the second's, later, never takes its place.
      service.release("Rad 3");
      ASSERT_TRUE(zx::testing::wait_until([&] { return shows("fa", "Rad 3") && shows("ar", "Rad 3"); },
                                          std::chrono::seconds(30)));
      service.release("Rad 2");
      ASSERT_TRUE(settled_line());
      EXPECT_EQ(service.calls_for("Rad 2", "fa"), 1u);
      EXPECT_TRUE(shows("fa", "Rad 3"));
    } else {
      // A refusal is answered before the next line comes; silence lasts while the next line comes.
      const bool refuses = row.fault != Fault::SilentInPersian && row.fault != Fault::GoneEverywhere;
      post("Rad 2");
      if (refuses) {
        ASSERT_TRUE(settled_line());
      }
      post("Rad 3");
      ASSERT_TRUE(settled_line());
    }

    // Persian as the row says; Arabic goes on unless the whole service is held up.
    const auto fa = feed("from=sv&to=fa");
    EXPECT_EQ(fa["translated"], row.fa_translated);
    // The hall shows the same translation with its own line, never under the current one unmarked.
    const std::string fa_line = std::string(row.fa_translated.substr(5));
    EXPECT_EQ(fa["source"], fa_line);
    EXPECT_EQ(hall_row("fa"),
              std::string(row.fa_translated) + " | " + fa_line + " | " + (fa_line == "Rad 3" ? "0" : "2"));
    EXPECT_EQ(latest_sermon_translation(translation).source, "Rad 3");
    const std::string hint = fa.value("hint", "");
    EXPECT_TRUE(std::find(row.fa_hints.begin(), row.fa_hints.end(), hint) != row.fa_hints.end()) << hint;
    // The hall says of Persian what its phones say (the lag aside, which the hall's row shows by
    // itself): nothing while it keeps up, why it lags while it fails or is paused.
    std::optional<std::string> fa_note;
    for (const auto& line : hall_sermon_line(translation).lines) {
      if (line.lang == "fa") fa_note = line.note;
    }
    if (fa_line == "Rad 3") {
      EXPECT_EQ(fa_note, std::nullopt);
    } else {
      ASSERT_TRUE(fa_note.has_value());
      EXPECT_TRUE(hint.ends_with(" " + *fa_note)) << hint << " | " << *fa_note;
    }
    if (row.arabic_held) {
      EXPECT_EQ(feed("from=sv&to=ar")["translated"], "[ar] Rad 1");
    } else {
      // Arabic's answer to the last line may still be on its way on a busy machine.
      EXPECT_TRUE(zx::testing::wait_until([&] { return shows("ar", "Rad 3"); }, std::chrono::seconds(30)));
    }
    // A pause holds back the calls of its language: the third line was never asked in Persian.
    if (row.fault == Fault::Status429 || row.fault == Fault::Status503 || row.fault == Fault::Status503Date) {
      EXPECT_EQ(service.calls_for("Rad 3", "fa"), 0u);
      move_clock(std::chrono::seconds(30));
      const std::string later = feed("from=sv&to=fa").value("hint", "");
      EXPECT_TRUE(later.find("är pausad i 1 min 30 s till") != std::string::npos ||
                  (row.fault == Fault::Status503Date && later.find("är pausad i 1 min 29 s till") != std::string::npos))
          << later;
    }

    // The service is back, and every pause has passed: the next line shows in every language.
    healed = true;
    service.release_all();
    move_clock(std::chrono::seconds(121));
    post("Rad 4");
    ASSERT_TRUE(zx::testing::wait_until([&] { return shows("fa", "Rad 4") && shows("ar", "Rad 4"); },
                                        std::chrono::seconds(30)));
  }
}

// A language that fails before it has any translation keeps its place in the hall: a row with no
// text and what its phones say while they show the source, for every kind of failure the phones
// tell apart, whatever the peer did (no answer, a connection closed without a reply, a 503, a text
// refused, the language refused, a 429 pause, silence of several lines, the whole service gone).
// Its other languages go on; its next translation takes its place back, with no note.
TEST_F(ListenFixture, ALanguageFailingBeforeItHasATranslationIsToldInTheHallAsOnItsPhones) {
  enum class Fault { NoAnswer, Closes, Status503, TextRefused, LanguageRefused, Status429, GoneEverywhere };
  const struct Row {
    std::string_view name;
    Fault fault;
    int lines;         // lines sent while it fails
    std::string note;  // what the hall and the phones say; "{språk}": the language's Swedish name
  } rows[] = {
      {"no answer", Fault::NoAnswer, 1, std::string(kListenHintFailed)},
      {"closes without a reply", Fault::Closes, 1, std::string(kListenHintFailed)},
      {"503 without Retry-After", Fault::Status503, 2, std::string(kListenHintFailed)},
      {"a text refused", Fault::TextRefused, 2, std::string(kListenHintRefused)},
      {"the language refused", Fault::LanguageRefused, 2,
       "Källtexten visas: översättning till {språk} finns inte hos tjänsten."},
      {"429 with Retry-After", Fault::Status429, 1,
       "Översättningen till {språk} är pausad i 2 min till — källtexten visas så länge."},
      {"silent for several lines", Fault::NoAnswer, 2,
       "Översättningen till {språk} är pausad i 10 s till — källtexten visas så länge."},
      {"gone everywhere", Fault::GoneEverywhere, 2,
       "Översättningen till {språk} är pausad i 10 s till — källtexten visas så länge."},
  };
  const std::map<std::string, std::string> names = {{"ar", "arabiska"}, {"es", "spanska"}, {"fa", "persiska"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    zx::testing::TempDataDir data;
    context.translate.replace(testing::patient_translation_state(data.path()));
    std::atomic<bool> healed{false};
    TranslationPeer peer(
        [&](const zx::testing::TranslationCall& call) -> std::optional<std::string> {
          const auto good = zx::testing::translated_reply("[" + call.target + "] " + call.q);
          if (healed || (call.target != "fa" && row.fault != Fault::GoneEverywhere)) return good;
          switch (row.fault) {
            case Fault::NoAnswer:
            case Fault::GoneEverywhere:
              return std::nullopt;
            case Fault::Closes:
              return std::string();
            case Fault::Status503:
              return zx::testing::http_reply(503, "Service Unavailable", "");
            case Fault::TextRefused:
              return zx::testing::http_reply(413, "Payload Too Large", R"({"error":"request exceeds text limit"})");
            case Fault::LanguageRefused:
              return zx::testing::http_reply(400, "Bad Request", R"({"error":"fa is not supported"})");
            case Fault::Status429:
              return zx::testing::http_reply(429, "Too Many Requests", R"({"error":"slow down"})",
                                             "Retry-After: 120\r\n");
          }
          return good;
        },
        TranslationPeer::Calls::SideBySide);
    use_service(peer);
    auto& translation = state();
    translation.call_timeout = zx::testing::scaled(std::chrono::milliseconds(4000));
    auto ticks = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    translation.now = [ticks] {
      return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks->load()));
    };
    std::string line;
    for (int sent = 1; sent <= row.lines; ++sent) {
      line = "Rad " + std::to_string(sent);
      (void)translate_to_targets(translation, "sv", line);
    }

    // The hall as the projector reads it: each failed language in its place with the note alone,
    // never the source as its text; the others translated, with no note.
    json expected = json::array();
    for (const auto& [lang, name] : names) {
      json hall_row = {{"behind", 0}, {"lang", lang}, {"rtl", lang != "es"}, {"source", line}};
      const bool fails = lang == "fa" || row.fault == Fault::GoneEverywhere;
      if (fails) {
        std::string note = row.note;
        if (const auto at = note.find("{språk}"); at != std::string::npos) {
          note.replace(at, std::string("{språk}").size(), name);
        }
        hall_row["note"] = note;
        hall_row["text"] = "";
        // Its phones show the source and say the same.
        const auto view = feed("from=sv&to=" + lang);
        EXPECT_EQ(view["translated"], line) << lang;
        EXPECT_EQ(view.value("hint", ""), note) << lang;
      } else {
        hall_row["text"] = "[" + lang + "] " + line;
      }
      expected.push_back(hall_row);
    }
    const auto hall = json::parse(handle_hall(context).body);
    EXPECT_EQ(hall["sermon"]["lines"], expected) << hall["sermon"].dump();
    EXPECT_EQ(hall["sermon"]["source"], line);

    // The service is back and every pause has passed: the next line is every language's own again.
    healed = true;
    *ticks += std::chrono::steady_clock::duration(std::chrono::seconds(121)).count();
    ASSERT_TRUE(translate_to_targets(translation, "sv", "Amen"));
    for (const auto& hall_row : json::parse(handle_hall(context).body)["sermon"]["lines"]) {
      EXPECT_EQ(hall_row["text"], "[" + hall_row["lang"].get<std::string>() + "] Amen") << hall_row.dump();
      EXPECT_FALSE(hall_row.contains("note")) << hall_row.dump();
    }
    EXPECT_EQ(json::parse(handle_hall(context).body)["sermon"]["lines"].size(), names.size());
    EXPECT_FALSE(feed("from=sv&to=fa").contains("hint"));
  }
}

// A back-off is a floor no header lowers: Persian refuses with 429 or 503 and every kind of
// Retry-After (none, 0, negative, not a number, a date passed, below the back-off, above it, huge)
// while 20 phones poll the live slide, at the real ratio of the back-off to the poll (10 s to
// 800 ms) and at short ones (the back-off one poll, and shorter than one). A Retry-After below the
// back-off counts as the back-off; the calls are those of the pause, however many phones; no
// phone reads "på väg" once the language has failed.
TEST_F(ListenFixture, ARetryAfterNeverShortensTheBackOff) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const struct Ratio {
    std::string_view name;
    milliseconds backoff;
    milliseconds poll;
    milliseconds lasting;
  } ratios[] = {
      {"real: back-off 10 s, polls 800 ms, 30 s", seconds(10), milliseconds(800), seconds(30)},
      {"back-off of one poll", milliseconds(800), milliseconds(800), seconds(8)},
      {"back-off shorter than a poll", milliseconds(300), milliseconds(800), seconds(8)},
  };
  const struct Header {
    std::string_view name;
    std::string line;    // the header line ("" for none)
    milliseconds asked;  // the pause it asks for, when it asks for one the client reads (0: none or nothing)
  } headers[] = {
      {"none", "", milliseconds(0)},
      {"0", "Retry-After: 0\r\n", milliseconds(0)},
      {"negative", "Retry-After: -5\r\n", milliseconds(0)},
      {"not a number", "Retry-After: soon\r\n", milliseconds(0)},
      {"a fraction", "Retry-After: 1.5\r\n", milliseconds(0)},
      {"a date passed", "Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n", milliseconds(0)},
      {"one second", "Retry-After: 1\r\n", seconds(1)},
      {"two minutes", "Retry-After: 120\r\n", seconds(120)},
      {"huge", "Retry-After: 99999999999\r\n", kLongestRetryAfter},
  };
  constexpr int kPhones = 20;
  for (const int status : {429, 503}) {
    for (const auto& ratio : ratios) {
      for (const auto& header : headers) {
        SCOPED_TRACE(std::to_string(status) + ", " + std::string(ratio.name) + ", Retry-After " +
                     std::string(header.name));
        zx::testing::TempDataDir data;
        context.translate.replace(testing::patient_translation_state(data.path()));
        TranslationPeer peer(
            [&](const zx::testing::TranslationCall&) -> std::optional<std::string> {
              return zx::testing::http_reply(status, status == 429 ? "Too Many Requests" : "Service Unavailable", "",
                                             header.line);
            },
            TranslationPeer::Calls::SideBySide);
        use_service(peer);
        auto& translation = state();
        translation.backoff = ratio.backoff;
        auto ticks = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        translation.now = [ticks] {
          return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks->load()));
        };
        const auto settled_calls = [&] {
          return zx::testing::wait_until(
              [&] {
                std::lock_guard lock(translation.mutex);
                return translation.calls_in_flight == 0;
              },
              std::chrono::seconds(30));
        };
        // Each round every phone polls at once (on threads of their own), then the clock moves on
        // by one poll once any call has been answered.
        const int rounds = static_cast<int>(ratio.lasting / ratio.poll);
        std::vector<std::string> hints_after_failure;
        for (int round = 0; round < rounds; ++round) {
          std::vector<std::string> hints(kPhones);
          std::vector<std::thread> phones;
          for (int phone = 0; phone < kPhones; ++phone) {
            phones.emplace_back([&, phone] { hints[phone] = feed("from=sv&to=fa").value("hint", ""); });
          }
          for (auto& phone : phones) phone.join();
          if (round > 0) hints_after_failure.insert(hints_after_failure.end(), hints.begin(), hints.end());
          ASSERT_TRUE(settled_calls());
          *ticks += std::chrono::steady_clock::duration(ratio.poll).count();
        }
        // The pause is the back-off unless the header asks for longer (up to the longest kept).
        const auto pause = std::max<milliseconds>(ratio.backoff, header.asked);
        const int polls_per_pause = static_cast<int>((pause + ratio.poll - milliseconds(1)) / ratio.poll);
        const std::size_t expected = static_cast<std::size_t>((rounds + polls_per_pause - 1) / polls_per_pause);
        EXPECT_EQ(peer.calls().size(), expected);
        for (const auto& hint : hints_after_failure) {
          EXPECT_NE(hint, kListenHintPending);
          EXPECT_FALSE(hint.empty());
        }
        // A pause says for how long; a huge one is held at the longest kept.
        if (header.asked == kLongestRetryAfter) {
          EXPECT_NE(feed("from=sv&to=fa").value("hint", "").find("är pausad i 4 min"), std::string::npos);
        }
      }
    }
  }
}

// Slides faster than the service: each slide's translation is shown when it comes, late, with its
// own text and how far it lies behind; a later slide's translation is never followed by an
// earlier one's, and the newest slide is asked as soon as a call of the language is free.
TEST_F(ListenFixture, ALateSlideTranslationShowsWithItsOwnSlide) {
  presenter.replace(
      testing::make_presenter({testing::text_slide("A", {"Slide A"}), testing::text_slide("B", {"Slide B"}),
                               testing::text_slide("C", {"Slide C"}), testing::text_slide("D", {"Slide D"})},
                              dir.path() / "media2"));
  GatedService service([](const zx::testing::TranslationCall& call) -> std::optional<std::string> {
    return zx::testing::translated_reply("[" + call.target + "] " + call.q);
  });
  use_service(service.url());
  auto& translation = state();
  auto ticks = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  translation.now = [ticks] {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks->load()));
  };
  const auto next_slide = [&](std::size_t position) {
    *ticks += std::chrono::steady_clock::duration(std::chrono::seconds(1)).count();
    presenter.lock()->position = position;
  };
  const auto in_flight = [&](std::size_t calls) {
    return zx::testing::wait_until(
        [&] {
          std::lock_guard lock(translation.mutex);
          return translation.calls_in_flight == calls;
        },
        std::chrono::seconds(30));
  };
  auto view = feed("from=sv&to=fa");  // A: its call starts
  EXPECT_EQ(view["hint"], kListenHintPending);
  next_slide(1);
  view = feed("from=sv&to=fa");  // B: the second call of the language
  EXPECT_EQ(view["source"], "Slide B");
  EXPECT_EQ(view["hint"], kListenHintPending);
  ASSERT_TRUE(in_flight(2));
  service.release("Slide A");
  ASSERT_TRUE(in_flight(1));
  next_slide(2);
  // C is live; A's translation came after A left: it shows with A, two slides behind.
  view = feed("from=sv&to=fa");
  EXPECT_EQ(view["source"], "Slide A");
  EXPECT_EQ(view["translated"], "[fa] Slide A");
  EXPECT_EQ(view["hint"], "Översättningen släpar: den visar en tidigare slide, 2 slides efter (2 s).");
  ASSERT_TRUE(in_flight(2));  // C was asked at once
  service.release("Slide C");
  ASSERT_TRUE(in_flight(1));
  view = feed("from=sv&to=fa");
  EXPECT_EQ(view["source"], "Slide C");
  EXPECT_EQ(view["translated"], "[fa] Slide C");
  EXPECT_FALSE(view.contains("hint")) << view;
  // B's answer comes last: it never takes C's place.
  service.release("Slide B");
  ASSERT_TRUE(in_flight(0));
  next_slide(3);
  view = feed("from=sv&to=fa");
  EXPECT_EQ(view["source"], "Slide C");
  EXPECT_EQ(view["translated"], "[fa] Slide C");
  EXPECT_EQ(view["hint"], "Översättningen släpar: den visar en tidigare slide, 1 slide efter (1 s).");
  // The page shows the same before its first poll.
  const auto page = handle_listen_page(presenter, context, "from=sv&to=fa").body;
  EXPECT_NE(page.find("[fa] Slide C"), std::string::npos) << page;
  service.release("Slide D");
  EXPECT_TRUE(zx::testing::wait_until([&] { return feed("from=sv&to=fa")["translated"] == "[fa] Slide D"; },
                                      std::chrono::seconds(30)));
  EXPECT_EQ(service.calls_for("Slide D", "fa"), 1u);
  // A slide seen again is answered from the cache at once.
  next_slide(0);
  view = feed("from=sv&to=fa");
  EXPECT_EQ(view["translated"], "[fa] Slide A");
  EXPECT_FALSE(view.contains("hint")) << view;
  EXPECT_EQ(service.calls_for("Slide A", "fa"), 1u);
}

// Under seeded random delays every translation shown, in the hall and on the phones, is shown
// with its own source: sermon lines (sv→fa, sv→ar in the hall and on phones) and live slides
// (fa→sv on phones) come faster than the service answers some of them, in an order of its own.
// Run at two paces: lines and slides faster than most answers, and slower than most.
TEST_F(ListenFixture, EveryShownTranslationCarriesItsOwnSourceUnderRandomDelays) {
  const struct Pace {
    std::string_view name;
    int line_ms;
    int longest_delay_ms;
  } paces[] = {{"lines faster than the service", 40, 400}, {"lines slower than the service", 150, 100}};
  for (const auto& pace : paces) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(pace.name) + ", seed " + std::to_string(seed));
      zx::testing::TempDataDir data;
      context.translate.replace(testing::patient_translation_state(data.path()));
      std::vector<model::Slide> slides;
      for (int i = 0; i < 8; ++i) slides.push_back(testing::text_slide("S", {"Bild " + std::to_string(i)}));
      presenter.replace(testing::make_presenter(slides, data.path() / "media"));
      // Each text and target gets its own delay from the seed, whichever thread asks first.
      std::mutex delays_mutex;
      std::map<std::string, int> delays;
      std::mt19937 random(seed);
      TranslationPeer peer(
          [&](const zx::testing::TranslationCall& call) -> std::optional<std::string> {
            int delay = 0;
            {
              std::lock_guard lock(delays_mutex);
              auto [at, added] = delays.emplace(call.target + "|" + call.q, 0);
              if (added) at->second = std::uniform_int_distribution<int>(0, pace.longest_delay_ms)(random);
              delay = at->second;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            return zx::testing::translated_reply("[" + call.target + "] " + call.q);
          },
          TranslationPeer::Calls::SideBySide);
      use_service(peer);
      auto& translation = state();
      translation.caption_wait = std::chrono::milliseconds(0);
      std::atomic<bool> stop{false};
      std::mutex seen_mutex;
      std::size_t samples = 0;
      std::size_t translated_samples = 0;
      std::vector<std::string> faults;
      const auto fault = [&](std::string what) {
        std::lock_guard lock(seen_mutex);
        if (faults.size() < 10) faults.push_back(std::move(what));
      };
      // A phone's sample: a translation shown is of the source shown beside it.
      const auto phone = [&](std::string from, std::string to) {
        return std::thread([&, from, to] {
          while (!stop) {
            const auto view = feed("from=" + from + "&to=" + to);
            const std::string source = view.value("source", "");
            const std::string shown = view.value("translated", "");
            const bool translated = shown.starts_with("[");
            if (translated && shown != "[" + to + "] " + source) fault("phone " + to + ": " + view.dump());
            if (!translated && shown != source) fault("phone " + to + ": " + view.dump());
            {
              std::lock_guard lock(seen_mutex);
              ++samples;
              translated_samples += translated;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        });
      };
      // The hall's sample: each row is its own source's translation; a row of another line than
      // the current one says how far behind it is.
      std::thread hall([&] {
        while (!stop) {
          const auto sermon = latest_sermon_translation(translation);
          for (const auto& row : sermon.lines) {
            if (row.text != "[" + row.lang + "] " + row.source) fault("hall: " + row.text + " under " + row.source);
            if ((row.source == sermon.source) != (row.behind == 0)) {
              fault("hall: " + row.text + " behind " + std::to_string(row.behind) + " under " + sermon.source);
            }
            std::lock_guard lock(seen_mutex);
            ++samples;
            ++translated_samples;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      std::vector<std::thread> phones;
      phones.push_back(phone("sv", "fa"));
      phones.push_back(phone("sv", "ar"));
      phones.push_back(phone("fa", "sv"));
      std::vector<std::thread> posts;
      for (int line = 1; line <= 24; ++line) {
        posts.emplace_back([&, line] { (void)translate_to_targets(translation, "sv", "Rad " + std::to_string(line)); });
        presenter.lock()->position = static_cast<std::size_t>(line) % slides.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(pace.line_ms));
      }
      for (auto& post : posts) post.join();
      // The last line and slide show in the end, however slow the machine.
      EXPECT_TRUE(zx::testing::wait_until(
          [&] {
            const auto last = feed("from=sv&to=fa");
            const auto slide = feed("from=fa&to=sv");
            return last["translated"] == "[fa] Rad 24" && !last.contains("hint") &&
                   slide["translated"] == "[sv] Bild 0" && !slide.contains("hint");
          },
          std::chrono::seconds(30)));
      stop = true;
      hall.join();
      for (auto& thread : phones) thread.join();
      EXPECT_TRUE(faults.empty()) << faults.front();
      EXPECT_GT(samples, 0u);
      EXPECT_GT(translated_samples, 0u);
    }
  }
}

TEST_F(ListenFixture, UnsupportedPairsAreRefused) {
  const BroadcastContext without_data = bare_context();
  for (const auto* query : {"from=SV&to=fa", "", "from=sv&to=sv", "from=es&to=sv", "from=sv", "from=sv&to=xx"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(feed(query, 400)["error"], "språkparet stöds inte (sv↔fa, sv↔ar)");
    // A phone's browser gets a short Swedish page, not JSON.
    const auto page = handle_listen_page(presenter, context, query);
    EXPECT_EQ(page.status, 400);
    EXPECT_EQ(page.content_type, http::kHtmlContentType);
    EXPECT_NE(page.body.find("<html lang=\"sv\">"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("Den här översättningen finns inte."), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("språkparet stöds inte (sv↔fa, sv↔ar)"), std::string::npos) << page.body;
    EXPECT_EQ(handle_listen_page(presenter, without_data, query).content_type, http::kHtmlContentType);
    EXPECT_EQ(handle_listen_feed(presenter, without_data, query).status, 400);
    EXPECT_EQ(handle_translate_qr(context.translate, query, std::nullopt).body,
              R"x({"error":"språkparet stöds inte (sv↔fa, sv↔ar)"})x");
  }
}

TEST_F(ListenFixture, WithoutADataFolderTheSlideShowsUntranslated) {
  const BroadcastContext without_data = bare_context();
  const auto reply = handle_listen_feed(presenter, without_data, "from=sv&to=fa");
  EXPECT_EQ(json::parse(reply.body),
            json::parse(R"({"from":"sv","to":"fa","label":"Svenska → Persiska","rtl":true,)"
                        R"("source":"Guds nåd\när stor","translated":"Guds nåd\när stor","api_key_set":false})"));
  const auto page = handle_listen_page(presenter, without_data, "from=sv&to=fa").body;
  EXPECT_NE(page.find("<p class=\"hint\" lang=\"sv\" dir=\"ltr\">"), std::string::npos);
  // Untranslated, the line is the Swedish source: Swedish and left to right on a Persian page.
  EXPECT_NE(page.find("<p class=\"line\" id=\"out\" lang=\"sv\" dir=\"ltr\""), std::string::npos) << page;
  const auto install = handle_install_page(without_data.translate, std::string("kyrka.local:4316")).body;
  EXPECT_NE(install.find("Fyll i API-nyckel i operatören (fliken Översättning). Svenska"), std::string::npos);
  EXPECT_NE(install.find("<p class=\"url\">http://kyrka.local:4316/listen?from=sv&amp;to=fa</p>"), std::string::npos)
      << install;
}

TEST_F(ListenFixture, TheListenPageTakesItsLanguageAndEscapesEveryValue) {
  TranslationPeer peer([](const zx::testing::TranslationCall& call) {
    return zx::testing::translated_reply("<b>\"" + call.target + "\"</b>");
  });
  // The hint that no service is set shows only while none is, key or no key.
  const auto with_hint = [&] {
    return handle_listen_page(presenter, context, "from=sv&to=fa")
               .body.find("<p class=\"hint\" lang=\"sv\" dir=\"ltr\">Operatören har inte fyllt i API-nyckel ännu") !=
           std::string::npos;
  };
  EXPECT_TRUE(with_hint());
  use_service(peer);
  presenter.lock()->slides[0].body = {"a < b & \"c\""};
  const struct {
    std::string query;
    std::string html_tag;
    std::string source_attributes;
    std::string out_attributes;  // the translation's own
  } cases[] = {
      {"from=sv&to=ar", "<html lang=\"ar\" dir=\"rtl\">", "lang=\"sv\" dir=\"ltr\"", "lang=\"ar\" dir=\"rtl\""},
      {"from=fa&to=sv", "<html lang=\"sv\" dir=\"ltr\">", "lang=\"fa\" dir=\"rtl\"", "lang=\"sv\" dir=\"ltr\""},
  };
  for (const auto& c : cases) {
    settled(c.query);  // the page shows what its polls have brought
    const auto reply = handle_listen_page(presenter, context, c.query);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, http::kHtmlContentType);
    EXPECT_NE(reply.body.find(c.html_tag), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("<b>"), std::string::npos);
    EXPECT_NE(reply.body.find("id=\"out\" " + c.out_attributes), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("\">&lt;b&gt;&quot;"), std::string::npos) << reply.body;
    // The source paragraph carries its own language and direction.
    EXPECT_NE(reply.body.find("id=\"src\" " + c.source_attributes + ">a &lt; b &amp; &quot;c&quot;</p>"),
              std::string::npos)
        << reply.body;
  }
  EXPECT_FALSE(with_hint());  // a service that needs no key
  use_service(peer, "nyckel");
  EXPECT_FALSE(with_hint());
  EXPECT_EQ(handle_listen_page(presenter, context, "from=sv&to=fa").body.find("nyckel"), std::string::npos);
}

TEST(ListenPages, TheQrCodeHasTheFixedFormAndScansBackToItsText) {
  const auto svg = render_qr_svg("http://127.0.0.1:4316/listen?from=sv&to=fa").value();
  EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ")) << svg;
  EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
  // 42 bytes at level M: version 3, 29 modules and 2 × 4 of quiet zone, 6 px each = 222 px.
  EXPECT_NE(svg.find("width=\"222\" height=\"222\" viewBox=\"0 0 222 222\""), std::string::npos) << svg;
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '<'), 5);  // declaration, svg, one rect, one path, the end tag
  EXPECT_NE(svg.find("<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>"), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#111111\"/>"), std::string::npos);
  EXPECT_NE(svg.find("<path d=\"M24,24h6v6h-6z"), std::string::npos);  // the finder's corner past the quiet zone
  EXPECT_EQ(scan_qr(svg), "http://127.0.0.1:4316/listen?from=sv&to=fa");

  // Digits go in the compact mode; a large code keeps a module of at least one pixel.
  EXPECT_EQ(scan_qr(render_qr_svg("0123456789").value()), "0123456789");
  const std::string long_text(2000, 'x');
  const auto big = render_qr_svg(long_text).value();
  EXPECT_NE(big.find("viewBox=\"0 0 "), std::string::npos);
  EXPECT_EQ(scan_qr(big), long_text);
  EXPECT_FALSE(render_qr_svg(std::string(2400, 'x')).has_value());  // past the largest code at level M
}

TEST_F(ListenFixture, TheQrCodeNamesThePublicBaseOrTheHost) {
  auto reply = handle_translate_qr(context.translate, "from=sv&to=fa", std::string("192.168.1.5:4316"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.content_type, "image/svg+xml; charset=utf-8");
  EXPECT_EQ(scan_qr(reply.body), "http://192.168.1.5:4316/listen?from=sv&to=fa");
  const BroadcastContext without_data = bare_context();
  reply = handle_translate_qr(without_data.translate, "from=ar&to=sv", std::nullopt);
  EXPECT_EQ(scan_qr(reply.body), "http://127.0.0.1:4316/listen?from=ar&to=sv");

  zx::translation::TranslateSettings settings;
  settings.public_base = "https://kyrkan.se/lyssna/";
  ASSERT_TRUE(update_translation_settings(state(), settings));
  reply = handle_translate_qr(context.translate, "from=sv&to=fa", std::string("192.168.1.5:4316"));
  EXPECT_EQ(scan_qr(reply.body), "https://kyrkan.se/lyssna/listen?from=sv&to=fa");
  reply = handle_translate_qr(context.translate, "to=ar&from=sv", std::nullopt);
  EXPECT_EQ(scan_qr(reply.body), "https://kyrkan.se/lyssna/listen?from=sv&to=ar");
}

TEST_F(ListenFixture, TheInstallPageHasACardPerPairAndEscapesTheHost) {
  const auto page = handle_install_page(context.translate, std::string("kyrka\"><script>x</script>"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, http::kHtmlContentType);
  const auto& html = page.body;
  EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
  EXPECT_NE(html.find("http://kyrka&quot;&gt;&lt;script&gt;x&lt;/script&gt;/listen?from=sv&amp;to=fa"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<html lang=\"sv\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Predikanöversättning · QR</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>Fota QR-koden för översättning av predikan</h1>"), std::string::npos);
  const std::regex card(R"re(<article class="card"><h2>([^<]*)</h2><p class="native">[^<]*</p><img alt="QR \1" )re"
                        R"re(src="/api/translate/qr\?from=(\w\w)&amp;to=(\w\w)"><p class="url">[^<]*</p></article>)re");
  std::vector<std::string> pairs;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), card); it != std::sregex_iterator(); ++it) {
    pairs.push_back((*it)[2].str() + ">" + (*it)[3].str());
  }
  EXPECT_EQ(pairs, (std::vector<std::string>{"sv>fa", "sv>ar", "sv>es", "fa>sv", "ar>sv"}));

  zx::translation::TranslateSettings settings;
  settings.api_key = "nyckel";
  ASSERT_TRUE(update_translation_settings(state(), settings));
  const auto saved = handle_install_page(context.translate, std::nullopt).body;
  EXPECT_NE(saved.find("<p>API-nyckel är sparad. Svenska ↔ persiska och svenska ↔ arabiska.</p>"), std::string::npos);
  EXPECT_EQ(saved.find("nyckel\""), std::string::npos);
}

TEST(ListenThroughTheServer, PagesFeedAndQrWithoutTheToken) {
  testing::LiveFixture f;
  f.context.translate.replace(testing::patient_translation_state(f.data));
  f.presenter.replace(testing::make_presenter({testing::text_slide("Psalm", {"Guds nåd"})}, f.dir.path() / "m2"));
  const auto port = f.start();
  auto reply = testing::ask(port, "GET", "/api/listen?from=sv&to=fa");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body)["source"], "Guds nåd");
  reply = testing::ask(port, "GET", "/listen?from=ar&to=sv");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("<html lang=\"sv\" dir=\"ltr\">"), std::string::npos);
  reply = testing::ask(port, "GET", "/install");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("/api/translate/qr?from=ar&amp;to=sv"), std::string::npos);
  reply = testing::ask(port, "GET", "/api/translate/qr?from=sv&to=ar");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(scan_qr(reply.body), "http://127.0.0.1/listen?from=sv&to=ar");  // the client's Host header
  EXPECT_EQ(testing::ask(port, "GET", "/api/listen?from=sv&to=de").status, 400);
}

// A phone that arrives while the service hangs gets its page and its polls at once (the service
// would hold them for its whole time-out).
TEST(ListenThroughTheServer, APhoneArrivingWhileTheServiceHangsIsAnsweredAtOnce) {
  HeldTranslationPeer hung([](const zx::testing::TranslationCall&) { return zx::testing::translated_reply("sent"); });
  testing::LiveFixture f;
  zx::translation::TranslateSettings settings;
  settings.endpoint = hung.url();
  f.context.translate.replace(make_translation_state(f.data, settings));
  f.presenter.replace(testing::make_presenter({testing::text_slide("Psalm", {"Guds nåd"})}, f.dir.path() / "m2"));
  const auto port = f.start();
  for (const auto* target : {"/listen?from=ar&to=sv", "/api/listen?from=ar&to=sv", "/api/listen?from=ar&to=sv",
                             "/listen?from=sv&to=fa", "/api/listen?from=sv&to=fa"}) {
    SCOPED_TRACE(target);
    const auto t0 = std::chrono::steady_clock::now();
    const auto reply = testing::ask(port, "GET", target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(kListenHintPending), std::string::npos) << reply.body;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));  // the hang is 15 s
  }
  EXPECT_TRUE(hung.wait_for_calls(1));  // the polls' calls went out in the background
  hung.release();
}

// The live server on loopback with its projector page open in Chromium, translating through
// `peer`; `rows` is the page's sermon rows as "class:text", a JSON text.
struct ProjectorOnLoopback {
  ProjectorOnLoopback(zx::testing::Chromium& browser_in, const TranslationPeer& peer) : browser(browser_in) {
    f.context.translate.replace(testing::patient_translation_state(f.data));
    zx::translation::TranslateSettings settings;
    settings.endpoint = peer.url();
    EXPECT_TRUE(update_translation_settings(state(), settings));
    port = f.start();
    page = browser.open("http://127.0.0.1:" + std::to_string(port) + "/projector");
  }
  TranslationState& state() { return *current_translation_state(f.context.translate); }
  // "" once the page's rows are `expected`, else the rows it shows.
  std::string shown(const json& expected) {
    return browser.wait_for(page, rows + " === " + json(expected.dump()).dump()) ? "" : browser.evaluate(page, rows);
  }
  // Each mark (".lag") of the sermon box measured by `each`: the body of a function of `mark` and
  // of `left` and `right`, the box's inner edges in CSS pixels, that gives the mark's record.
  json marks(std::string_view each) {
    const std::string measure = R"((() => {
      const box = document.getElementById('sermon');
      const inner = box.getBoundingClientRect();
      const style = getComputedStyle(box);
      const left = inner.left + parseFloat(style.paddingLeft), right = inner.right - parseFloat(style.paddingRight);
      return [...box.querySelectorAll('.lag')].map((mark) => {)";
    return json::parse(browser.evaluate(page, measure + std::string(each) + "});\n    })()"));
  }
  // What the phones of a language read now (from Swedish).
  json phone(std::string_view to) {
    return json::parse(testing::ask(port, "GET", "/api/listen?from=sv&to=" + std::string(to)).body);
  }
  // Writes what the page shows to a picture for a person to look at (nothing compares its pixels).
  void picture(std::string_view name) {
    const char* build = std::getenv("ZX_BUILD_DIR");
    const auto pictures = build ? std::filesystem::path(build) / "test-artifacts" / "pages"
                                : std::filesystem::temp_directory_path() / "zintrax-pages";
    std::filesystem::create_directories(pictures);
    EXPECT_EQ(browser.screenshot(page, pictures / name), "");
  }

  zx::testing::Chromium& browser;
  testing::LiveFixture f;
  std::uint16_t port = 0;
  std::string page;
  const std::string rows =
      "JSON.stringify([...document.querySelectorAll('#sermon > div')].map((d) => d.className + ':' + "
      "d.innerText))";
};

// A projector mark measured in the page (dir; fromLeft, fromRight: its words from the box's inner
// edges; width: the box's, in CSS pixels) sits on its row's side: its direction the row's, at that
// edge and well away from the other.
void expect_on_the_rows_side(const json& mark, std::string_view dir, bool at_right) {
  EXPECT_EQ(mark["dir"], dir) << mark.dump();
  const int near = (at_right ? mark["fromRight"] : mark["fromLeft"]).get<int>();
  const int far = (at_right ? mark["fromLeft"] : mark["fromRight"]).get<int>();
  EXPECT_LE(std::abs(near), 1) << mark.dump();
  EXPECT_GT(far, mark["width"].get<int>() / 3) << mark.dump();
}

// The projector draws the hall as the phones show it: a language still showing an earlier line's
// translation shows that line and how far behind it is, never under the current source unmarked,
// and what the phones say of a language that failed. The mark is its own row's, whatever the row's
// direction: on that row's side (the right under Persian, the left under Spanish), right under it,
// and set apart from the row that follows.
TEST(HallInChromium, ARowOfAnEarlierLineShowsThatLineAndItsLagUnderItsOwnRow) {
  auto browser = zx::testing::Chromium::start();
  if (!browser) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  TranslationPeer peer([](const zx::testing::TranslationCall& call) -> std::optional<std::string> {
    if ((call.target == "fa" || call.target == "es") && call.q == "Rad 2") {
      return zx::testing::http_reply(400, "Bad Request", "{}");
    }
    return zx::testing::translated_reply("[" + call.target + "] " + call.q);
  });
  ProjectorOnLoopback projector(*browser, peer);
  auto& state = projector.state();
  const auto& page = projector.page;
  const auto& rows = projector.rows;
  ASSERT_TRUE(translate_to_targets(state, "sv", "Rad 1"));
  EXPECT_TRUE(browser->wait_for(page, rows + ".includes('tr:[fa] Rad 1')"));
  EXPECT_FALSE(translate_to_targets(state, "sv", "Rad 2"));  // refused in Persian and Spanish
  ASSERT_TRUE(browser->wait_for(page, rows + ".includes('src:Rad 2')"));
  const std::string refused = std::string(kListenHintRefusedEarlier);
  EXPECT_EQ(browser->evaluate(page, rows),
            json(json::array({"tr:[ar] Rad 2", "tr:[es] Rad 1", "lag:Rad 1 — 1 rad efter\n" + refused, "tr:[fa] Rad 1",
                              "lag:Rad 1 — 1 rad efter\n" + refused, "src:Rad 2"})
                     .dump())
                .dump());
  // The phones of those languages say the same of them.
  for (const auto* to : {"fa", "es"}) {
    const auto view = projector.phone(to);
    EXPECT_TRUE(view.value("hint", "").ends_with(" " + refused)) << view.dump();
  }
  // Where each mark sits, against its row, the box and the next row, in CSS pixels.
  const std::string measure = R"(
      const row = mark.previousElementSibling, next = mark.nextElementSibling;
      const words = mark.querySelector('span').getBoundingClientRect();
      const m = mark.getBoundingClientRect(), r = row.getBoundingClientRect(), n = next.getBoundingClientRect();
      return {row: row.textContent, dir: getComputedStyle(mark).direction,
              fromLeft: Math.round(words.left - left), fromRight: Math.round(right - words.right),
              width: Math.round(right - left), above: Math.round(m.top - r.bottom), below: Math.round(n.top - m.bottom)};)";
  projector.picture("projector-lag-marks.png");
  const auto marks = projector.marks(measure);
  ASSERT_EQ(marks.size(), 2u) << marks.dump();
  const struct Side {
    std::string_view row;
    std::string_view dir;
    bool at_right;
  } sides[] = {{"[es] Rad 1", "ltr", false}, {"[fa] Rad 1", "rtl", true}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(sides[i].row);
    const auto& mark = marks[i];
    EXPECT_EQ(mark["row"], sides[i].row);
    expect_on_the_rows_side(mark, sides[i].dir, sides[i].at_right);
    // Right under its own row, and further from the next row than from its own.
    EXPECT_LE(mark["above"].get<int>(), 2) << mark.dump();
    EXPECT_GT(mark["below"].get<int>(), mark["above"].get<int>()) << mark.dump();
  }
}

// A language that failed before it had any translation is told on the projector in its own place,
// its note alone on its row's side (the right for Persian, the left for Spanish), never an empty
// row and never the source again; with no translation at all the source is the hall's line. Its
// next translation takes the place back.
TEST(HallInChromium, ALanguageWithNoTranslationYetShowsItsNoteAloneInItsPlace) {
  auto browser = zx::testing::Chromium::start();
  if (!browser) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  TranslationPeer peer([](const zx::testing::TranslationCall& call) -> std::optional<std::string> {
    const bool refused = call.q == "Rad 1" || (call.q == "Rad 2" && call.target != "ar");
    if (refused) return zx::testing::http_reply(400, "Bad Request", "{}");
    return zx::testing::translated_reply("[" + call.target + "] " + call.q);
  });
  ProjectorOnLoopback projector(*browser, peer);
  auto& state = projector.state();
  const std::string refused = "lag:" + std::string(kListenHintRefused);

  EXPECT_FALSE(translate_to_targets(state, "sv", "Rad 1"));  // refused in every language
  EXPECT_EQ(projector.shown(json::array({refused, refused, refused, "tr:Rad 1"})), "");
  EXPECT_FALSE(translate_to_targets(state, "sv", "Rad 2"));  // refused in Persian and Spanish
  EXPECT_EQ(projector.shown(json::array({"tr:[ar] Rad 2", refused, refused, "src:Rad 2"})), "");
  // The phones of those languages show the source and say the same.
  for (const auto* to : {"fa", "es"}) {
    const auto view = projector.phone(to);
    EXPECT_EQ(view["translated"], "Rad 2");
    EXPECT_EQ(view.value("hint", ""), kListenHintRefused) << view.dump();
  }
  projector.picture("projector-notes-alone.png");
  // Each note against the box, in CSS pixels: its side and direction are its row's.
  const std::string measure = R"(
      const note = mark.querySelector('.note').getBoundingClientRect();
      return {dir: getComputedStyle(mark).direction, parts: mark.children.length,
              fromLeft: Math.round(note.left - left), fromRight: Math.round(right - note.right),
              width: Math.round(right - left)};)";
  const auto marks = projector.marks(measure);
  ASSERT_EQ(marks.size(), 2u) << marks.dump();
  // Spanish, then Persian: each note alone, on the left and on the right.
  for (const auto& mark : marks) EXPECT_EQ(mark["parts"], 1) << mark.dump();
  expect_on_the_rows_side(marks[0], "ltr", false);
  expect_on_the_rows_side(marks[1], "rtl", true);

  ASSERT_TRUE(translate_to_targets(state, "sv", "Rad 3"));
  EXPECT_EQ(projector.shown(json::array({"tr:[ar] Rad 3", "tr:[es] Rad 3", "tr:[fa] Rad 3", "src:Rad 3"})), "");
}

TEST(ListenPageInChromium, ThePagePollsItsPairAndKeepsTextAsText) {
  auto browser = zx::testing::Chromium::start();
  if (!browser) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  testing::LiveFixture f;
  f.context.translate.replace(testing::patient_translation_state(f.data));
  f.presenter.replace(testing::make_presenter({testing::text_slide("Psalm", {"Guds nåd"})}, f.dir.path() / "m2"));
  const auto port = f.start();
  const auto base = "http://127.0.0.1:" + std::to_string(port);
  auto& state = *current_translation_state(f.context.translate);

  const auto arabic = browser->open(base + "/listen?from=sv&to=ar");
  EXPECT_EQ(browser->evaluate(arabic, "document.documentElement.dir"), "\"rtl\"");
  EXPECT_EQ(browser->evaluate(arabic, "document.documentElement.lang"), "\"ar\"");
  EXPECT_EQ(browser->evaluate(arabic, "document.getElementById('out').textContent"), "\"Guds nåd\"");
  // The Swedish source runs left to right on the Arabic page.
  EXPECT_EQ(browser->evaluate(arabic, "getComputedStyle(document.getElementById('src')).direction"), "\"ltr\"");
  EXPECT_EQ(browser->evaluate(arabic, "document.getElementById('src').lang"), "\"sv\"");
  // A new sermon line reaches the open page by its polls; markup in it stays text.
  ASSERT_TRUE(translate_to_targets(state, "sv", "<img src=x onerror=alert(1)> Frid"));
  EXPECT_TRUE(browser->wait_for(arabic, "document.getElementById('src').textContent.endsWith('Frid')"));
  EXPECT_EQ(browser->evaluate(arabic, "document.querySelectorAll('main img').length"), "0");
  EXPECT_EQ(browser->evaluate(arabic, "document.getElementById('out').textContent"),
            "\"<img src=x onerror=alert(1)> Frid\"");
  EXPECT_EQ(browser->evaluate(arabic, "document.documentElement.dir"), "\"rtl\"");

  const auto swedish = browser->open(base + "/listen?from=fa&to=sv");
  EXPECT_EQ(browser->evaluate(swedish, "document.documentElement.dir"), "\"ltr\"");
  f.presenter.lock()->slides[0].body = {"سلام"};
  EXPECT_TRUE(browser->wait_for(swedish, "document.getElementById('out').textContent === 'سلام'"));
  EXPECT_EQ(browser->evaluate(swedish, "document.documentElement.dir"), "\"ltr\"");

  // A long unbroken word wraps instead of pushing the page sideways.
  ASSERT_TRUE(translate_to_targets(state, "sv", std::string(400, 'x') + " " + std::string(300, 'y')));
  EXPECT_TRUE(browser->wait_for(arabic, "document.getElementById('src').textContent.endsWith('yyy')"));
  EXPECT_EQ(browser->evaluate(arabic, "document.documentElement.scrollWidth <= document.documentElement.clientWidth"),
            "true");

  // A pair the service cannot give: a short Swedish page.
  const auto unknown = browser->open(base + "/listen?from=sv&to=xx");
  EXPECT_EQ(browser->evaluate(unknown, "document.documentElement.lang"), "\"sv\"");
  EXPECT_EQ(browser->evaluate(unknown, "document.querySelector('main h1').textContent"),
            "\"Den här översättningen finns inte.\"");
}

}  // namespace
}  // namespace zx::api
