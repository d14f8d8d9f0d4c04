#include "video/sermon_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/ascii.h"
#include "core/io_error.h"
#include "core/thread.h"
#include "core/unicode.h"
#include "core/utc_time.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "translation/sermon_file_name.h"
#include "video/ffmpeg_log_lines.h"
#include "video/stream_config.h"
#include "video/stream_hub.h"
#include "video/stream_process.h"
#include "video/stream_run.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kFolder = "predikan";

bool is_word(std::string_view trimmed, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), trimmed) != words.end();
}

std::string today(const RecorderOptions& options) {
  return options.utc_date ? options.utc_date() : format_utc_date();
}

// The names in the "predikan" folder that end in ".mp3" in any case.
std::vector<std::string> mp3_names(const std::optional<fs::path>& data_folder) {
  std::vector<std::string> names;
  if (!data_folder) return names;
  std::error_code error;
  for (fs::directory_iterator it(*data_folder / kFolder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (std::string_view(ascii_lower(name)).ends_with(".mp3")) names.push_back(std::move(name));
  }
  return names;
}

std::uint64_t size_of(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// The recordings among `names` (the folder's ".mp3" names), newest name first.
std::vector<SermonFile> list_files(const std::optional<fs::path>& data_folder, const std::vector<std::string>& names) {
  std::vector<SermonFile> files;
  if (!data_folder) return files;
  for (const auto& name : names) {
    if (!is_valid_utf8(name)) continue;
    const fs::path path = *data_folder / kFolder / name;
    const std::uint64_t bytes = size_of(path);
    fs::path srt = path;
    srt.replace_extension("srt");
    std::error_code ignored;
    files.push_back({name, bytes, fs::is_regular_file(srt, ignored)});
  }
  std::sort(files.begin(), files.end(), [](const SermonFile& a, const SermonFile& b) { return a.name > b.name; });
  return files;
}

CaptureSource source_of(const SermonRecorder& recorder) {
  if (recorder.device) return Device{*recorder.device};
  return Silent{};
}

std::uint64_t seconds_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
}

// What a recording that has ended leaves: its MP3, or nothing when the file is too small to hold
// sound that plays (it is removed then, and the status names it no more). The part of the
// sentence that tells it.
struct EndedFile {
  bool kept = false;
  std::string text;  // "«predikan-2024-05-05.mp3» (13 s) är sparad", "inget spelades in"
};

EndedFile settle_ended_file(const SermonRecorder& recorder, RecorderState& state, std::uint64_t seconds) {
  if (!state.file) return {false, "inget spelades in"};
  const std::uint64_t bytes = size_of(*state.file);
  // What the file holds, never more than the time it ran: a frozen ffmpeg wrote less.
  seconds = std::min<std::uint64_t>(seconds, bytes * 8 / (std::uint64_t{recorder.bitrate_kbps} * 1000));
  if (!keep_if_plays(*state.file, bytes >= shortest_recording_bytes(recorder.bitrate_kbps))) {
    state.file.reset();
    return {false, "inget spelades in"};
  }
  return {true, "«" + state.file->filename().string() + "» (" + std::to_string(seconds) + " s) är sparad"};
}

// The error of a recording whose ffmpeg ended badly (`status`: its exit status, none when it was
// killed): what stopped, why and what is kept, in Swedish; ffmpeg's reason stays in its log.
// Sets the hint and, for a kept file, the captions that are due.
void note_failed_end(const SermonRecorder& recorder, RecorderState& state, std::optional<int> status,
                     std::uint64_t seconds, bool captions_due) {
  const std::string log = state.error_output.copy();
  const bool full = tells_of_full_disk(log);
  const std::string how = status ? child_end_text(status) : "avslutades inte i tid och dödades";
  std::string text = full ? "inspelningen stoppades: disken är full (ffmpeg " + std::string(status ? "avslutades, " : "") + how + ")"
                          : "inspelningen stoppades: ffmpeg " + std::string(status ? "avslutades (" + how + ")" : how);
  const EndedFile file = settle_ended_file(recorder, state, seconds);
  const std::string next = full ? "frigör plats på disken och starta en ny inspelning" : "starta en ny inspelning";
  text += "; " + file.text + " — " + next;
  // ffmpeg's own words go to the log. A signal ended it before it could say anything.
  const std::string reason = status && *status <= 128 ? ffmpeg_reason_line(log) : std::string();
  if (!reason.empty()) state.log = reason;
  state.error = text;
  state.hint = next;
  if (file.kept && captions_due) state.captions_due.emplace(*state.file, seconds);
}

// A recording whose ffmpeg ended by itself is over: it shows stopped, with how it ended and what
// is kept, and its captions become due.
void reap_ended_recording(const SermonRecorder& recorder, RecorderState& state) {
  if (!state.child) return;
  const auto code = state.child->try_wait();
  if (!code) return;
  state.drain.wait();
  const std::uint64_t seconds = state.started ? seconds_since(*state.started) : 0;
  state.child.reset();
  state.started.reset();
  state.started_unix.reset();
  state.progress.reset();
  state.standing.reset();
  note_failed_end(recorder, state, code, seconds, true);
}

// Writes the captions of a recording that ended by itself, outside the state's lock (they read the
// running order); a failure shows in the error.
void write_due_captions(const SermonRecorder& recorder) {
  std::optional<std::pair<fs::path, std::uint64_t>> due;
  std::function<std::string(std::uint64_t)> captions;
  {
    auto state = recorder.state.lock();
    due = std::exchange(state->captions_due, std::nullopt);
    captions = state->captions;
  }
  if (!due) return;
  const std::string text = captions ? captions(due->second) : build_sermon_srt(due->second);
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return;
  fs::path srt = due->first;
  srt.replace_extension("srt");
  auto written = write_atomic(srt, trimmed);
  if (!written) {
    auto state = recorder.state.lock();
    state->error = state->error.value_or("") + "\nkunde inte spara undertexten: " + display_text(written.error());
  }
}

// The status of the state; `ffmpeg` is the version verdict, never asked under the state's lock
// (a status asks it before, a start and a stop know it from the recording they ran), so that
// nothing waits on an "ffmpeg -version" run under it.
RecordingStatus build_recording_status(const SermonRecorder& recorder, RecorderState& state, bool ffmpeg) {
  reap_ended_recording(recorder, state);
  const std::vector<std::string> names = mp3_names(recorder.data_folder);  // read once per status
  RecordingStatus status;
  if (state.file) {
    status.file = state.file->filename().string();
    status.bytes = size_of(*state.file);
  }
  if (state.started) status.elapsed_secs = seconds_since(*state.started);
  std::string next_name;
  if (state.child) {
    status.next_file = status.file;
    next_name = status.file.value_or("");
  } else {
    const auto stem = translation::next_sermon_file_name(today(*recorder.options), names);
    if (stem) status.next_file = *stem + ".mp3";
    next_name = stem ? *stem + ".mp3" : "predikan-" + today(*recorder.options) + "-x.mp3";
  }
  RecordingPlan plan;
  if (state.file) {
    plan.output = *state.file;
  } else {
    plan.output = (recorder.data_folder ? *recorder.data_folder / kFolder : fs::path(kFolder)) / next_name;
  }
  plan.source = source_of(recorder);
  plan.bitrate_kbps = recorder.bitrate_kbps;
  status.command = format_recording_command(plan);
  status.ffmpeg = ffmpeg;
  status.source = recorder.device ? "x32-usb" : "demo";
  status.device = recorder.device.value_or("demo");
  status.files = list_files(recorder.data_folder, names);
  status.recording = state.child.has_value();
  status.can_record = recorder.data_folder.has_value();
  status.demo = !recorder.device;
  status.started_unix = state.started_unix;
  status.bitrate_kbps = recorder.bitrate_kbps;
  status.error = state.error;
  status.hint = state.hint;
  status.log = state.log;
  state.standing.reset();
  if (state.child && state.progress) {
    const auto now = Clock::now();
    if (const auto since = state.progress->standing_since(status.bytes, now)) {
      state.standing = "inspelningen står still: ffmpeg har inte skrivit något till «" + status.file.value_or("") +
                       "» " + since_text(*since, now);
      status.error = state.standing;
      status.hint = "ffmpeg svarar inte — stoppa inspelningen (det som hunnit spelas in sparas) och starta en ny";
    }
  }
  return status;
}

// Reaps a recording that ended by itself, then writes its captions with the lock free.
void reap_and_write_captions(const SermonRecorder& recorder) {
  {
    auto state = recorder.state.lock();
    reap_ended_recording(recorder, *state);
  }
  write_due_captions(recorder);
}

}  // namespace

