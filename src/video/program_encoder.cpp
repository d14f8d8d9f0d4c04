#include "video/program_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "core/ascii.h"
#include "core/io_error.h"
#include "core/unicode.h"
#include "core/utc_time.h"
#include "core/utf8.h"
#include "presenter/chords.h"
#include "video/compositor.h"
#include "video/ffmpeg_log_lines.h"
#include "video/microphone.h"
#include "video/stream_commands.h"
#include "video/stream_hub.h"
#include "video/stream_process.h"
#include "video/stream_run.h"
#include "video/tcp_progress.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the stream server is asked to acknowledge at once: the slide picture's stream (about
// 13 kbit/s) brings an answer every second or two.
constexpr std::uint32_t kProgramRelayWindow = 2048;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// The render loop: a picture of the live slide every frame interval on a fixed grid.
void run_program_encoder(Shared<ProgramEncoderState> state, const StopToken& stop, int fd) {
  std::chrono::milliseconds interval{125};
  {
    auto s = state.lock();
    interval = s->options->frame_interval;
  }
  auto grid = Clock::now();
  while (!stop.stop_requested()) {
    std::string scene;
    bool lower_third = false;
    std::optional<Shared<presenter::Presenter>> presenter;
    {
      auto s = state.lock();
      scene = s->scene;
      lower_third = s->lower_third;
      presenter = s->presenter;
    }
    if (!presenter) break;  // nothing left to draw: ffmpeg finishes the file
    const presenter::PresenterSnapshot snapshot = presenter::presenter_snapshot(*presenter->read());
    const BgraFrame frame = render_program_frame(snapshot, scene, lower_third);
    if (frame.width != kProgramWidth || frame.height != kProgramHeight || frame.pixels.size() != kProgramFrameBytes) {
      state.lock()->error = "fel bildstorlek från ritaren";
      break;
    }
    if (!write_whole_picture(fd, frame.pixels, stop)) {
      if (!stop.stop_requested()) {
        auto s = state.lock();
        s->recording = false;
        s->streaming = false;
        // The log's end tells why, with what is kept (note_dead_encoder); until then this.
        if (!s->error) s->error = "programinspelningen stoppades: ffmpeg avslutade kodningen";
      }
      break;
    }
    {
      auto s = state.lock();
      if (s->frames != ~std::uint64_t{0}) ++s->frames;
    }
    grid += interval;
    auto now = Clock::now();
    if (now - grid > std::chrono::seconds(1)) grid = now;  // after a stall the grid starts again
    if (now < grid) stop.sleep_for(grid - now);
  }
  ::close(fd);  // ffmpeg sees the end of its pictures and finishes the file
}

void follow_scene_for_encoder(Shared<ProgramEncoderState> state, const StopToken& stop, Shared<presenter::Presenter> presenter,
                              std::chrono::milliseconds interval) {
  while (!stop.stop_requested()) {
    const std::string scene = presenter::presenter_snapshot(*presenter.read()).obs_scene;
    {
      auto s = state.lock();
      if (s->follow_scenes && !scene.empty()) s->scene = scene;
    }
    stop.sleep_for(interval);
  }
}

// What a recording that ended badly shows, in one Swedish line: that it stopped, `how` ffmpeg
// ended (or that the disk is full, told by its log or its last error line `cause`), what happened
// to its outputs, that it stood still before the stop, what is kept (`kept`: the run's MP4 plays),
// `next`. ffmpeg's own line of why goes to the state's log.
std::string encoder_end_text(ProgramEncoderState& s, const ProgramRun& run, bool kept, const std::string& log,
                             const std::optional<std::string>& how, const std::optional<std::string>& outputs,
                             const std::optional<std::string>& standing, const std::string& cause,
                             std::string_view next) {
  std::string error = "programinspelningen stoppades";
  const bool full = tells_of_full_disk(log) || tells_of_full_disk(cause);
  if (how) error += ": " + (full ? "disken är full; " + *how : *how);
  if (outputs) error += "; " + *outputs;
  if (standing) error += "; den stod still före stoppet (" + *standing + ")";
  error += kept ? "; «" + run.mp4.filename().string() + "» är sparad" : std::string("; MP4-filen fick ingen bild");
  std::string reason;
  if (how) {
    reason = trim_white_space(cause);
    if (reason.empty()) reason = ffmpeg_reason_line(log);
  }
  // Why an output was dropped is ffmpeg's line too.
  if (const std::string dropped = dropped_outputs_log(run.outputs); !dropped.empty()) {
    reason += (reason.empty() ? "" : "\n") + dropped;
  }
  if (!reason.empty()) s.log = reason;
  return error + std::string(next);
}

