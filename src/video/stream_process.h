#pragma once
// The processes of one broadcast run: what a run holds (its ffmpeg children and threads), the
// checks of the ffmpeg it starts, and how a run ends. The hub keeps the running one
// (stream_hub.h); starting and stopping it from the hub's state is stream_run.h's.
#include <array>
#include <atomic>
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

#include "core/child_process.h"
#include "core/shared.h"
#include "core/worker.h"
#include "video/output_watch.h"
#include "video/progress_watch.h"
#include "video/rtmp_relay.h"

namespace zx::video {

// The compositor's pictures of one run: those written to the encoder and the ticks it let pass
// because the encoder was still taking the picture before (a slow encoder loses pictures, never
// time: the encoder stamps each picture as it arrives).
struct PictureCounts {
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> dropped{0};
};

// Whether `program` (ffmpeg) can open the ALSA capture device: it reads a moment of its sound.
bool sound_device_opens(const std::string& program, const std::string& device);
// Whether `program` (ffmpeg) has the DeckLink output (asked once per program name).
bool ffmpeg_has_decklink(const std::string& program);

// How a run's processes are started and stopped; tests shorten the waits and swap the program.
struct StreamRunOptions {
  std::string program = "ffmpeg";
  std::chrono::milliseconds kill_after{3000};  // the encoder's time to finish after the interrupt
  std::chrono::milliseconds poll{40};
  std::function<bool(const std::string& program, const std::string& device)> check_sound_device =
      sound_device_opens;
  std::function<bool(const std::string& program)> has_decklink = ffmpeg_has_decklink;
};

// One outside camera's decoder while a broadcast runs. Its ingest thread reaps it when its
// pictures end (no child is left a zombie until the stop) and starts it again a moment later, so
// a listener opens again for a phone that dropped and the camera comes back with its pictures;
// the stop kills what still runs.
struct RunningDecoder {
  std::uint8_t camera = 0;
  std::string remedy;  // what the operator can do meanwhile (CameraDecoder)
  std::mutex mutex;    // guards child, ended, started, pictures_at_start and progress
  std::optional<ChildProcess> child;
  // The exit status of the last one that ended, until the one started after it gives a picture.
  std::optional<int> ended;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();  // the running one
  std::uint64_t pictures_at_start = 0;  // `pictures` when the running one started
  Shared<std::string> log;              // the tail of its error output, filled when that ends
  Worker log_thread;
  // Its pictures so far, and whether they move (judged as the status looks; under `mutex`).
  std::atomic<std::uint64_t> pictures{0};
  std::optional<ProgressJudge> progress;
  // A decoder ended because it stood still (no picture for kStandStillAfter after it gave some):
  // when its last picture came and `pictures` then, until a picture comes after it.
  struct StoodStill {
    std::chrono::steady_clock::time_point last_picture;
    std::uint64_t pictures = 0;
  };
  std::optional<StoodStill> stood_still;
};

// Kills the decoder when it still runs and reaps it.
void stop_decoder(RunningDecoder& decoder);

// One running broadcast. A run that is destroyed without being stopped kills its processes at
// once and waits for its threads (never writing into a closed descriptor).
struct StreamRun {
  std::optional<ChildProcess> encoder_child;
  std::vector<Worker> ingest_threads;
  std::vector<std::shared_ptr<RunningDecoder>> decoders;
  // By camera number - 1: whether that camera's outside input delivers pictures now (its decoder
  // has given a picture and its output has not ended).
  std::shared_ptr<std::array<std::atomic<bool>, 3>> camera_inputs = std::make_shared<std::array<std::atomic<bool>, 3>>();
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  StopToken stop_token;  // shared by the ingest, compositor and watch threads
  Shared<std::string> log_buffer;
  Worker compositor_thread;
  Worker stderr_thread;
  StreamRunOptions options;
  std::shared_ptr<PictureCounts> pictures = std::make_shared<PictureCounts>();
  // What the outputs do: one that failed and was dropped while the others go on, a stream server
  // that takes nothing, the last line the encoder logged as an error (output_watch.h).
  OutputWatch outputs;
  Worker watch_thread;  // looks at the stream's connection while the run lasts
  Worker local_watch_thread;  // looks at the HLS pieces while the run lasts (watch_local_outputs)
  // Between the encoder and an rtmp:// or rtmps:// server: asks the server for its acknowledgements, so
  // a paused one shows at any bit rate.
  std::shared_ptr<RtmpRelay> relay;
  // Whether the encoder takes pictures (judged as the status looks): a frozen one takes none.
  Shared<std::optional<ProgressJudge>> encoder_progress;
  std::optional<std::filesystem::path> mp4_path;
  ~StreamRun();
  StreamRun() = default;
  StreamRun(StreamRun&&) = default;
  StreamRun& operator=(StreamRun&&) = default;
};

struct StopOutcome {
  std::string log;
  std::optional<std::string> error;
  bool ended_run = false;  // there was a run to end
  std::uint64_t frames = 0;
  std::uint64_t frames_dropped = 0;
  // false when the run's MP4 is missing, empty or holds no picture (it is removed then)
  bool mp4_holds_pictures = true;
  // Why each output was dropped, one line each ("RTMP: Connection refused (reläet: …)"), for the
  // log after ffmpeg's own lines (dropped_outputs_log).
  std::string outputs_log;
};

// Ends a run: the compositor stops writing, the encoder is interrupted while its picture input is
// still open (it then finishes its outputs) and killed when it has not ended `kill_after` later;
// the decoders are killed; every thread is awaited and every child reaped. The error is none for a
// clean end (exit 0, or ffmpeg's own end after the interrupt), else how it ended
// (encoder_end_failure) headed by the encoder's last error line, then the log's tail; a network
// output that failed or stalled during the run heads the error (and is the error of an otherwise
// clean end).
StopOutcome stop_ffmpeg(std::optional<StreamRun> run);

// Ends a run as stop_ffmpeg does; without `interrupt` the encoder (which has died on its own) is
// not asked to finish.
StopOutcome end_run(std::optional<StreamRun> run, bool interrupt);

// How an encoder's end reads when it is a failure, none when it is not: an exit status of 0, or,
// after the stop's interrupt, ffmpeg's 255 or death by that interrupt, are clean. Otherwise
// "ffmpeg avslutades med kod N", "ffmpeg avslutades av signal N (SIGNAME)", or, without a status
// (killed after the wait), "ffmpeg avslutades inte i tid och dödades".
std::optional<std::string> encoder_end_failure(std::optional<int> status, bool interrupted);

// Whether an MP4 (fragmented or not) holds a picture a player can show, judged as a player reads
// it: its header describes a video track, its first picture (where the header or a fragment puts
// it) is all in the file inside an "mdat", and no fragment is cut short where a player stops. A
// file that was started but got no picture, or was cut before it (a full disk, a crash), does not.
bool mp4_holds_pictures(const std::filesystem::path& path);
// mp4_holds_pictures of the file's first `bytes` bytes, as if it ended there.
bool mp4_holds_pictures_within(const std::filesystem::path& path, std::uint64_t bytes);
// Where the whole part of an MP4 cut short ends (a full disk or a crash stops ffmpeg's writing
// anywhere): the start of the top-level box it is cut in, or, inside a fragment (its "moof" header
// or its "mdat" media), where that fragment begins; a fragment's header without its media counts as
// cut. None when the file ends whole, or cannot be read.
std::optional<std::uint64_t> mp4_whole_fragments_end(const std::filesystem::path& file);

// What an output's file that has ended comes to: kept when it `plays` (each output judges its own
// kind: mp4_holds_pictures, the recorder's shortest MP3), removed otherwise, so a file that cannot
// play is never left as a recording. Whether it is kept.
bool keep_if_plays(const std::filesystem::path& file, bool plays);
// keep_if_plays for the encoders' fragmented MP4s: a file cut short (a full disk, a crash) is cut
// back to its last whole fragment whenever it was cut, so what is kept decodes to its end: cut
// inside a fragment's header it does not open at all, cut inside its media it ends in pictures
// that do not decode. Kept when what is left holds a whole picture; a file whose first fragment is
// cut (nothing whole before it) is kept as it is when it shows a picture, else removed.
bool keep_mp4_if_plays(const std::filesystem::path& file);
// Whether `name` is an output's MP4 as it names them: `prefix`, then the date and seconds (digits
// and dashes), then ".mp4" ("gudstjanst-2024-05-05-1714900000.mp4", "live-…").
bool is_output_mp4_name(std::string_view name, std::string_view prefix);
// The broadcast's MP4s ("live-…").
bool is_broadcast_file_name(std::string_view name);
// What a crash (the program killed while it recorded) left in `folder`: each MP4 of an output
// (`named`: its file names) that holds no whole picture and was last written before this process
// began is removed, so it is never named as a recording. The files of this process's own runs are
// theirs to settle. How many were removed.
std::size_t remove_unplayable_mp4s(const std::filesystem::path& folder,
                                   const std::function<bool(std::string_view)>& named);

// Waits up to `limit` for the child to end, looking every `poll`, then kills and reaps it. The exit
// status, or none when it had to be killed.
std::optional<int> wait_or_kill(ChildProcess& child, std::chrono::milliseconds limit, std::chrono::milliseconds poll);

// What a failed ffmpeg shows as its error: its log without the progress lines, trimmed, or
// `fallback` when that is blank.
std::string ffmpeg_failure_text(std::string_view log, std::string_view fallback);

// Whether one line of ffmpeg's error output (ended by a line feed or a carriage return) is its
// progress ("frame= … time=… bitrate=… speed=…", "size= … time=…"), or the end of one that a
// tail cut ("s speed=0.993x").
bool is_ffmpeg_progress_line(std::string_view line);
// ffmpeg's error output without its progress: each line that is not progress, trimmed, one per
// line; the carriage returns that end progress lines end lines too.
std::string without_ffmpeg_progress(std::string_view log);
// The line that says why ffmpeg ended: the last line of its output that is neither progress, nor
// its banner or stream descriptions (indented), nor its closing "Conversion failed!"; empty when
// there is none.
std::string ffmpeg_reason_line(std::string_view log);
// How a child ended, for a sentence: "kod N", "signal N, SIGNAME", or "dödades" without a status
// (killed after the wait).
std::string child_end_text(std::optional<int> status);
// What a failed broadcast encoder shows: how it ended, then ": " and the line that explains it
// (`cause`, the encoder's last error line) when there is one, then the rest of its log trimmed,
// one line per line, when that is not blank.
std::string encoder_failure_text(std::string_view end, std::string_view log, std::string_view cause = {});

// Everything a pipe gives until its end or a read error (interrupted reads are retried).
std::string read_pipe_to_end(int fd);

}  // namespace zx::video