struct FfmpegVersionProbe::Cell {
  std::string program;
  std::chrono::milliseconds keep;
  FfmpegProbeBounds bounds;
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<Clock::time_point> at;
  FfmpegVerdict verdict = FfmpegVerdict::Unknown;
  bool renewing = false;
  bool slow = false;  // the probe under way is past its short bound
};

FfmpegVersionProbe::FfmpegVersionProbe(std::string program, std::chrono::milliseconds keep, FfmpegProbeBounds bounds)
    : cell_(std::make_shared<Cell>()) {
  cell_->program = std::move(program);
  cell_->keep = keep;
  cell_->bounds = bounds;
}

FfmpegVerdict FfmpegVersionProbe::verdict() {
  std::unique_lock lock(cell_->mutex);
  const bool stale = !cell_->at || Clock::now() - *cell_->at >= cell_->keep;
  if (stale && !cell_->renewing) {
    cell_->renewing = true;
    cell_->slow = false;
    // The verdict is renewed on a thread of its own, which keeps the cell alive however long the
    // probe takes (it ends within its bounds).
    const bool started = spawn_named("ffmpeg-version", [cell = cell_] {
                           const FfmpegVerdict found = ask_ffmpeg_version(cell->program, cell->bounds, [&cell] {
                             {
                               std::lock_guard slow(cell->mutex);
                               cell->slow = true;
                             }
                             cell->answered.notify_all();
                           });
                           {
                             std::lock_guard renewed(cell->mutex);
                             cell->verdict = found;
                             cell->at = Clock::now();
                             cell->renewing = false;
                             cell->slow = false;
                           }
                           cell->answered.notify_all();
                         }).has_value();
    if (!started) cell_->renewing = false;
  }
  // Only the very first verdict is waited for, and only up to the probe's short bound: past it,
  // ffmpeg is slow and the caller goes on without its verdict.
  if (!cell_->at) {
    cell_->answered.wait_for(lock, cell_->bounds.slow_after, [&] { return cell_->at.has_value() || cell_->slow; });
    if (!cell_->at) return cell_->slow ? FfmpegVerdict::Slow : FfmpegVerdict::Unknown;
  }
  return cell_->verdict;
}

