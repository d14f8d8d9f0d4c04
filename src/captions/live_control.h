#pragma once
// The live translation controller: one translation session at a time, its pause and resume, the
// live settings, the session archive (every checkpoint interval and at the end) and the status
// that the operator pages poll. One controller per program run, shared by the live start-up, the
// handler state and the live routes.
//
//   auto control = new_live_control(auth, factory, data_dir, archive_dir);
//   if (auto started = start_session(*control, request); !started)
//     reply(started.error().status, started.error().message);   // 400, 409 or 422
//   std::string text = zx::json::write_record(live_status(*control));
//
// Locks: a start and an end are serialised by the session lock (a second start finds the first's
// session and gets 409; a start waits for an end in progress, whose archive is then on disk). The
// controller lock guards the fields below and is held only for short sections, never while an
// engine starts or stops or an archive is written. Order: session lock, controller lock, then
// the engine's locks or the bus lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/live_requests.h"
#include "core/json/record.h"
#include "core/result.h"
#include "core/worker.h"
#include "http/operator_token.h"
#include "translation/demo_sources.h"
#include "translation/engine.h"
#include "translation/event_bus.h"
#include "translation/live_settings.h"

namespace zx::captions {

using zx::translation::LiveError;
using zx::translation::LiveSettings;

// Builds the engine's parts for a start request.
class EngineFactory {
 public:
  virtual ~EngineFactory() = default;
  // The parts, or the text of a 422 reply.
  virtual Result<zx::translation::EngineParts, std::string> create_engine_parts(const StartRequest& request) = 0;
  virtual std::vector<std::string> supported_modes() const = 0;
};

inline constexpr std::string_view kMicModeMissing = "mikrofonläget finns inte i den här versionen av programmet";

// The factory of this program: only "demo" (exact case). The translation endpoint and the
// glossary folder are kept for the modes that would use them.
class DefaultEngineFactory : public EngineFactory {
 public:
  DefaultEngineFactory(std::optional<std::string> endpoint, std::optional<std::filesystem::path> glossary_dir,
                       zx::translation::PaceSleep pace = {});
  Result<zx::translation::EngineParts, std::string> create_engine_parts(const StartRequest& request) override;
  std::vector<std::string> supported_modes() const override;

  const std::optional<std::string>& endpoint() const { return endpoint_; }
  const std::optional<std::filesystem::path>& glossary_dir() const { return glossary_dir_; }

 private:
  std::optional<std::string> endpoint_;
  std::optional<std::filesystem::path> glossary_dir_;
  zx::translation::PaceSleep pace_;
};

// The demo's speed: 1 when absent or not a number, else clamped to 0.25 .. 60.
double demo_speed(std::optional<double> speed);

// The times a controller reads; tests give their own.
struct LiveControlClock {
  zx::translation::EngineClock engine = zx::translation::system_engine_clock();
  std::function<std::int64_t()> unix_seconds;  // the wall clock; read_unix_seconds when empty
  std::function<std::string()> utc_date;       // "2024-05-05"; format_utc_date when empty
  std::chrono::milliseconds checkpoint_interval{std::chrono::seconds(300)};
  std::chrono::milliseconds checkpoint_tick{50};
};

struct LiveSession {
  zx::translation::EngineHandle engine;
  std::string mode;
  std::optional<std::string> stem;  // archive file stem; present whenever there is an archive folder
  Worker checkpoint;  // the checkpoint thread, when started (empty otherwise)
  std::shared_ptr<zx::translation::SessionRecords> records;
  std::chrono::steady_clock::time_point started;
  std::uint64_t started_unix = 0;
  std::uint64_t serial = 0;  // tells sessions apart
};

// The failure of the last save of the settings file or of an archive; none after a success.
struct SaveState {
  std::mutex mutex;
  std::optional<std::string> error;
};

class LiveTranslationControl {
 public:
  LiveTranslationControl(std::shared_ptr<http::OperatorAuth> auth, std::shared_ptr<EngineFactory> factory,
                         std::optional<std::filesystem::path> data_dir,
                         std::optional<std::filesystem::path> archive_dir, LiveControlClock clock = {});

  const std::optional<std::filesystem::path> archive_dir;
  const std::optional<std::filesystem::path> data_dir;
  const std::shared_ptr<zx::translation::EventBus> bus;
  const std::shared_ptr<http::OperatorAuth> auth;
  const std::shared_ptr<EngineFactory> factory;
  const LiveControlClock clock;

  // Under `mutex` (the controller lock).
  struct Inner {
    LiveSettings settings;
    std::vector<std::string> archive_files;  // what the last ended session wrote
    std::optional<LiveSession> session;
    std::optional<std::string> last_error;
    std::optional<std::string_view> ended;  // "stoppad" or "källan tog slut"
    std::uint64_t next_serial = 1;
  };
  mutable std::mutex mutex;
  Inner inner;

