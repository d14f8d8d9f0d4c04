/*
 * Runs at most one live session at a time for the control API. session_mutex serializes starting,
 * stopping and clearing away a session that ended by itself, and stays held through slow work such
 * as waiting for threads; control.mutex guards `inner` and is held briefly. Where both are needed,
 * session_mutex is taken first. A start builds an engine, shared records and, if there is an
 * archive, a checkpoint worker; the end empties the slot, stops the threads and writes the final
 * archive. Failed saves go to SaveState and show in the status without failing the request.
 */
#include "captions/live_control.h"

#include <algorithm>
#include <cmath>

#include "core/utc_time.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "translation/session_archive.h"
#include "translation/translator.h"
#include "translation/sermon_file_name.h"

namespace zx::captions {
namespace {

using zx::translation::EngineParts;
using zx::translation::SessionRecords;

constexpr std::string_view kStopped = "stoppad";
constexpr std::string_view kSourceEnded = "källan tog slut";

std::string path_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

// Uses the clock's own function if one is set, otherwise the system time. A negative time becomes
// 0, because the cast would turn -1 into a huge number.
std::uint64_t unix_now(const LiveControlClock& clock) {
  const std::int64_t seconds = clock.unix_seconds ? clock.unix_seconds() : read_unix_seconds();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::string utc_date(const LiveControlClock& clock) { return clock.utc_date ? clock.utc_date() : format_utc_date(); }

void set_save_result(SaveState& save, std::optional<std::string> error) {
  std::lock_guard lock(save.mutex);
  save.error = std::move(error);
}

// Writes the session's archive from a copy of its records; none when there is no segment yet.
std::optional<Result<std::vector<std::filesystem::path>, std::string>> write_archive(
    const std::filesystem::path& archive_dir, const std::string& stem, SessionRecords& records,
    std::uint64_t started_unix) {
  // The copies are made under records.mutex and the files written after its release, so whoever
  // adds records does not wait for the disk.
  std::vector<zx::translation::Segment> segments;
  std::vector<zx::translation::CaptionLine> lines;
  {
    std::lock_guard lock(records.mutex);
    segments = records.segments;
    lines = records.translations;
  }
  if (segments.empty()) return std::nullopt;
  return zx::translation::archive_session(archive_dir, stem, segments, lines, started_unix);
}

// The session is taken out of its slot only when `serial` (if given) is the one in it.
void end_session_locked(LiveTranslationControl& control, std::string_view reason,
                        std::optional<std::uint64_t> serial) {
  std::optional<LiveSession> session;
  {
    std::lock_guard lock(control.mutex);
    if (!control.inner.session) return;
    if (serial && control.inner.session->serial != *serial) return;
    session = std::move(control.inner.session);
    // Moving from an optional leaves it engaged, so without the reset the slot would still count
    // as taken.
    control.inner.session.reset();
  }
  // control.mutex is free during this wait, so a status request is answered meanwhile, already
  // without the session. The engine is stopped before the final write so that its last records are
  // in it. The checkpoint worker is also waited for first, since a late checkpoint could write
  // older records under the same stem.
  session->checkpoint.request_stop();
  zx::translation::stop_engine(session->engine);
  session->checkpoint.wait();
  std::optional<std::string> error = zx::translation::take_engine_error(*session->engine.shared);

  std::vector<std::string> files;
  std::optional<std::string> archive_error;
  if (control.archive_dir && session->stem) {
    if (auto written = write_archive(*control.archive_dir, *session->stem, *session->records, session->started_unix)) {
      if (*written) {
        for (const auto& path : **written) files.push_back(path_text(path));
        set_save_result(*control.save, std::nullopt);
      } else {
        archive_error = written->error();
        set_save_result(*control.save, archive_error);
      }
    }
  }

  std::lock_guard lock(control.mutex);
  // An engine error goes before an archive error here; the archive error was also put in
  // SaveState, so it is not lost.
  control.inner.last_error = error ? error : archive_error;
  control.inner.ended = reason;
  control.inner.archive_files = std::move(files);
}

// With the session lock held: ends a session whose threads have both finished.
void reap_locked(LiveTranslationControl& control) {
  std::optional<std::uint64_t> finished;
  {
    std::lock_guard lock(control.mutex);
    if (control.inner.session && zx::translation::threads_finished(control.inner.session->engine))
      finished = control.inner.session->serial;
  }
  // The serial limits the ending to the session that was seen to have finished.
  if (finished) end_session_locked(control, kSourceEnded, finished);
}

LiveError not_running() { return LiveError{"live-översättningen körs inte", 409}; }

void save_settings_file(LiveTranslationControl& control) {
  if (!control.data_dir) return;
  // The settings are read after this lock is taken. If they were copied before it, two updates
  // could write in the opposite order and leave the older settings in the file.
  std::lock_guard file_lock(control.settings_file_mutex);
  LiveSettings latest;
  {
    std::lock_guard lock(control.mutex);
    latest = control.inner.settings;
  }
  const auto file = *control.data_dir / zx::translation::kLiveSettingsFileName;
  std::error_code ec;
  // ec is not looked at: if the directory cannot be made, the write below fails and its error is
  // the one reported.
  std::filesystem::create_directories(*control.data_dir, ec);
  auto written = write_atomic(file, zx::translation::write_live_settings_file(latest));
  if (written) {
    set_save_result(*control.save, std::nullopt);
  } else {
    set_save_result(*control.save, "kunde inte spara " + path_text(file) + ": " + display_text(written.error()));
  }
}

}  // namespace

DefaultEngineFactory::DefaultEngineFactory(std::optional<std::string> endpoint,
                                           std::optional<std::filesystem::path> glossary_dir, zx::translation::PaceSleep pace)
    : endpoint_(std::move(endpoint)), glossary_dir_(std::move(glossary_dir)), pace_(std::move(pace)) {}

// No speed, or NaN, gives 1.0; other values are clamped, so 0 becomes 0.25 and 100 becomes 60. NaN
// has to be caught first, because its comparisons are false and clamp would hand it back.
double demo_speed(std::optional<double> speed) {
  if (!speed || std::isnan(*speed)) return 1.0;
  return std::clamp(*speed, 0.25, 60.0);
}

// A request without a mode means demo, and names are matched exactly. A failure is returned as
// text, which start_session turns into a 422.
Result<EngineParts, std::string> DefaultEngineFactory::create_engine_parts(const StartRequest& request) {
  const std::string mode = request.mode.value_or("demo");
  if (mode == "demo") {
    auto parts = zx::translation::demo_engine_parts(demo_speed(request.speed), zx::translation::new_demo_translator(), pace_);
    if (!parts) return fail(zx::translation::format_engine_error(parts.error()));
    return std::move(*parts);
  }
  if (mode == "mic") return fail(std::string(kMicModeMissing));
  return fail("okänt läge: " + mode);
}

std::vector<std::string> DefaultEngineFactory::supported_modes() const { return {"demo"}; }

std::string_view live_state_text(LiveState state) {
  switch (state) {
    case LiveState::Stopped: return "stopped";
    case LiveState::Running: return "running";
    case LiveState::Paused: return "paused";
  }
  return "stopped";
}

LiveTranslationControl::LiveTranslationControl(std::shared_ptr<http::OperatorAuth> auth_in,
                                               std::shared_ptr<EngineFactory> factory_in,
                                               std::optional<std::filesystem::path> data_dir_in,
                                               std::optional<std::filesystem::path> archive_dir_in,
                                               LiveControlClock clock_in)
    : archive_dir(std::move(archive_dir_in)),
      data_dir(std::move(data_dir_in)),
      bus(std::make_shared<zx::translation::EventBus>()),
      auth(std::move(auth_in)),
      factory(std::move(factory_in)),
      clock(std::move(clock_in)),
      save(std::make_shared<SaveState>()) {}

std::shared_ptr<LiveTranslationControl> new_live_control(std::shared_ptr<http::OperatorAuth> auth,
                                                         std::shared_ptr<EngineFactory> factory,
                                                         std::optional<std::filesystem::path> data_dir,
                                                         std::optional<std::filesystem::path> archive_dir,
                                                         LiveControlClock clock) {
  // The archive goes in a folder under the data directory unless it is given its own; with neither
  // directory, sessions are not archived.
  if (!archive_dir && data_dir) archive_dir = *data_dir / "predikan";
  auto control = std::make_shared<LiveTranslationControl>(std::move(auth), std::move(factory), data_dir,
                                                          std::move(archive_dir), std::move(clock));
  control->inner.settings = zx::translation::load_live_settings(data_dir);
  return control;
}

std::shared_ptr<LiveTranslationControl> new_default_live_control() {
  // Should the random source fail, the token stays empty: this controller's token is never
  // presented (the live start-up replaces it before the server starts) and is not required.
  std::string token = http::generate_operator_token().value_or(std::string());
  return new_live_control(http::new_operator_auth(std::move(token), false),
                          std::make_shared<DefaultEngineFactory>(std::nullopt, std::nullopt), std::nullopt,
                          std::nullopt);
}

// Chooses a name for the date that the files now in the directory leave free; none when there is
// no such name.
std::optional<std::string> session_file_stem(const std::filesystem::path& archive_dir, std::string_view date) {
  return zx::translation::next_sermon_file_name(date, zx::translation::list_archive_files(archive_dir));
}

// The body of the session's checkpoint worker. It sleeps one tick at a time so that a stop is
// noticed soon, and writes once at least `interval` has passed since the last attempt. With a tick
// of 1 s and an interval of 30 s it looks for a stop about once a second and writes about twice a
// minute. A write that succeeds clears an earlier save error.
void checkpoint_live_archive(const std::filesystem::path& archive_dir, const std::string& stem,
                             std::chrono::milliseconds interval, std::chrono::milliseconds tick,
                             const StopToken& stop, SessionRecords& records, std::uint64_t started_unix,
                             const zx::translation::EngineClock& clock, SaveState& save) {
  auto noted = clock.now();
  while (!stop.stop_requested()) {
    clock.sleep(tick);
    // Tested again after the sleep, so that a stop requested meanwhile does not have to wait for
    // one more write.
    if (stop.stop_requested()) break;
    if (clock.now() - noted < interval) continue;
    noted = clock.now();
    if (auto written = write_archive(archive_dir, stem, records, started_unix)) {
      set_save_result(save, *written ? std::nullopt : std::optional<std::string>(written->error()));
    }
  }
}

Result<void, LiveError> start_session(LiveTranslationControl& control, const StartRequest& request) {
  std::lock_guard session_lock(control.session_mutex);
  // A session whose source ran out stays in its slot until it is reaped; without this, the next
  // start would be refused as already running.
  reap_locked(control);
  std::vector<std::string> languages;
  {
    std::lock_guard lock(control.mutex);
    if (control.inner.session) return fail(LiveError{"live-översättningen körs redan", 409});
    languages = control.inner.settings.languages;
  }
  if (request.languages) {
    auto normalized = zx::translation::normalize_languages(*request.languages);
    if (!normalized) return fail(normalized.error());
    languages = std::move(*normalized);
  }
  auto parts = control.factory->create_engine_parts(request);
  if (!parts) return fail(LiveError{parts.error(), 422});

  auto records = std::make_shared<SessionRecords>();
  // The languages and the engine parts are settled by now, so a start refused for either leaves
  // the event bus untouched.
  control.bus->begin_session();
  LiveSession session;
  session.engine =
      zx::translation::start_live_engine(languages, std::move(*parts), control.bus, records, control.clock.engine);
  if (control.archive_dir) {
    session.stem = session_file_stem(*control.archive_dir, utc_date(control.clock));
    // A missing file name does not stop the session: it runs without an archive, and the reason is
    // shown as the save error.
    if (!session.stem) {
      set_save_result(*control.save, "arkivmappen " + path_text(*control.archive_dir) +
                                         " har inget ledigt filnamn för i dag; sessionen arkiveras inte");
    }
  }
  session.mode = request.mode.value_or("demo");
  session.records = records;
  session.started = control.clock.engine.now();
  session.started_unix = unix_now(control.clock);

  if (control.archive_dir && session.stem) {
    // A thread the system refuses leaves the session without checkpoints (the worker counts as ended).
    session.checkpoint = Worker::start(
        "live-checkpoint", [archive_dir = *control.archive_dir, stem = *session.stem,
                            interval = control.clock.checkpoint_interval, tick = control.clock.checkpoint_tick,
                            records, started_unix = session.started_unix, clock = control.clock.engine,
                            save = control.save](const StopToken& stop) {
          checkpoint_live_archive(archive_dir, stem, interval, tick, stop, *records, started_unix, clock, *save);
        });
  }

  // session_mutex has been held since the test for a running session, so the slot is still empty.
  // The previous session's results are cleared here, where the start can no longer be refused.
  std::lock_guard lock(control.mutex);
  session.serial = control.inner.next_serial++;
  control.inner.settings.languages = std::move(languages);
  control.inner.last_error.reset();
  control.inner.ended.reset();
  control.inner.archive_files.clear();
  control.inner.session = std::move(session);
  return {};
}

Result<void, LiveError> stop_session(LiveTranslationControl& control) {
  std::lock_guard session_lock(control.session_mutex);
  // A session that ended by itself is put away under its own reason first, and this request then
  // gets the 409.
  reap_locked(control);
  {
    std::lock_guard lock(control.mutex);
    if (!control.inner.session) return fail(not_running());
  }
  end_session_locked(control, kStopped, std::nullopt);
  return {};
}

// Does nothing when no session is open, where stop_session refuses. It does not reap first, so a
// session whose threads have already finished is recorded with `reason`.
void end_session(LiveTranslationControl& control, std::string_view reason) {
  std::lock_guard session_lock(control.session_mutex);
  end_session_locked(control, reason, std::nullopt);
}

void end_open_session(LiveTranslationControl& control) { end_session(control, kStopped); }

// The first look takes control.mutex alone, so with nothing to reap the caller does not wait
// behind a start or stop that holds session_mutex. The session may change before that lock is
// obtained, which is why reap_locked looks again.
void reap_ended_session(LiveTranslationControl& control) {
  {
    std::lock_guard lock(control.mutex);
    if (!control.inner.session || !zx::translation::threads_finished(control.inner.session->engine)) return;
  }
  std::lock_guard session_lock(control.session_mutex);
  reap_locked(control);
}

Result<void, LiveError> pause_session(LiveTranslationControl& control) {
  // Called before control.mutex is taken, because it locks that mutex itself. The lock below is
  // then held to the end, so the session cannot leave its slot while its shared state is in use.
  reap_ended_session(control);
  std::lock_guard lock(control.mutex);
  if (!control.inner.session) return fail(not_running());
  auto& shared = *control.inner.session->engine.shared;
  if (zx::translation::is_paused(shared)) return fail(LiveError{"live-översättningen är redan pausad", 409});
  zx::translation::set_paused(shared, true);
  return {};
}

Result<void, LiveError> resume_session(LiveTranslationControl& control) {
  reap_ended_session(control);
  std::lock_guard lock(control.mutex);
  if (!control.inner.session) return fail(not_running());
  auto& shared = *control.inner.session->engine.shared;
  if (!zx::translation::is_paused(shared)) return fail(LiveError{"live-översättningen är inte pausad", 409});
  zx::translation::set_paused(shared, false);
  return {};
}

Result<LiveSettings, LiveError> update_live_config(LiveTranslationControl& control,
                                                   const std::optional<std::vector<std::string>>& languages,
                                                   std::optional<std::uint32_t> font_size) {
  // Both values are checked before either is stored, so valid languages sent with a font size out
  // of range change nothing.
  std::optional<std::vector<std::string>> normalized;
  if (languages) {
    auto checked = zx::translation::normalize_languages(*languages);
    if (!checked) return fail(checked.error());
    normalized = std::move(*checked);
  }
  if (font_size) {
    if (auto checked = zx::translation::check_font_size(*font_size); !checked) return fail(checked.error());
  }
  LiveSettings copy;
  {
    std::lock_guard lock(control.mutex);
    if (normalized) control.inner.settings.languages = std::move(*normalized);
    if (font_size) control.inner.settings.font_size = *font_size;
    copy = control.inner.settings;
    // An open session gets the new languages at once, under the lock that keeps it in its slot.
    if (control.inner.session) zx::translation::set_target_languages(*control.inner.session->engine.shared, copy.languages);
  }
  // Called with control.mutex released, because it takes that lock again. A failed write ends up
  // in SaveState, and the request still succeeds.
  save_settings_file(control);
  return copy;
}

// More than a read: it also reaps a session whose threads have finished, so asking for the status
// can write the final archive and wait for the checkpoint worker.
LiveStatus live_status(LiveTranslationControl& control) {
  reap_ended_session(control);
  LiveStatus status;
  {
    std::lock_guard lock(control.save->mutex);
    status.save_error = control.save->error;
  }
  std::lock_guard lock(control.mutex);
  const LiveTranslationControl::Inner& inner = control.inner;
  if (control.archive_dir) status.archive_dir = path_text(*control.archive_dir);
  status.archive_files = inner.archive_files;
  if (inner.ended) status.ended = std::string(*inner.ended);
  status.font_size = inner.settings.font_size;
  status.languages = inner.settings.languages;
  status.last_event_id = control.bus->latest_event_id();
  status.modes = control.factory->supported_modes();
  status.session = control.bus->current_session();
  status.error = inner.last_error;
  // Without a session the engine's fields keep their defaults, while the error, the reason for the
  // end and the archive files set above still tell of the last one.
  if (!inner.session) {
    status.state = std::string(live_state_text(LiveState::Stopped));
    return status;
  }
  const LiveSession& session = *inner.session;
  auto& shared = *session.engine.shared;
  const zx::translation::EngineStatus engine = zx::translation::engine_status(shared);
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(control.clock.engine.now() - session.started);
  // An error of the open engine replaces the last_error copied above.
  if (auto error = zx::translation::take_engine_error(shared)) status.error = std::move(*error);
  status.api_errors = engine.api_errors;
  // Held at 0, because a negative count would wrap to a huge number in the unsigned field.
  status.elapsed_s = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  // Left unset when the level is not finite, as JSON has no number for infinity or NaN.
  if (engine.level_finite) status.level_db = engine.level;
  status.mode = session.mode;
  status.queue = engine.queue;
  status.segments = engine.segments;
  status.state =
      std::string(live_state_text(zx::translation::is_paused(shared) ? LiveState::Paused : LiveState::Running));
  status.stt_latency_ms = engine.stt_latency_ms;
  return status;
}

}  // namespace zx::captions