std::optional<std::string> choose_recording_source(const std::optional<std::string>& device,
                                                   const std::optional<std::string>& x32_address) {
  if (device) {
    const std::string trimmed(trim_white_space(*device));
    if (!trimmed.empty()) {
      if (is_word(trimmed, {"demo", "mock", "silence"}) || ascii_lower(trimmed) == "off") return std::nullopt;
      return trimmed;
    }
  }
  if (!x32_address) return std::nullopt;
  const std::string address(trim_white_space(*x32_address));
  if (address.empty() || is_word(address, {"demo", "mock"}) || ascii_lower(address) == "off") return std::nullopt;
  return std::string("hw:X32");
}

SermonRecorder create_sermon_recorder(std::optional<fs::path> data_folder, const std::optional<std::string>& device,
                                      const std::optional<std::string>& x32_address, RecorderOptions options) {
  SermonRecorder recorder;
  recorder.data_folder = std::move(data_folder);
  recorder.device = choose_recording_source(device, x32_address);
  recorder.probe = std::make_shared<FfmpegVersionProbe>(options.program, options.probe_keep, options.probe_bounds);
  recorder.options = std::make_shared<const RecorderOptions>(std::move(options));
  return recorder;
}

std::optional<std::string> next_free_sermon_stem(const SermonRecorder& recorder) {
  return translation::next_sermon_file_name(today(*recorder.options), mp3_names(recorder.data_folder));
}

