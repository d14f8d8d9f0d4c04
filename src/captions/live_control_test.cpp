/*
 * Drives the live controller through its free functions and reads the outcome mostly from the
 * status JSON, parsed back. Most sessions run on the demo source, whose pace the test opens and
 * closes, so that a session can be held open or left to run out in moments; two tests put a
 * factory around ffmpeg in its place. The wall clock and the date are fixed, which makes archive
 * names predictable. A stop blocks until the engine's threads have ended, so a test that holds the
 * source back must also let it go, from another thread or beforehand.
 */
#include "captions/live_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/testing/speech_audio.h"
#include "core/testing/temp_data_dir.h"
#include "translation/ffmpeg_source.h"
#include "translation/translator.h"

namespace zx::captions {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Goes into the archive stems, so "predikan-2024-05-05.json" can be expected whatever day the
// tests run.
constexpr std::string_view kDate = "2024-05-05";

// A pace of the demo source the test controls: frames flow at once while open, wait while closed.
// With a budget, the pace closes by itself after that many frames.
struct Pace {
  // Guards `open` and `budget`, which the test thread sets and the source's thread reads and
  // changes.
  std::mutex mutex;
  std::condition_variable cv;
  bool open = true;
  // Frames still let through before the pace closes; none means no limit.
  std::optional<std::uint64_t> budget;
  // Also drops the budget: a budget left at 0 would close the pace again on the very next frame.
  // The notification comes after the lock's block, so a woken source can take the mutex at once.
  void set(bool value) {
    {
      std::lock_guard lock(mutex);
      open = value;
      budget.reset();
    }
    cv.notify_all();
  }
  // Neither opens the pace nor wakes a waiter, so it is called on an open pace before the session
  // starts. With 2, the first two calls count down to 1 and 0, and the third finds 0, closes the
  // pace and waits.
  void close_after(std::uint64_t frames) {
    std::lock_guard lock(mutex);
    budget = frames;
  }
  // The returned function keeps a bare `this`, so the Pace must outlive the controller that uses
  // it; the tests declare it first for that reason. The requested duration is ignored: a start's
  // speed does not slow the demo here.
  zx::translation::PaceSleep sleep() {
    return [this](std::chrono::nanoseconds) {
      std::unique_lock lock(mutex);
      if (budget) {
        // Zero is tested before the count goes down, as the unsigned budget would otherwise wrap
        // round to a huge number.
        if (*budget == 0) open = false;
        else --*budget;
      }
      // Returns at once while the pace is open. The condition is checked again after each wake-up,
      // so a spurious one lets no frame through.
      cv.wait(lock, [&] { return open; });
    };
  }
};

// The fixed second is midnight UTC at the start of kDate (19848 days of 86400 s), so the two
// agree. The engine's clock stays the system's and the checkpoint interval stays 300 s unless a
// test changes them.
LiveControlClock test_clock() {
  LiveControlClock clock;
  clock.unix_seconds = [] { return std::int64_t{1714867200}; };
  clock.utc_date = [] { return std::string(kDate); };
  return clock;
}

// The default clock is built anew for each call. With neither folder given there is nowhere to
// archive; with a data folder alone, archives go to its "predikan" folder.
std::shared_ptr<LiveTranslationControl> make_control(Pace& pace, std::optional<fs::path> data_dir,
                                                     std::optional<fs::path> archive_dir = std::nullopt,
                                                     LiveControlClock clock = test_clock()) {
  return new_live_control(http::new_operator_auth("t", false),
                          std::make_shared<DefaultEngineFactory>(std::nullopt, std::nullopt, pace.sleep()), data_dir,
                          archive_dir, clock);
}

// The status as written, read back.
nlohmann::json live_status_value(LiveTranslationControl& control) {
  // Going through the written text also tests the writer: parse throws on invalid JSON.
  return nlohmann::json::parse(zx::json::write_record(live_status(control)));
}

// Has no time limit, so a condition that stays false hangs the test instead of failing it.
template <class F>
void wait_until(F&& done) {
  while (!done()) std::this_thread::sleep_for(1ms);
}

// Waits until the session's source has run out and the next status call ends it.
nlohmann::json status_after_the_end(LiveTranslationControl& control) {
  // Returns the same status that first read "stopped", not a later one. The pace must be open, or
  // have budget enough for the whole demo, or this loops for ever.
  for (;;) {
    nlohmann::json status = live_status_value(control);
    if (status["state"] == "stopped") return status;
    std::this_thread::sleep_for(2ms);
  }
}

// Joins code and message, as in "409 live-översättningen körs inte", so one comparison checks
// both.
std::string outcome(const Result<void, LiveError>& result) {
  return result ? "ok" : std::to_string(result.error().status) + " " + result.error().message;
}

// Stops a session whose demo source waits on a closed pace. The source needs its next frame to see
// the stop, but opened first it may run out and end the session by itself before the stop comes,
// so the stop is requested first and the pace opened only then.
Result<void, LiveError> stop_while_the_source_waits(LiveTranslationControl& control, Pace& pace) {
  // A shared copy taken under the controller lock keeps the stop flag readable after stop_session
  // has ended the session. The lock is released before the stopper starts, since the stop needs
  // the controller's fields too.
  std::shared_ptr<zx::translation::EngineShared> engine;
  {
    std::lock_guard lock(control.mutex);
    if (control.inner.session) engine = control.inner.session->engine.shared;
  }
  Result<void, LiveError> result = {};
  // stop_session blocks until the engine's threads have ended, which cannot happen before the pace
  // opens below, so it needs a thread of its own. `result` is read after the join, which makes the
  // stopper's write visible.
  std::thread stopper([&] { result = stop_session(control); });
  // Without a session there is no flag to wait for, and the stop simply answers with its refusal.
  if (engine) wait_until([&] { return engine->stop.stop_requested(); });
  pace.set(true);
  stopper.join();
  return result;
}

// The third case has both a bad mode and a bad language and gets the 400, so languages are checked
// before the mode. The fourth shows that names are trimmed first: " " becomes empty, which leaves
// two spaces in the message.
TEST(LiveControl, StartRefusals) {
  Pace pace;
  auto control = make_control(pace, std::nullopt);
  const struct {
    StartRequest request;
    std::string_view outcome;
  } cases[] = {
      {{"Demo", std::nullopt, std::nullopt, std::nullopt}, "422 okänt läge: Demo"},
      {{"mic", std::nullopt, std::nullopt, std::nullopt},
       "422 mikrofonläget finns inte i den här versionen av programmet"},
      {{"Demo", std::vector<std::string>{"en"}, std::nullopt, std::nullopt}, "400 språket en stöds inte (fa, ar, es)"},
      {{std::nullopt, std::vector<std::string>{"fa", " "}, std::nullopt, std::nullopt},
       "400 språket  stöds inte (fa, ar, es)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(start_session(*control, c.request)), c.outcome);
  EXPECT_EQ(live_status_value(*control)["state"], "stopped");
  // A refused start must not use up a session number.
  EXPECT_EQ(control->bus->current_session(), 0u);
}

// Infinities are clamped like other out-of-range speeds, to 60 and 0.25; NaN alone among the
// numbers falls back to 1. The expected values are exact in binary, so plain equality is enough.
TEST(LiveControl, DemoSpeed) {
  const struct {
    std::optional<double> in;
    double out;
  } cases[] = {{std::nullopt, 1.0}, {NAN, 1.0},   {100.0, 60.0},       {0.1, 0.25},
               {2.5, 2.5},          {INFINITY, 60.0}, {-INFINITY, 0.25}, {-3.0, 0.25}};
  for (const auto& c : cases) EXPECT_EQ(demo_speed(c.in), c.out);
}

// Walks one controller through stopped, running, paused, running and stopped, trying in most
// states the calls that must be refused there. A refused call must leave the state as it was, or
// the later steps would give other answers.
TEST(LiveControl, OperationsAnswerByState) {
  Pace pace;
  pace.set(false);  // the demo source waits: the session stays open
  auto control = make_control(pace, std::nullopt);
  EXPECT_EQ(outcome(stop_session(*control)), "409 live-översättningen körs inte");
  EXPECT_EQ(outcome(pause_session(*control)), "409 live-översättningen körs inte");
  EXPECT_EQ(outcome(resume_session(*control)), "409 live-översättningen körs inte");
  // An empty request is enough for a start: the mode falls back to "demo" and the languages to the
  // settings.
  EXPECT_EQ(outcome(start_session(*control, {})), "ok");
  EXPECT_EQ(outcome(start_session(*control, {})), "409 live-översättningen körs redan");
  EXPECT_EQ(outcome(resume_session(*control)), "409 live-översättningen är inte pausad");
  EXPECT_EQ(outcome(pause_session(*control)), "ok");
  EXPECT_EQ(live_status_value(*control)["state"], "paused");
  EXPECT_EQ(outcome(pause_session(*control)), "409 live-översättningen är redan pausad");
  EXPECT_EQ(outcome(resume_session(*control)), "ok");
  EXPECT_EQ(live_status_value(*control)["state"], "running");
  EXPECT_EQ(outcome(stop_while_the_source_waits(*control, pace)), "ok");
  nlohmann::json status = live_status_value(*control);
  EXPECT_EQ(status["state"], "stopped");
  // The reason outlives the session, so pages that poll late can still show it.
  EXPECT_EQ(status["ended"], "stoppad");
  EXPECT_EQ(outcome(stop_session(*control)), "409 live-översättningen körs inte");
}

TEST(LiveControl, StatusKeysInByteOrder) {
  Pace pace;
  pace.set(false);
  auto control = make_control(pace, std::nullopt);
  const std::vector<std::string> keys = {"api_errors", "archive_dir", "archive_files", "elapsed_s", "ended",
                                         "error", "font_size", "languages", "last_event_id", "level_db", "mode",
                                         "modes", "queue", "save_error", "segments", "session", "state",
                                         "stt_latency_ms"};
  auto keys_of = [](const nlohmann::json& status) {
    std::vector<std::string> out;
    for (auto it = status.begin(); it != status.end(); ++it) out.push_back(it.key());
    return out;
  };
  // Members without a value are written as null, not left out, so a page finds the same keys in a
  // stopped and a running status.
  nlohmann::json stopped = live_status_value(*control);
  EXPECT_EQ(keys_of(stopped), keys);
  EXPECT_EQ(stopped.dump(),
            R"({"api_errors":0,"archive_dir":null,"archive_files":[],"elapsed_s":null,"ended":null,"error":null,)"
            R"("font_size":48,"languages":["fa","ar","es"],"last_event_id":0,"level_db":null,"mode":null,)"
            R"("modes":["demo"],"queue":0,"save_error":null,"segments":0,"session":0,"state":"stopped",)"
            R"("stt_latency_ms":null})");
  ASSERT_TRUE(start_session(*control, {}));
  nlohmann::json running = live_status_value(*control);
  EXPECT_EQ(keys_of(running), keys);
  EXPECT_EQ(running["mode"], "demo");
  EXPECT_EQ(running["session"], 1);
  EXPECT_TRUE(running["elapsed_s"].is_number_unsigned());
  // While a session runs the latency is a number from the beginning, 0 before anything was
  // measured; null belongs to the stopped state.
  EXPECT_EQ(running["stt_latency_ms"], 0);
  ASSERT_TRUE(stop_while_the_source_waits(*control, pace));
}

TEST(LiveControl, DemoRunsOutArchivesAndIsReaped) {
  zx::testing::TempDataDir dir;
  Pace pace;
  auto control = make_control(pace, dir.path());
  // The languages are trimmed, put in lower case and stripped of repeats: " FA ", "fa", "es"
  // becomes fa, es. The demo mode accepts the device "hw:0" without using it as a reason to
  // refuse.
  ASSERT_TRUE(start_session(*control, {std::nullopt, std::vector<std::string>{" FA ", "fa", "es"}, 60.0, "hw:0"}));
  nlohmann::json status = status_after_the_end(*control);
  EXPECT_EQ(status["ended"], "källan tog slut");
  EXPECT_EQ(status["error"], nullptr);
  EXPECT_EQ(status["languages"], (nlohmann::json{"fa", "es"}));
  EXPECT_EQ(status["last_event_id"], 10 + 12);
  const fs::path folder = dir / "predikan";
  EXPECT_EQ(status["archive_dir"], folder.string());
  const std::string stem = (folder / ("predikan-" + std::string(kDate))).string();
  // There is a subtitle file for Swedish and for each of the three supported languages, so "ar" is
  // listed although this session ran with fa and es alone. The JSON comes last, at index 4, which
  // the check of the second session relies on.
  EXPECT_EQ(status["archive_files"],
            (nlohmann::json{stem + ".sv.srt", stem + ".fa.srt", stem + ".ar.srt", stem + ".es.srt", stem + ".json"}));
  for (const auto& file : status["archive_files"]) EXPECT_TRUE(fs::exists(file.get<std::string>()));
  // The status call that reported the end has already closed the session, so there is nothing left
  // to stop.
  EXPECT_EQ(outcome(stop_session(*control)), "409 live-översättningen körs inte");
  EXPECT_FALSE(fs::exists(dir / "live-translation.json"));  // a start's languages are not saved

  // The next session of the day takes the next stem.
  ASSERT_TRUE(start_session(*control, {std::nullopt, std::nullopt, 60.0, std::nullopt}));
  status = status_after_the_end(*control);
  // The first session's JSON took the plain stem, so the second gets "-2" in all its names.
  EXPECT_EQ(status["archive_files"][4], stem + "-2.json");
  EXPECT_EQ(status["session"], 2);
}

// Two ways to end with an empty file list: no archive folder at all, and a folder but no final
// segment to put in it.
TEST(LiveControl, NoArchiveWithoutFolderOrFinalSegment) {
  Pace pace;
  auto bare = make_control(pace, std::nullopt);
  ASSERT_TRUE(start_session(*bare, {std::nullopt, std::nullopt, 60.0, std::nullopt}));
  nlohmann::json status = status_after_the_end(*bare);
  EXPECT_EQ(status["archive_dir"], nullptr);
  EXPECT_EQ(status["archive_files"], nlohmann::json::array());

  zx::testing::TempDataDir dir;
  // The first controller's session is over, so closing the shared pace holds back the second one
  // alone.
  pace.set(false);
  auto control = make_control(pace, std::nullopt, dir / "arkiv");
  ASSERT_TRUE(start_session(*control, {}));
  // Paused, so the stop does not flush the recogniser: the session ends without a final segment.
  ASSERT_TRUE(pause_session(*control));
  // The shared copy keeps the stop flag readable on this thread while the stopper ends the
  // session.
  const auto engine = control->inner.session->engine.shared;
  std::thread stopper([&] { EXPECT_TRUE(stop_session(*control)); });
  wait_until([&] { return engine->stop.stop_requested(); });
  pace.set(true);  // the source's next frame comes; the speech thread then sees the stop
  stopper.join();
  status = live_status_value(*control);
  EXPECT_EQ(status["ended"], "stoppad");
  EXPECT_EQ(status["archive_files"], nlohmann::json::array());
  EXPECT_FALSE(fs::exists(dir / "arkiv" / ("predikan-" + std::string(kDate) + ".json")));
}

// A plain file stands where the archive folder should be, so the folder cannot be made and the
// archive fails. The session must still end in the normal way and report the failure.
TEST(LiveControl, ArchiveFailureShowsInTheStatus) {
  zx::testing::TempDataDir dir;
  dir.write("arkiv", "en fil, ingen mapp");
  Pace pace;
  auto control = make_control(pace, std::nullopt, dir / "arkiv");
  ASSERT_TRUE(start_session(*control, {std::nullopt, std::nullopt, 60.0, std::nullopt}));
  nlohmann::json status = status_after_the_end(*control);
  ASSERT_TRUE(status["error"].is_string());
  // rfind from position 0 can match at the very start only, so this tests for a prefix: the
  // folder's path, then ": ". The rest of the message is left open.
  EXPECT_EQ(status["error"].get<std::string>().rfind((dir / "arkiv").string() + ": ", 0), 0u) << status["error"];
  EXPECT_EQ(status["save_error"], status["error"]);
  EXPECT_EQ(status["archive_files"], nlohmann::json::array());
}

TEST(LiveControl, CheckpointWritesWhileTheSessionRuns) {
  zx::testing::TempDataDir dir;
  Pace pace;
  // Set before the start, so the count covers the first frame. 1500 frames for 30 s means 20 ms of
  // audio in each.
  pace.close_after(1500);  // 30 s of the demo's audio, then the source waits: the session stays open
  LiveControlClock clock = test_clock();
  clock.checkpoint_interval = 0ms;  // every tick
  clock.checkpoint_tick = 1ms;
  auto control = make_control(pace, std::nullopt, dir / "arkiv", clock);
  ASSERT_TRUE(start_session(*control, {std::nullopt, std::nullopt, 1.0, std::nullopt}));
  const fs::path json = dir / "arkiv" / ("predikan-" + std::string(kDate) + ".json");
  // A checkpoint writes once the session holds a segment, so the budget has to reach far enough
  // into the demo to give one.
  wait_until([&] { return fs::exists(json); });
  EXPECT_EQ(live_status_value(*control)["state"], "running");  // so it was the checkpoint that wrote
  // Opened, the source runs out at once, so the stop may find the session ended by itself:
  // either way the session ends and archives its five files.
  pace.set(true);
  (void)stop_session(*control);
  // Five files are the four subtitle files and the JSON. If the stop has already ended the
  // session, the first status answers and nothing is waited for.
  EXPECT_EQ(status_after_the_end(*control)["archive_files"].size(), 5u);
}

// A settings file counts as a whole or not at all: with es and size 300 the good language is
// dropped too, and the defaults fa, ar, es and 48 apply. The good file shows lower-casing, kept
// order and 16 as an allowed size.
TEST(LiveControl, SettingsFromTheDataFolder) {
  const struct {
    std::string_view name;
    std::optional<std::string> file;
    LiveSettings settings;
  } cases[] = {
      {"no file", std::nullopt, {{"fa", "ar", "es"}, 48}},
      {"good file", R"({"languages": ["ES", "fa"], "font_size": 16})", {{"es", "fa"}, 16}},
      {"font size 300", R"({"languages": ["es"], "font_size": 300})", {{"fa", "ar", "es"}, 48}},
      {"language de", R"({"languages": ["de"], "font_size": 60})", {{"fa", "ar", "es"}, 48}},
      {"missing font_size", R"({"languages": ["es"]})", {{"fa", "ar", "es"}, 48}},
      {"byte-order mark", "\xEF\xBB\xBF{\"languages\": [\"es\"], \"font_size\": 60}", {{"fa", "ar", "es"}, 48}},
      {"repeated key", R"({"languages": ["es"], "font_size": 60, "font_size": 61})", {{"fa", "ar", "es"}, 48}},
      {"not UTF-8", "{\"languages\": [\"\xFF\"], \"font_size\": 60}", {{"fa", "ar", "es"}, 48}},
      {"text after the object", R"({"languages": ["es"], "font_size": 60} x)", {{"fa", "ar", "es"}, 48}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's file from reaching the next.
    zx::testing::TempDataDir dir;
    if (c.file) dir.write("live-translation.json", *c.file);
    Pace pace;
    auto control = make_control(pace, dir.path());
    EXPECT_EQ(control->inner.settings, c.settings);
    if (c.file) {
      EXPECT_EQ(zx::testing::TempDataDir::read(dir / "live-translation.json"), *c.file);  // untouched
    }
  }
  Pace pace;
  EXPECT_EQ(make_control(pace, std::nullopt)->inner.settings, (LiveSettings{{"fa", "ar", "es"}, 48}));
}

TEST(LiveControl, ConfigChecksSavesAndReachesTheEngine) {
  zx::testing::TempDataDir dir;
  Pace pace;
  auto control = make_control(pace, dir / "ny" / "data");
  // Both values are bad, and the answer names the language, as that is checked first.
  auto refused = update_live_config(*control, std::vector<std::string>{"sv"}, 300u);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (LiveError{"språket sv stöds inte (fa, ar, es)", 400}));
  // 15 lies just below the lower limit, while 200 further down is the upper limit and passes.
  refused = update_live_config(*control, std::nullopt, 15u);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (LiveError{"teckenstorleken ska vara 16-200", 400}));
  // The folder is made by a save, so its absence shows that neither refused call got that far.
  EXPECT_FALSE(fs::exists(dir / "ny"));

  // Repeats go and the first place is kept: "ES", " fa", "es" becomes es, fa. The save must make
  // both missing folder levels, "ny" and "data".
  auto saved = update_live_config(*control, std::vector<std::string>{"ES", " fa", "es"}, 200u);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (LiveSettings{{"es", "fa"}, 200}));
  EXPECT_EQ(zx::testing::TempDataDir::read(dir / "ny" / "data" / "live-translation.json"),
            "{\n  \"languages\": [\n    \"es\",\n    \"fa\"\n  ],\n  \"font_size\": 200\n}");
  // An empty list is a valid choice and means no languages, whereas an absent value leaves the
  // setting alone: the size stays 200.
  saved = update_live_config(*control, std::vector<std::string>{}, std::nullopt);
  ASSERT_TRUE(saved);
  EXPECT_EQ(zx::testing::TempDataDir::read(dir / "ny" / "data" / "live-translation.json"),
            "{\n  \"languages\": [],\n  \"font_size\": 200\n}");

  // During a session every call hands the languages to the engine, a font size alone too.
  pace.set(false);
  ASSERT_TRUE(start_session(*control, {}));
  // A reference into the session's engine, so it must not be used after the stop at the end of the
  // test.
  auto& engine = *control->inner.session->engine.shared;
  ASSERT_TRUE(update_live_config(*control, std::vector<std::string>{"ar"}, std::nullopt));
  {
    std::lock_guard lock(engine.languages_mutex);
    // "x" is not a supported language and so cannot come from a settings change. Finding "ar"
    // again below proves that the call with a font size alone handed the languages over.
    engine.languages = {"x"};
  }
  ASSERT_TRUE(update_live_config(*control, std::nullopt, 16u));
  {
    std::lock_guard lock(engine.languages_mutex);
    EXPECT_EQ(engine.languages, (std::vector<std::string>{"ar"}));
  }
  ASSERT_TRUE(stop_while_the_source_waits(*control, pace));
}

// With no folder there is nothing to save, which is not a failure: `save_error` stays null.
TEST(LiveControl, ConfigWithoutDataFolderStaysInMemory) {
  Pace pace;
  auto control = make_control(pace, std::nullopt);
  ASSERT_TRUE(update_live_config(*control, std::vector<std::string>{"ar"}, 100u));
  nlohmann::json status = live_status_value(*control);
  EXPECT_EQ(status["languages"], nlohmann::json{"ar"});
  EXPECT_EQ(status["font_size"], 100);
  EXPECT_EQ(status["save_error"], nullptr);
}

TEST(LiveControl, FailedSettingsSaveShowsAndIsRetried) {
  zx::testing::TempDataDir dir;
  dir.write("data", "en fil");  // the data folder cannot be made
  Pace pace;
  auto control = make_control(pace, dir / "data");
  // The call succeeds although the save fails; the failure shows in the status only.
  ASSERT_TRUE(update_live_config(*control, std::nullopt, 50u));  // the change stays in memory
  nlohmann::json status = live_status_value(*control);
  EXPECT_EQ(status["font_size"], 50);
  ASSERT_TRUE(status["save_error"].is_string());
  // With the blocking file gone the folder can be made, and the next change both writes the file
  // and clears the error.
  fs::remove(dir / "data");
  ASSERT_TRUE(update_live_config(*control, std::nullopt, 51u));
  EXPECT_EQ(live_status_value(*control)["save_error"], nullptr);
  EXPECT_NE(zx::testing::TempDataDir::read(dir / "data" / "live-translation.json").find("51"), std::string::npos);
}

// A folder that does not exist counts as empty. Recordings and subtitle files take no name, and
// with the plain and the "-2" JSON present the next stem is "-3", since numbering starts at 2.
TEST(SessionFileStem, CountsTheJsonArchives) {
  zx::testing::TempDataDir dir;
  EXPECT_EQ(session_file_stem(dir / "saknas", kDate), "predikan-2024-05-05");
  dir.write("predikan-2024-05-05.mp3", "");  // a recording, not an archive
  dir.write("predikan-2024-05-05.sv.srt", "");
  EXPECT_EQ(session_file_stem(dir.path(), kDate), "predikan-2024-05-05");
  dir.write("predikan-2024-05-05.json", "{}");
  dir.write("predikan-2024-05-05-2.json", "{}");
  EXPECT_EQ(session_file_stem(dir.path(), kDate), "predikan-2024-05-05-3");
}

// Parts for a session on a real sound file: the ffmpeg source, and a recogniser that answers
// each utterance with one final segment.
class UtteranceRecognizer final : public zx::translation::Recognizer {
 public:
  // Start stores the time and End turns it into a segment; other events give an empty list. For
  // example, Start at 500 and End at 1700 as the first utterance give id 1, from 500 to 1700, with
  // the text "yttrande 1".
  Result<std::vector<zx::translation::Segment>, zx::translation::EngineError> feed(const zx::translation::VoiceEvent& event) override {
    if (event.kind == zx::translation::VoiceEvent::Kind::Start) start_ = event.at_ms;
    if (event.kind != zx::translation::VoiceEvent::Kind::End) return std::vector<zx::translation::Segment>{};
    ++id_;
    return std::vector<zx::translation::Segment>{{id_, start_, event.at_ms, "yttrande " + std::to_string(id_), "sv", true}};
  }
  // Nothing is held back for the end: an utterance that got no End event gives no segment.
  Result<std::vector<zx::translation::Segment>, zx::translation::EngineError> finish() override {
    return std::vector<zx::translation::Segment>{};
  }

