#pragma once
// The sermon recorder: one MP3 at a time in the data folder's "predikan" folder, recorded by
// ffmpeg from the mixer's sound device (or silence, the demo), its captions written beside it at
// the stop, and the status every page polls.
//
//   SermonRecorder recorder = create_sermon_recorder(data_dir, device_option, x32_address);
//   auto status = start_sermon_recording(recorder);       // RecordingStatus or the Swedish reason
//   stop_sermon_recording(recorder, srt_text);            // "q", then a kill 2 s later
//   std::string json = serialize_recording_status(recording_status(recorder));
//
// A recording whose ffmpeg has died shows as stopped: its "error" says so first, in Swedish, with
// what is kept ("inspelningen stoppades: ffmpeg avslutades (signal 9, SIGKILL); «predikan-….mp3»
// (13 s) är sparad — starta en ny inspelning"), then ffmpeg's own reason in one line; its "hint"
// says what to do, and its captions are written as a stop writes them. A recording too short to
// play (under half a second of sound) is removed. A recording never replaces an
// existing file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/child_process.h"
#include "core/json/record.h"
#include "core/result.h"
#include "core/shared.h"
#include "core/worker.h"
#include "video/ffmpeg_probe.h"
#include "video/progress_watch.h"
#include "video/recording_command.h"

namespace zx::video {

struct RecorderState {
  std::optional<std::uint64_t> started_unix;
  std::optional<ChildProcess> child;  // present exactly while recording
  std::optional<std::filesystem::path> file;
  std::optional<std::chrono::steady_clock::time_point> started;
  Shared<std::string> error_output;  // the running ffmpeg's error output, filled when it ends
  Worker drain;
  std::optional<std::string> error;  // why the last recording ended badly or its captions were lost
  std::optional<std::string> hint;   // what the operator can do about the last recording's end
  std::optional<std::string> log;    // ffmpeg's own line of why the last recording ended badly
  // The captions of a recording that lasted the given seconds, as its stop writes them; set once
  // by whoever knows the running order (attach_recording_captions).
  std::function<std::string(std::uint64_t)> captions;
  // A recording that ended by itself and whose captions are still to be written (outside the
  // lock: the captions read the running order).
  std::optional<std::pair<std::filesystem::path, std::uint64_t>> captions_due;
  // Whether the running ffmpeg writes its file: a frozen or hung one shows like one that ended.
  std::optional<ProgressJudge> progress;
  std::optional<std::string> standing;  // what the status says while it stands still
};

// The recorder's program and waits; tests swap the program and shorten the waits.
struct RecorderOptions {
  std::string program = "ffmpeg";
  std::chrono::milliseconds stop_wait{2000};
  std::chrono::milliseconds poll{40};
  std::chrono::milliseconds probe_keep{5000};  // how long a "-version" verdict serves the status
  FfmpegProbeBounds probe_bounds;              // when "-version" is slow, when it counts as dead
  std::function<std::string()> utc_date;      // today as "2024-05-05"; format_utc_date when empty
  std::chrono::milliseconds stand_still_after = kStandStillAfter;  // no byte written for this long
  std::chrono::milliseconds first_progress_within = kFirstProgressWithin;
};

// Whether ffmpeg runs ("-version" exits with 0), remembered for a while, shared by the copies of a
// recorder. A verdict older than `keep` is renewed on a thread of its own while callers use the
// old one, so no caller ever waits for ffmpeg but the very first, and that for at most the
// probe's short bound: then it is Slow (or Unknown) and the caller goes ahead without it.
class FfmpegVersionProbe {
 public:
  explicit FfmpegVersionProbe(std::string program, std::chrono::milliseconds keep, FfmpegProbeBounds bounds = {});
  FfmpegVerdict verdict();
  bool usable() { return verdict() == FfmpegVerdict::Usable; }