// A file that was removed (it did not play) is no longer the status's file.
void forget_file(ProgramEncoderState& s, const fs::path& removed) {
  if (s.file == removed.filename().string()) s.file.reset();
}

// Ends a taken run: the render thread stops and closes the pictures, ffmpeg gets up to
// kill_after to finish, the log is awaited. A failure (or an output that failed or stalled, or a
// recording that stood still before the stop, `standing`) goes into the state's error.
void finish_encoder(const Shared<ProgramEncoderState>& state, std::optional<ProgramRun> run,
                    const ProgramEncoderOptions& options, const std::optional<std::string>& standing = std::nullopt) {
  if (!run) return;
  const bool stalled = run->outputs.stall.copy().has_value();
  run->render_thread.request_stop();
  run->render_thread.wait();
  std::optional<int> code;
  const bool reaped = !run->child;  // it died on its own, and its end is told already
  if (run->child) code = wait_or_kill(*run->child, options.kill_after, options.poll);
  run->watch_thread.request_stop();
  run->watch_thread.wait();
  if (run->relay) run->relay->stop();
  run->log_thread.wait();
  if (reaped) {
    // Its death is told by the log's end, unless this stop took the run first: the file is
    // settled here too, so one that cannot play is never left.
    if (!keep_mp4_if_plays(run->mp4)) forget_file(*state.lock(), run->mp4);
    return;
  }
  const bool kept = keep_mp4_if_plays(run->mp4);
  const std::optional<std::string> outputs = ended_outputs_text(run->outputs, stalled);
  std::optional<std::string> how;
  if (code != 0) how = code ? "ffmpeg avslutades (" + child_end_text(code) + ")" : "ffmpeg avslutades inte i tid och dödades";
  const std::string log = run->log.copy();
  const std::string cause = run->outputs.last_error_line.copy();
  auto s = state.lock();
  if (!kept) forget_file(*s, run->mp4);
  if (code == 0 && !outputs && !standing) return;
  s->error = encoder_end_text(*s, *run, kept, log, how, outputs, standing, cause, "");
}

// The encoder's log ended while its run was still the state's (no stop took it): ffmpeg has died.
// It is reaped here, so the status can tell how it ended.
void note_dead_encoder(const Shared<ProgramEncoderState>& state, const Shared<std::string>& log) {
  std::optional<ChildProcess> child;
  std::chrono::milliseconds limit{3000};
  {
    auto s = state.lock();
    if (!s->run || !s->run->log.same_as(log)) return;  // stopped: the stop tells how it ended
    child = std::move(s->run->child);
    s->run->child.reset();
    limit = s->options->kill_after;
  }
  std::optional<int> code;
  if (child) code = wait_or_kill(*child, limit, std::chrono::milliseconds(20));
  const std::string text = log.copy();
  auto s = state.lock();
  if (!s->run || !s->run->log.same_as(log)) return;
  s->recording = false;
  s->streaming = false;
  s->progress.reset();
  // The file is settled under the lock: a stop that comes meanwhile finds the run reaped and
  // leaves it to this.
  const bool kept = keep_mp4_if_plays(s->run->mp4);
  if (!kept) forget_file(*s, s->run->mp4);
  const bool stalled = s->run->outputs.stall.copy().has_value();
  const std::string how = code ? "ffmpeg avslutades (" + child_end_text(code) + ")" : "ffmpeg avslutades";
  s->error = encoder_end_text(*s, *s->run, kept, text, how, ended_outputs_text(s->run->outputs, stalled), std::nullopt,
                              s->run->outputs.last_error_line.copy(), " — starta en ny inspelning");
}

// While it records: what stands still or failed now (ffmpeg that takes no picture, a stream
// output dropped or stalled); none while all goes well.
std::optional<std::string> running_trouble(const ProgramEncoderState& s) {
  if (!s.recording || !s.run) return std::nullopt;
  if (s.progress) {
    const auto now = ProgressJudge::Clock::now();
    if (const auto since = s.progress->standing_since(s.frames, now)) {
      return "programinspelningen står still: ffmpeg har inte tagit emot någon bild " + since_text(*since, now) +
             "; inget spelas in eller sänds";
    }
  }
  if (auto error = s.run->outputs.error.copy()) return error;
  return s.run->outputs.stall.copy();
}