 private:
  std::uint64_t id_ = 0;
  // Start of the utterance in progress, kept until its End event arrives.
  std::uint64_t start_ = 0;
};

// Ignores the request, so an empty one starts ffmpeg as well. Each call builds new parts, as a
// session takes over its source and recogniser; `input_` is passed without being moved from, so
// that a later session can use it again.
class FfmpegFactory final : public EngineFactory {
 public:
  // A long no-data wait lets a failing ffmpeg report its own error even when it starts slowly.
  explicit FfmpegFactory(zx::translation::FfmpegInput input, std::chrono::milliseconds no_data_after = 60s)
      : input_(std::move(input)), no_data_after_(no_data_after) {}
  Result<zx::translation::EngineParts, std::string> create_engine_parts(const StartRequest&) override {
    zx::translation::EngineParts parts;
    parts.source = std::make_unique<zx::translation::FfmpegFrameSource>(input_, no_data_after_);
    parts.recognizer = std::make_unique<UtteranceRecognizer>();
    parts.translator = zx::translation::new_demo_translator();
    parts.config = zx::translation::demo_engine_config();
    return parts;
  }
  std::vector<std::string> supported_modes() const override { return {"ffmpeg"}; }

 private:
  zx::translation::FfmpegInput input_;
  std::chrono::milliseconds no_data_after_;
};

// Without a data folder the settings are the defaults and nothing is saved; archives are written
// when the caller names a folder.
std::shared_ptr<LiveTranslationControl> ffmpeg_control(zx::translation::FfmpegInput input,
                                                       std::optional<fs::path> archive_dir = std::nullopt) {
  return new_live_control(http::new_operator_auth("t", false), std::make_shared<FfmpegFactory>(std::move(input)),
                          std::nullopt, archive_dir, test_clock());
}

TEST(LiveControl, SessionOnSpokenSwedishThroughFfmpeg) {
  zx::testing::TempDataDir dir;
  zx::testing::make_speech_wav(dir / "predikan.wav", {"Välkomna till gudstjänsten.", "Gud är kärlek.", "Amen."});
  auto control = ffmpeg_control(zx::translation::file_input(dir / "predikan.wav"), dir / "arkiv");
  ASSERT_TRUE(start_session(*control, {"ffmpeg", std::vector<std::string>{"es"}, std::nullopt, std::nullopt}));
  nlohmann::json status = status_after_the_end(*control);
  EXPECT_EQ(status["ended"], "källan tog slut");
  EXPECT_EQ(status["error"], nullptr);
  // Three utterances give three segments, and the single language "es" adds one translation for
  // each.
  EXPECT_EQ(status["last_event_id"], 3 + 3);
  const std::string srt = zx::testing::TempDataDir::read(dir / "arkiv" / "predikan-2024-05-05.es.srt");
  // The demo translator puts "[demo es] " before the text, so the third utterance's line shows
  // that the last translation reached the archive too.
  EXPECT_NE(srt.find("[demo es] yttrande 3"), std::string::npos) << srt;
}

// The start succeeds, because ffmpeg finds out about the missing sound card later, on the running
// session. The error must therefore survive the session's end, while the reason still says that
// the source ran out.
TEST(LiveControl, FfmpegFailuresAreKeptAfterTheSessionEnds) {
  auto device = zx::translation::alsa_device_input("hw:97");
  ASSERT_TRUE(device);
  auto control = ffmpeg_control(*device);
  ASSERT_TRUE(start_session(*control, {}));
  nlohmann::json status = status_after_the_end(*control);
  EXPECT_EQ(status["ended"], "källan tog slut");
  ASSERT_TRUE(status["error"].is_string());
  EXPECT_EQ(status["error"].get<std::string>().rfind("ffmpeg: ", 0), 0u) << status["error"];
  EXPECT_NE(status["error"].get<std::string>().find("hw:97"), std::string::npos);
}

// 32 threads make 30 random picks each, 960 in all, against one controller. It checks that starts
// and stops that collide neither lose a session nor open two.
TEST(LiveControl, ManyThreadsLeaveOneSession) {
  Pace pace;
  auto control = make_control(pace, std::nullopt);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    // `t` is captured by value, since the loop changes it while the threads are starting.
    threads.emplace_back([&, t] {
      // Seeded with the thread's number, so each thread makes the same picks in every run; how the
      // threads interleave still varies.
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < 30; ++i) {
        switch (random() % 4) {
          case 0:
            if (start_session(*control, {std::nullopt, std::nullopt, 60.0, std::nullopt})) ++started;
            break;
          case 1: (void)stop_session(*control); break;
          case 2: (void)pause_session(*control); (void)resume_session(*control); break;
          default:
            (void)live_status_value(*control);
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each successful start takes one session number and a refused one takes none, so the bus's
  // current number equals the count of successes.
  EXPECT_EQ(control->bus->current_session(), static_cast<std::uint64_t>(started.load()));
  (void)resume_session(*control);
  (void)stop_session(*control);
  // The results of the two calls before this are dropped because the last session may have run out
  // by itself; the state must be "stopped" in either case.
  EXPECT_EQ(live_status_value(*control)["state"], "stopped");
}

TEST(LiveControl, EndOpenSessionWritesTheFinalArchive) {
  zx::testing::TempDataDir dir;
  Pace pace;
  pace.close_after(1500);
  auto control = make_control(pace, dir.path());
  ASSERT_TRUE(start_session(*control, {std::nullopt, std::nullopt, 60.0, std::nullopt}));
  // Without a segment no archive would be written, so the test waits for the first one before
  // ending the session.
  wait_until([&] { return live_status_value(*control)["segments"] >= 1; });
  const fs::path json = dir / "predikan" / "predikan-2024-05-05.json";
  EXPECT_FALSE(fs::exists(json));  // no checkpoint within 300 s
  // Opened before the call, because ending blocks until the engine's threads are done, and a
  // source still waiting on the pace would hold it up for ever.
  pace.set(true);
  end_open_session(*control);
  EXPECT_TRUE(fs::exists(json));
  nlohmann::json status = live_status_value(*control);
  EXPECT_EQ(status["state"], "stopped");
  EXPECT_EQ(status["archive_files"].size(), 5u);
  end_open_session(*control);  // nothing open: nothing happens
  // The second call must also leave the last session's file list as it was.
  EXPECT_EQ(live_status_value(*control)["archive_files"].size(), 5u);
}

TEST(LiveControl, DefaultControl) {
  auto control = new_default_live_control();
  // The token is random, so its length is checked and not its text.
  EXPECT_EQ(control->auth->token.size(), 32u);
  EXPECT_FALSE(control->auth->required);
  nlohmann::json status = live_status_value(*control);
  EXPECT_EQ(status["archive_dir"], nullptr);
  EXPECT_EQ(status["modes"], nlohmann::json{"demo"});
}

// The status as the live routes write it.
std::string live_status_bytes(LiveTranslationControl& control) { return zx::json::write_record(live_status(control)); }

// Compares the raw text, since parsing would hide the order of the keys and the way numbers and
// strings are written. The stopped cases place values straight into the controller; the last part
// does the same check on a running session.
TEST(LiveControl, StatusBytesPerMember) {
  Pace pace;
  pace.set(false);  // the demo source waits: a started session stays open
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  LiveControlClock clock = test_clock();
  // A clock that stands still makes `elapsed_s` exactly 0. `start` is captured by value because
  // the controller keeps its own copy of the clock.
  clock.engine.now = [start] { return start; };
  auto control = make_control(pace, std::nullopt, fs::path("/srv/predikan"), clock);
  // The stretch from `font_size` to `queue` is the same in all stopped cases; what differs lies
  // before and after it.
  const std::string tail =
      R"("font_size":48,"languages":["fa","ar","es"],"last_event_id":0,"level_db":null,"mode":null,)"
      R"("modes":["demo"],"queue":0,)";
  // An empty string and an absent value must stay apart, "" against null. Quotes are escaped, and
  // Swedish letters are written as they are.
  const struct {
    std::vector<std::string> archive_files;
    std::optional<std::string> last_error;
    std::optional<std::string_view> ended;
    std::optional<std::string> save_error;
    std::string bytes;
  } cases[] = {
      {{},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       R"({"api_errors":0,"archive_dir":"/srv/predikan","archive_files":[],"elapsed_s":null,"ended":null,)"
       R"("error":null,)" +
           tail + R"("save_error":null,"segments":0,"session":0,"state":"stopped","stt_latency_ms":null})"},
      {{"a.txt", "b \"c\".srt"},
       "källan: fel",
       "stoppad",
       "",
       R"({"api_errors":0,"archive_dir":"/srv/predikan","archive_files":["a.txt","b \"c\".srt"],"elapsed_s":null,)"
       R"("ended":"stoppad","error":"källan: fel",)" +
           tail + R"("save_error":"","segments":0,"session":0,"state":"stopped","stt_latency_ms":null})"},
      {{""},
       "",
       "källan tog slut",
       "disken är full",
       R"({"api_errors":0,"archive_dir":"/srv/predikan","archive_files":[""],"elapsed_s":null,)"
       R"("ended":"källan tog slut","error":"",)" +
           tail + R"("save_error":"disken är full","segments":0,"session":0,"state":"stopped","stt_latency_ms":null})"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(control->mutex);
      control->inner.archive_files = c.archive_files;
      control->inner.last_error = c.last_error;
      control->inner.ended = c.ended;
    }
    {
      // The save state has a mutex of its own, taken after the controller lock is released, so the
      // two are not held together here.
      std::lock_guard lock(control->save->mutex);
      control->save->error = c.save_error;
    }
    EXPECT_EQ(live_status_bytes(*control), c.bytes);
  }
  {
    // The running text below expects no save error, so the last case's is removed. Its archive
    // files, last error and reason are left in place, which lets that text show that a start
    // clears them.
    std::lock_guard lock(control->save->mutex);
    control->save->error.reset();
  }
  ASSERT_TRUE(start_session(*control, {}));
  std::string running = live_status_bytes(*control);
  // The level is what the first frames gave, if any came before the source waited.
  const auto level_at = running.find("\"level_db\":");
  ASSERT_NE(level_at, std::string::npos);
  const auto level_end = running.find(',', level_at);
  // The number up to the comma becomes L, as its value depends on how far the threads have come.
  running.replace(level_at, level_end - level_at, "\"level_db\":L");
  // Searched for after the first replacement, so the position fits the changed text. The count of
  // events depends on timing as well and becomes N.
  const auto event_at = running.find("\"last_event_id\":");
  ASSERT_NE(event_at, std::string::npos);
  running.replace(event_at, running.find(',', event_at) - event_at, "\"last_event_id\":N");
  EXPECT_EQ(running,
            R"({"api_errors":0,"archive_dir":"/srv/predikan","archive_files":[],"elapsed_s":0,)"
            R"("ended":null,"error":null,"font_size":48,"languages":["fa","ar","es"],"last_event_id":N,)"
            R"("level_db":L,"mode":"demo","modes":["demo"],"queue":0,"save_error":null,"segments":0,"session":1,)"
            R"("state":"running","stt_latency_ms":0})");
  ASSERT_TRUE(stop_while_the_source_waits(*control, pace));
}

// A level is the engine's float widened to double, written as the double (as a generic value
// writes it), not as the float's short form.
// The engine's level is written as the 32-bit number it is: 0.1f as 0.1, not as its widened double.
TEST(LiveControl, StatusLevelWrittenAsItsShortestFloat) {
  // Whole levels keep a decimal, as in -60.0, and negative zero keeps its sign.
  const struct {
    float level;
    std::string_view text;
  } cases[] = {{0.1f, "0.1"}, {-12.3f, "-12.3"}, {-60.0f, "-60.0"},
               {0.0f, "0.0"}, {-0.0f, "-0.0"},   {3.4e38f, "3.4e38"}};
  for (const auto& c : cases) {
    LiveStatus status;
    status.level_db = c.level;
    const std::string text = zx::json::write_record(status);
    // The comma ends the match: without it "0.1" would also be found in a longer number such as
    // 0.10000000149.
    EXPECT_NE(text.find("\"level_db\":" + std::string(c.text) + ","), std::string::npos) << text;
    const auto read = nlohmann::json::parse(text)["level_db"].get<double>();
    // The text is read as a double and narrowed, and must give the same float back: the short form
    // loses nothing.
    EXPECT_EQ(static_cast<float>(read), c.level) << text;
  }
}

}  // namespace
}  // namespace zx::captions