 private:
  struct Cell;
  std::shared_ptr<Cell> cell_;
};

struct SermonRecorder {
  std::optional<std::filesystem::path> data_folder;
  std::optional<std::string> device;  // none: the silent demo recorder
  Shared<RecorderState> state;
  std::uint32_t bitrate_kbps = 128;
  std::shared_ptr<const RecorderOptions> options = std::make_shared<RecorderOptions>();
  std::shared_ptr<FfmpegVersionProbe> probe =
      std::make_shared<FfmpegVersionProbe>(options->program, options->probe_keep, options->probe_bounds);
};

struct SermonFile {
  std::string name;
  std::uint64_t bytes = 0;
  bool srt = false;
};

inline auto json_record(json::Tag<SermonFile>) {
  using F = SermonFile;
  return json::record<F>("SermonFile", json::required("name", &F::name), json::required("bytes", &F::bytes),
                         json::required("srt", &F::srt));
}

struct RecordingStatus {
  bool recording = false;
  bool can_record = false;
  bool demo = true;
  bool ffmpeg = false;
  std::string source;
  std::string device;
  std::string obs_scene = "Predikan";  // the OBS scene the sermon is recorded in
  std::optional<std::string> file;
  std::optional<std::string> next_file;
  std::optional<std::uint64_t> started_unix;
  std::uint64_t elapsed_secs = 0;
  std::uint64_t bytes = 0;
  std::uint32_t bitrate_kbps = 128;
  std::string command;
  std::optional<std::string> error;
  std::optional<std::string> hint;
  std::optional<std::string> log;  // ffmpeg's own line of why the last recording ended badly
  std::vector<SermonFile> files;
};

// The status's members in this order; the optional ones are left out when they have no value.
inline auto json_record(json::Tag<RecordingStatus>) {
  using S = RecordingStatus;
  return json::record<S>("RecordingStatus", json::required("recording", &S::recording),
                         json::required("can_record", &S::can_record), json::required("demo", &S::demo),
                         json::required("ffmpeg", &S::ffmpeg), json::required("source", &S::source),
                         json::required("device", &S::device), json::required("obs_scene", &S::obs_scene),
                         json::optional_omitted("file", &S::file), json::optional_omitted("next_file", &S::next_file),
                         json::optional_omitted("started_unix", &S::started_unix),
                         json::required("elapsed_secs", &S::elapsed_secs), json::required("bytes", &S::bytes),
                         json::required("bitrate_kbps", &S::bitrate_kbps), json::required("command", &S::command),
                         json::optional_omitted("error", &S::error), json::optional_omitted("hint", &S::hint),
                         json::optional_omitted("log", &S::log), json::required("files", &S::files));
}

// The device: a given, non-blank option ("demo", "mock", "silence" and "off" in any case give
// none), else "hw:X32" when a mixer address is set (not "demo", "mock" or "off").
std::optional<std::string> choose_recording_source(const std::optional<std::string>& device,
                                                   const std::optional<std::string>& x32_address);

SermonRecorder create_sermon_recorder(std::optional<std::filesystem::path> data_folder,
                                      const std::optional<std::string>& device,
                                      const std::optional<std::string>& x32_address,
                                      RecorderOptions options = {});

// The captions of a recording of the given seconds, written beside an MP3 whose ffmpeg ended by
// itself; without it such a recording gets build_sermon_srt's one cue.
void attach_recording_captions(const SermonRecorder& recorder, std::function<std::string(std::uint64_t)> captions);

// The smallest MP3 that counts as a recording: half a second of sound at the recorder's bit rate.
// Anything smaller holds no sound that plays.
std::uint64_t shortest_recording_bytes(std::uint32_t bitrate_kbps);

RecordingStatus recording_status(const SermonRecorder& recorder);
// The seconds the running recording has lasted; none when nothing records (a recording that
// ended by itself is reaped first). Runs no program.
std::optional<std::uint64_t> recording_seconds(const SermonRecorder& recorder);
// Fails with "starta med --data för att spara predikan som MP3", "ffmpeg saknas (behövs för
// MP3)", "inspelning pågår redan", "ogiltig ljudkälla", "alla filnamn för predikan i dag är
// tagna", the folder's system error, or "kunde inte starta ffmpeg: ...".
Result<RecordingStatus, std::string> start_sermon_recording(const SermonRecorder& recorder);
// Sends "q", kills the recording when it has not ended 2 s later, and writes the non-blank SRT
// text beside the MP3 (atomically; a failure shows in "error"). Fails with "ingen inspelning pågår".
Result<RecordingStatus, std::string> stop_sermon_recording(const SermonRecorder& recorder,
                                                           const std::optional<std::string>& srt);

// A download name: "predikan-..." of ASCII letters, digits, "-", "." and "_", ending ".mp3" or
// ".srt" in any case, without "..".
bool is_sermon_file_name(std::string_view name);
// Fails with "ogiltigt filnamn", "starta med --data för predikanfiler" or "filen finns inte".
Result<std::filesystem::path, std::string> resolve_sermon_file(const std::optional<std::filesystem::path>& data_folder,
                                                             std::string_view name);

// The next free stem of today; none when even the "-x" name is taken.
std::optional<std::string> next_free_sermon_stem(const SermonRecorder& recorder);

// One cue "Predikan" from the start to `seconds` (at least one second).
std::string build_sermon_srt(std::uint64_t seconds);

std::string serialize_recording_status(const RecordingStatus& status);

}  // namespace zx::video