ProgramEncoderStatus status_of(const ProgramEncoderState& s) {
  ProgramEncoderStatus status;
  status.ffmpeg = s.ffmpeg;
  status.encoder = s.encoder;
  status.recording = s.recording;
  status.streaming = s.streaming;
  status.scene = s.scene;
  status.follow_scenes = s.follow_scenes;
  status.lower_third = s.lower_third;
  status.file = s.file;
  status.frames = s.frames;
  status.error = s.error ? s.error : running_trouble(s);
  status.log = s.log;
  const std::string frames = std::to_string(s.frames);
  if (status.error && !status.error->empty()) {
    status.hint = *status.error;
  } else if (s.ffmpeg_checking && !s.recording) {
    status.hint = std::string(s.ffmpeg_slow ? kFfmpegSlowText : kFfmpegCheckingText);
  } else if (s.ffmpeg_hung && !s.recording) {
    status.hint = std::string(kFfmpegHungText);
  } else if (!s.ffmpeg) {
    status.hint = "ffmpeg saknas. Installera ffmpeg så kan programmet spela in MP4 och sända RTMP utan OBS.";
  } else if (!s.data_folder) {
    status.hint = "Starta med --data så inspelningen hamnar i sandning/.";
  } else if (s.recording && s.streaming) {
    status.hint = "Spelar in och sänder med " + s.encoder + " · " + frames + " bilder. Filen ligger i sandning/.";
    // A stream server that keeps up too slowly is told first, with how far behind it is.
    if (auto lag = s.run ? s.run->outputs.lag.copy() : std::nullopt) status.hint = *lag + " · " + status.hint;
  } else if (s.recording) {
    status.hint = "Spelar in med " + s.encoder + " · " + frames + " bilder. Filen ligger i sandning/.";
  } else {
    status.hint = "zintrax ritar sliden och " + s.encoder +
                  " kodar den. MP4 i sandning/. RTMP är valfritt och ersätter OBS-stream. Lower Thirds är en layout "
                  "i samma motor.";
  }
  return status;
}

}  // namespace

const std::vector<std::string>& program_scenes() {
  static const std::vector<std::string> scenes{"Logo", "Sång", "Bibel", "Media", "Custom", "Predikan", "Lower Thirds"};
  return scenes;
}

ProgramRun::~ProgramRun() {
  render_thread.request_stop();
  render_thread.wait();
  watch_thread.request_stop();
  if (relay) (void)relay->stop(std::chrono::milliseconds(0));
  // The child, if it still runs, is killed and reaped by its own destructor; the log thread owns
  // its descriptor and ends when the child has gone.
}

ProgramEncoder::ProgramEncoder(std::optional<fs::path> data_folder, VideoEncoderProbe probe,
                               ProgramEncoderOptions options)
    : copies_(std::make_shared<std::atomic<std::size_t>>(1)) {
  // A recording a crash cut short before its first picture is no recording.
  if (data_folder) (void)remove_unplayable_mp4s(*data_folder / "sandning", is_encoder_file_name);
  auto s = state.lock();
  s->data_folder = std::move(data_folder);
  s->ffmpeg = probe.usable;
  s->ffmpeg_hung = probe.hung;
  s->ffmpeg_checking = probe.slow;  // no answer yet: learnt later
  s->ffmpeg_slow = probe.slow;
  s->encoder = std::move(probe.encoder);
  s->options = std::make_shared<const ProgramEncoderOptions>(std::move(options));
}

ProgramEncoder::ProgramEncoder(const ProgramEncoder& other) : state(other.state), copies_(other.copies_) {
  if (copies_) copies_->fetch_add(1);
}