void attach_recording_captions(const SermonRecorder& recorder, std::function<std::string(std::uint64_t)> captions) {
  recorder.state.lock()->captions = std::move(captions);
}

std::uint64_t shortest_recording_bytes(std::uint32_t bitrate_kbps) {
  return static_cast<std::uint64_t>(bitrate_kbps) * 1000 / 8 / 2;
}

RecordingStatus recording_status(const SermonRecorder& recorder) {
  const FfmpegVerdict verdict = recorder.probe->verdict();
  reap_and_write_captions(recorder);
  auto state = recorder.state.lock();
  RecordingStatus status = build_recording_status(recorder, *state, verdict == FfmpegVerdict::Usable);
  if (!status.recording && !status.hint) status.hint = ffmpeg_verdict_hint(verdict);
  return status;
}

std::optional<std::uint64_t> recording_seconds(const SermonRecorder& recorder) {
  reap_and_write_captions(recorder);
  auto state = recorder.state.lock();
  if (!state->child || !state->started) return std::nullopt;
  return seconds_since(*state->started);
}

Result<RecordingStatus, std::string> start_sermon_recording(const SermonRecorder& recorder) {
  if (!recorder.data_folder) return fail(std::string("starta med --data för att spara predikan som MP3"));
  if (recorder.device) {
    auto checked = check_device_name(*recorder.device, "ogiltig ljudkälla");
    if (!checked) return fail(checked.error());
  }
  // The verdict the status keeps for a few seconds serves: a run of "ffmpeg -version" takes a few
  // hundred milliseconds, seconds on a busy machine, and an ffmpeg that vanished since fails the
  // start below with its own error. A verdict not yet known (slow) never refuses: the recording
  // goes ahead and its own progress judges a frozen ffmpeg.
  switch (recorder.probe->verdict()) {
    case FfmpegVerdict::Usable:
    case FfmpegVerdict::Slow:
    case FfmpegVerdict::Unknown:
      break;
    case FfmpegVerdict::Missing:
      return fail(std::string("ffmpeg saknas (behövs för MP3)"));
    case FfmpegVerdict::Hung:
      return fail(std::string(kFfmpegHungText) + " (behövs för MP3)");
  }
  reap_and_write_captions(recorder);
  if (recorder.state.lock()->child) return fail(std::string("inspelning pågår redan"));
  const fs::path folder = *recorder.data_folder / kFolder;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(swedish_reason(IoError{error}));
  const auto stem = next_free_sermon_stem(recorder);
  if (!stem) return fail(std::string("alla filnamn för predikan i dag är tagna"));
  const fs::path file = folder / (*stem + ".mp3");
  const RecordingPlan plan{file, source_of(recorder), recorder.bitrate_kbps};

  auto state = recorder.state.lock();
  reap_ended_recording(recorder, *state);
  if (state->child) return fail(std::string("inspelning pågår redan"));
  if (fs::exists(file, error)) return fail(std::string("alla filnamn för predikan i dag är tagna"));
  auto child = ChildProcess::spawn(recorder.options->program, build_sermon_mp3_args(plan),
                                   {.pipe_stdin = true, .pipe_stderr = true});
  if (!child) return fail("kunde inte starta ffmpeg: " + display_text(child.error()));
  state->error_output.replace("");
  const int fd = ::fcntl(child->stderr_fd(), F_DUPFD_CLOEXEC, 0);
  child->close_stderr();
  state->drain = fd >= 0 ? spawn_stderr_reader(state->error_output, std::nullopt, std::nullopt, fd) : Worker{};
  state->child.emplace(std::move(*child));
  state->started = Clock::now();
  state->progress.emplace(recorder.options->stand_still_after, recorder.options->first_progress_within, *state->started);
  state->standing.reset();
  state->started_unix = static_cast<std::uint64_t>(std::max<std::int64_t>(0, read_unix_seconds()));
  state->file = file;
  state->error.reset();
  state->hint.reset();
  state->log.reset();
  return build_recording_status(recorder, *state, true);  // its ffmpeg has started
}