  std::mutex session_mutex;  // serialises starts and ends
  std::mutex settings_file_mutex;  // one save of live-translation.json at a time
  const std::shared_ptr<SaveState> save;
};

enum class LiveState { Stopped, Running, Paused };
std::string_view live_state_text(LiveState state);  // "stopped", "running", "paused"

// Settings from the data folder's live-translation.json; archive folder = the given one, else
// the data folder's "predikan", else none.
std::shared_ptr<LiveTranslationControl> new_live_control(std::shared_ptr<http::OperatorAuth> auth,
                                                         std::shared_ptr<EngineFactory> factory,
                                                         std::optional<std::filesystem::path> data_dir,
                                                         std::optional<std::filesystem::path> archive_dir,
                                                         LiveControlClock clock = {});
// A fresh random token that is not required, a factory without endpoint or glossaries, no
// folders.
std::shared_ptr<LiveTranslationControl> new_default_live_control();

Result<void, LiveError> start_session(LiveTranslationControl& control, const StartRequest& request);
Result<void, LiveError> stop_session(LiveTranslationControl& control);
Result<void, LiveError> pause_session(LiveTranslationControl& control);
Result<void, LiveError> resume_session(LiveTranslationControl& control);
// Languages checked before the font size; saved to live-translation.json when there is a data
// folder; handed to a running or paused engine on every call.
Result<LiveSettings, LiveError> update_live_config(LiveTranslationControl& control,
                                                   const std::optional<std::vector<std::string>>& languages,
                                                   std::optional<std::uint32_t> font_size);
// The status the operator pages poll, keys written in byte order. Stopped: no
// elapsed time, level, mode or latency, and no counts.
struct LiveStatus {
  std::uint64_t api_errors = 0;
  std::optional<std::string> archive_dir;
  std::vector<std::string> archive_files;  // what the last ended session wrote
  std::optional<std::uint64_t> elapsed_s;
  std::optional<std::string> ended;  // "stoppad" or "källan tog slut"
  std::optional<std::string> error;
  std::uint32_t font_size = 0;
  std::vector<std::string> languages;
  std::uint64_t last_event_id = 0;
  std::optional<float> level_db;  // the engine's level, written in its shortest 32-bit form
  std::optional<std::string> mode;
  std::vector<std::string> modes;
  std::uint64_t queue = 0;
  std::optional<std::string> save_error;
  std::uint64_t segments = 0;
  std::uint64_t session = 0;
  std::string state;  // "stopped", "running", "paused"
  std::optional<std::uint64_t> stt_latency_ms;
};
inline auto json_record(zx::json::Tag<LiveStatus>) {
  using zx::json::optional;
  using zx::json::required;
  return zx::json::sorted_record<LiveStatus>(
      required("api_errors", &LiveStatus::api_errors), optional("archive_dir", &LiveStatus::archive_dir),
      required("archive_files", &LiveStatus::archive_files), optional("elapsed_s", &LiveStatus::elapsed_s),
      optional("ended", &LiveStatus::ended), optional("error", &LiveStatus::error),
      required("font_size", &LiveStatus::font_size), required("languages", &LiveStatus::languages),
      required("last_event_id", &LiveStatus::last_event_id), optional("level_db", &LiveStatus::level_db),
      optional("mode", &LiveStatus::mode), required("modes", &LiveStatus::modes), required("queue", &LiveStatus::queue),
      optional("save_error", &LiveStatus::save_error), required("segments", &LiveStatus::segments),
      required("session", &LiveStatus::session), required("state", &LiveStatus::state),
      optional("stt_latency_ms", &LiveStatus::stt_latency_ms));
}

LiveStatus live_status(LiveTranslationControl& control);

// Ends the session when both its threads have finished ("källan tog slut").
void reap_ended_session(LiveTranslationControl& control);
// Stops the session's engine and checkpoint thread, writes the final archive and records the
// reason. Blocks until the threads have ended.
void end_session(LiveTranslationControl& control, std::string_view reason);
// The orderly exit's call: an open session is ended with its final archive.
void end_open_session(LiveTranslationControl& control);

// The first free "predikan-<date>" stem among the folder's ".json" archives (a name is taken when
// that name + ".json" exists); none when even the "-x" name is taken.
std::optional<std::string> session_file_stem(const std::filesystem::path& archive_dir, std::string_view date);

// Body of the live-checkpoint thread: every interval, until the stop is requested, the session's
// archive is written again (when it holds a segment); a failure is kept in `save`.
void checkpoint_live_archive(const std::filesystem::path& archive_dir, const std::string& stem,
                             std::chrono::milliseconds interval, std::chrono::milliseconds tick,
                             const StopToken& stop, zx::translation::SessionRecords& records,
                             std::uint64_t started_unix, const zx::translation::EngineClock& clock, SaveState& save);

}  // namespace zx::captions