ProgramEncoder& ProgramEncoder::operator=(const ProgramEncoder& other) {
  if (this != &other) {
    ProgramEncoder copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ProgramEncoder::ProgramEncoder(ProgramEncoder&& other) noexcept
    : state(other.state), copies_(std::move(other.copies_)) {}

ProgramEncoder& ProgramEncoder::operator=(ProgramEncoder&& other) noexcept {
  if (this != &other) {
    release();
    state = other.state;
    copies_ = std::move(other.copies_);
  }
  return *this;
}

ProgramEncoder::~ProgramEncoder() { release(); }

void ProgramEncoder::release() {
  if (!copies_) return;
  auto counter = std::move(copies_);
  if (counter->fetch_sub(1) != 1) return;
  std::optional<ProgramRun> run;
  std::optional<Worker> follow;
  std::shared_ptr<const ProgramEncoderOptions> options;
  {
    auto s = state.lock();
    s->follow_stop.request_stop();
    s->recording = false;
    s->streaming = false;
    run = std::move(s->run);
    s->run.reset();
    follow = std::move(s->follow_thread);
    s->follow_thread.reset();
    options = s->options;
  }
  finish_encoder(state, std::move(run), *options);
  if (follow) follow->wait();
}

ProgramEncoder new_program_encoder_state(std::optional<fs::path> data_folder) {
  if (!ffmpeg_probe_running()) return ProgramEncoder(std::move(data_folder), probe_video_encoder());
  // While the live start-up's probe runs, the encoder is made at once and learns the answer later.
  ProgramEncoder encoder(std::move(data_folder));
  encoder.state.lock()->ffmpeg_checking = true;
  when_ffmpeg_probed([state = encoder.state](const FfmpegProbe& probe) {
    auto s = state.lock();
    s->ffmpeg_slow = probe.slow;
    if (probe.slow) return;  // still waited for
    const auto found = video_encoder_of(probe);
    s->ffmpeg = found.usable;
    s->encoder = found.encoder;
    s->ffmpeg_checking = false;
    s->ffmpeg_hung = probe.hung;
  });
  return encoder;
}

void attach_encoder_presenter(const ProgramEncoder& encoder, Shared<presenter::Presenter> presenter) {
  auto s = encoder.state.lock();
  s->presenter = presenter;
  if (s->follow_thread) return;
  s->follow_thread = Worker::start(
      "program-scene", s->follow_stop, [state = encoder.state, presenter, interval = s->options->follow_interval](const StopToken& stop) {
        follow_scene_for_encoder(state, stop, presenter, interval);
      });
}

ProgramEncoderStatus program_encoder_status(const ProgramEncoder& encoder) { return status_of(*encoder.state.lock()); }

std::string write_program_encoder_status(const ProgramEncoderStatus& status) { return json::write_record(status); }

ProgramEncoderStatus set_program_scene(const ProgramEncoder& encoder, std::string_view scene) {
  const std::string_view trimmed = trim_white_space(scene);
  auto s = encoder.state.lock();
  const auto& scenes = program_scenes();
  if (std::find(scenes.begin(), scenes.end(), trimmed) != scenes.end()) {
    s->follow_scenes = false;
    s->scene = std::string(trimmed);
  }
  return status_of(*s);
}

Result<std::string, std::string> check_rtmp_url(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (!trimmed.starts_with("rtmp://") && !trimmed.starts_with("rtmps://")) {
    return fail(std::string("RTMP-adressen ska börja med rtmp:// eller rtmps://"));
  }
  if (trimmed.size() > 400 || !is_valid_utf8(trimmed)) return fail(std::string("ogiltig RTMP-adress"));
  for (const char32_t c : to_utf32(trimmed)) {
    if (is_white_space(c) || is_control(c)) return fail(std::string("ogiltig RTMP-adress"));
  }
  return std::string(trimmed);
}

bool is_encoder_file_name(std::string_view name) { return is_output_mp4_name(name, "gudstjanst-"); }

Result<ProgramEncoderStatus, std::string> start_encoder(const ProgramEncoder& encoder,
                                                        const std::optional<std::string>& rtmp_url) {
  std::optional<std::string> address;
  if (rtmp_url && !is_blank(*rtmp_url)) {
    auto checked = check_rtmp_url(*rtmp_url);
    if (!checked) return fail(checked.error());
    address = std::move(*checked);
  }
  // A start while ffmpeg is still being asked waits for its answer up to the probe's short bound,
  // then goes ahead without it (with libx264): the encoder's own progress judges a slow or frozen
  // ffmpeg.
  if (encoder.state.read()->ffmpeg_checking) (void)ffmpeg_probe_within(kFfmpegProbeLimit);
  std::optional<ProgramRun> ended;  // a run that ended by itself, released after the lock
  auto s = encoder.state.lock();
  if (s->recording) return status_of(*s);
  if (s->ffmpeg_hung) return fail(std::string(kFfmpegHungText) + " (behövs för MP4 och RTMP)");
  if (s->ffmpeg_checking && s->encoder.empty()) s->encoder = "libx264";
  if ((!s->ffmpeg && !s->ffmpeg_checking) || s->encoder.empty()) {
    return fail(std::string("ffmpeg saknas (behövs för MP4 och RTMP)"));
  }
  if (address && s->encoder != "libx264") return fail(std::string("RTMP behöver libx264 i ffmpeg"));
  if (!s->data_folder) return fail(std::string("starta med --data så sändningen får en mapp"));
  if (!s->presenter) return fail(std::string("ingen presentation att koda"));
  const fs::path folder = *s->data_folder / "sandning";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("kunde inte skapa sandning: " + swedish_reason(IoError{error}));
  const std::string name = "gudstjanst-" + format_utc_date() + "-" +
                           std::to_string(std::max<std::int64_t>(0, read_unix_seconds())) + ".mp4";
  if (!is_encoder_file_name(name)) return fail(std::string("ogiltigt filnamn"));
  // An rtmp:// or rtmps:// server is reached through a relay here, which asks it for
  // acknowledgements (and speaks TLS to an rtmps:// one).
  std::shared_ptr<RtmpRelay> relay;
  std::optional<std::string> ffmpeg_address = address;
  std::optional<std::string> tc_url;
  if (const auto relayed = address ? relayable_rtmp_address(*address) : std::nullopt) {
    if (auto started =
            RtmpRelay::start(relayed->host, relayed->port, {.window = kProgramRelayWindow, .tls = relayed->tls})) {
      relay = std::move(*started);
      ffmpeg_address = "rtmp://127.0.0.1:" + std::to_string(relay->port()) + relayed->path;
      tc_url = relayed->tc_url;
    }
  }
  auto child = ChildProcess::spawn(s->options->program,
                                   build_program_encoder_args(folder / name, ffmpeg_address, s->encoder, tc_url),
                                   {.pipe_stdin = true, .pipe_stderr = true});
  if (!child) return fail("kunde inte starta ffmpeg: " + display_text(child.error()));
  const int input = ::fcntl(child->stdin_fd(), F_DUPFD_CLOEXEC, 0);
  if (input < 0) return fail(std::string("ffmpeg tog inte emot bildrutor"));
  child->close_stdin();
  prepare_picture_pipe(input);

  ProgramRun run;
  run.render_thread = Worker::start("program-render", [state = encoder.state, input](const StopToken& stop) {
    run_program_encoder(state, stop, input);
  });
  const int log_fd = ::fcntl(child->stderr_fd(), F_DUPFD_CLOEXEC, 0);
  child->close_stderr();
  run.outputs.outputs = program_encoder_outputs(address.has_value());
  run.outputs.relay = relay;
  const OutputWatch watch = run.outputs;
  if (log_fd >= 0) {
    // An RTMP address may carry its stream key: it never shows in the log, nor the relay's.
    run.log_thread = spawn_stderr_reader(
        run.log, address, ffmpeg_address, log_fd,
        [state = encoder.state, log = run.log] { note_dead_encoder(state, log); }, kProgramLogChars,
        [watch](const std::string& line) { note_output_line(watch, line); }, true, true, relay_renames(relay.get()));
  }
  if (relay) {
    run.watch_thread = Worker::start("stream-watch",
                                     [watch, relay](const StopToken& stop) { watch_stream_relay(watch, stop, relay); });
    run.relay = std::move(relay);
  } else if (const auto port = address ? rtmp_port(*address) : std::nullopt) {
    run.watch_thread = Worker::start("stream-watch", [watch, pid = child->pid(), port = *port](const StopToken& stop) {
      watch_stream_connection(watch, stop, pid, port);
    });
  }
  run.child.emplace(std::move(*child));
  run.mp4 = folder / name;
  s->progress.emplace(s->options->stand_still_after, s->options->first_progress_within, Clock::now());
  s->recording = true;
  s->streaming = address.has_value();
  s->file = name;
  s->frames = 0;
  s->error.reset();
  s->log.reset();
  ended = std::exchange(s->run, std::move(run));
  return status_of(*s);
}

ProgramEncoderStatus stop_encoder(const ProgramEncoder& encoder) {
  std::optional<ProgramRun> run;
  std::shared_ptr<const ProgramEncoderOptions> options;
  std::optional<std::string> standing;  // it took no picture when the stop came
  {
    auto s = encoder.state.lock();
    if (s->recording && s->progress) {
      const auto now = ProgressJudge::Clock::now();
      if (const auto since = s->progress->standing_since(s->frames, now)) {
        standing = "ffmpeg hade inte tagit emot någon bild " + since_text(*since, now);
      }
    }
    s->progress.reset();
    s->recording = false;
    s->streaming = false;
    run = std::move(s->run);
    s->run.reset();
    options = s->options;
  }
  finish_encoder(encoder.state, std::move(run), *options, standing);
  return program_encoder_status(encoder);
}

Result<fs::path, std::string> read_encoder_file(const ProgramEncoder& encoder, std::string_view name) {
  if (!is_encoder_file_name(name)) return fail(std::string("ogiltigt filnamn"));
  std::optional<fs::path> folder;
  {
    auto s = encoder.state.lock();
    if (!s->data_folder) return fail(std::string("ingen datamapp"));
    folder = *s->data_folder / "sandning";
  }
  const fs::path path = *folder / std::string(name);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return fail(std::string("filen finns inte"));
  // A file with no whole picture does not play: it is no recording (one that is still being
  // recorded has none until its first fragment is out).
  if (!mp4_holds_pictures(path)) return fail(std::string("filen har ingen bild som kan spelas"));
  return path;
}

BgraFrame render_program_frame(const presenter::PresenterSnapshot& snapshot, std::string_view scene,
                               bool lower_third) {
  presenter::PresenterSnapshot copy = snapshot;
  if (scene == "Logo") {
    copy.blank = false;
    copy.title = is_blank(snapshot.service_title) ? std::string("Logo") : snapshot.service_title;
    copy.label.reset();
    copy.copyright.reset();
    copy.lines.clear();
  } else {
    for (auto& line : copy.lines) line = presenter::strip_chords(line);
  }
  const bool band = lower_third || scene == "Lower Thirds" || scene == "Predikan";
  return compose_frame(copy, band);
}

void program_encoder_codec_args(std::vector<std::string>& args, const std::string& encoder) {
  // A keyframe every 2 s (16 pictures): the MP4's fragments end at keyframes, so the file on disk
  // is never more than that behind, and a stream server takes the stream.
  args.insert(args.end(), {"-an", "-c:v", encoder, "-pix_fmt", "yuv420p", "-g", "16"});
  if (encoder == "libx264") args.insert(args.end(), {"-preset", "veryfast", "-tune", "zerolatency"});
}

std::vector<std::string> build_program_encoder_args(const fs::path& output, const std::optional<std::string>& rtmp_url,
                                                    const std::string& encoder,
                                                    const std::optional<std::string>& tc_url) {
  // Every line comes with its level: the log keeps warnings and errors, and the informational
  // lines tell when a stalled stream moves again. No progress lines.
  std::vector<std::string> args{"-hide_banner", "-nostats", "-loglevel", "level+info", "-y", "-f", "rawvideo",
                                "-pix_fmt", "bgra", "-video_size", "1280x720", "-framerate", "8", "-i", "pipe:0",
                                "-map", "0:v"};  // the tee names no stream of its own
  program_encoder_codec_args(args, encoder);
  // One encode; the tee muxer hands it to each output, and each fails alone: a stream server that
  // refuses, goes away or never answers is dropped (it runs behind its own queue, so it never
  // holds up the file), and the MP4 goes on. The MP4 is fragmented, each fragment written out as
  // it is made: what was recorded before an abrupt end (power, a kill, a crash) plays.
  args.insert(args.end(), {"-flags", "+global_header", "-f", "tee"});
  std::string list;
  if (rtmp_url) {
    const std::string told = tc_url ? ":rtmp_tcurl=" + escape_tee_value(*tc_url) : "";
    list = escape_tee_slave("[f=flv:onfail=ignore:use_fifo=1:fifo_options=drop_pkts_on_overflow=1" + told + "]" +
                            *rtmp_url) +
           "|";
  }
  list += escape_tee_slave("[f=mp4:onfail=ignore:flush_packets=1:movflags=+frag_keyframe+empty_moov+default_base_moof]" +
                           output.string());
  args.push_back(std::move(list));
  return args;
}

// The names of the encoder's outputs in the tee's order.
TeeOutputs program_encoder_outputs(bool rtmp) {
  if (rtmp) return {{"RTMP", "MP4"}, "MP4"};
  return {{"MP4"}, "MP4"};
}

}  // namespace zx::video