namespace {

// The rest of a stop, under the state's lock: "q", the wait, and what the recording leaves.
RecordingStatus finish_stopped_recording(const SermonRecorder& recorder, RecorderState& state, ChildProcess& child,
                                         const std::optional<std::string>& srt) {
  // Whether it stood still when the stop came: that is why it may have to be killed.
  std::optional<std::string> standing;
  if (state.progress && state.file) {
    const auto now = Clock::now();
    if (const auto since = state.progress->standing_since(size_of(*state.file), now)) {
      standing = "ffmpeg hade inte skrivit något " + since_text(*since, now);
    }
  }
  state.progress.reset();
  state.standing.reset();
  if (child.stdin_fd() >= 0) {
    (void)!::write(child.stdin_fd(), "q", 1);
    child.close_stdin();
  }
  const std::optional<int> status = wait_or_kill(child, recorder.options->stop_wait, recorder.options->poll);
  state.drain.wait();
  const std::uint64_t seconds = state.started ? seconds_since(*state.started) : 0;
  state.started.reset();
  state.started_unix.reset();
  if (!settle_ended_file(recorder, state, seconds).kept) {  // stopped within moments: nothing to keep
    state.hint = "inspelningen var kortare än en halv sekund och sparades inte";
    return build_recording_status(recorder, state, true);
  }
  if (status != 0) {
    note_failed_end(recorder, state, status, seconds, false);
    // It stood still before the stop: that is why it had to be killed.
    if (standing) state.error = "inspelningen stod still före stoppet: " + *standing + "\n" + *state.error;
  }
  if (srt && state.file && fs::exists(*state.file)) {
    const std::string_view text = trim_white_space(*srt);
    if (!text.empty()) {
      fs::path captions = *state.file;
      captions.replace_extension("srt");
      auto written = write_atomic(captions, text);
      if (!written) state.error = "kunde inte spara undertexten: " + display_text(written.error());
    }
  }
  return build_recording_status(recorder, state, true);  // its ffmpeg answered "-version" at the start
}

}  // namespace

Result<RecordingStatus, std::string> stop_sermon_recording(const SermonRecorder& recorder,
                                                           const std::optional<std::string>& srt) {
  {
    auto state = recorder.state.lock();
    reap_ended_recording(recorder, *state);
    std::optional<ChildProcess> child = std::move(state->child);
    state->child.reset();
    if (child) return finish_stopped_recording(recorder, *state, *child, srt);
  }
  write_due_captions(recorder);  // one that ended by itself just now
  return fail(std::string("ingen inspelning pågår"));
}


bool is_sermon_file_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (!std::string_view(lower).ends_with(".mp3") && !std::string_view(lower).ends_with(".srt")) return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (name.substr(0, 9) != "predikan-") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
  });
}

Result<fs::path, std::string> resolve_sermon_file(const std::optional<fs::path>& data_folder, std::string_view name) {
  if (!is_sermon_file_name(name)) return fail(std::string("ogiltigt filnamn"));
  if (!data_folder) return fail(std::string("starta med --data för predikanfiler"));
  const fs::path path = *data_folder / kFolder / std::string(name);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return fail(std::string("filen finns inte"));
  return path;
}

std::string build_sermon_srt(std::uint64_t seconds) {
  const std::uint64_t s = std::max<std::uint64_t>(seconds, 1);
  auto two = [](std::uint64_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); };
  return "1\n00:00:00,000 --> " + two(s / 3600) + ":" + two(s % 3600 / 60) + ":" + two(s % 60) + ",000\nPredikan\n";
}

std::string serialize_recording_status(const RecordingStatus& status) { return json::write_record(status); }

}  // namespace zx::video
