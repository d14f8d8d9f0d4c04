#include "video/stream_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/io_error.h"
#include "core/unicode.h"
#include "core/utc_time.h"
#include "core/utf8.h"
#include "video/compositor.h"
#include "video/ffmpeg_log_lines.h"
#include "video/stream_commands.h"
#include "video/tcp_progress.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Each address of `renamed` as its new name: "127.0.0.1:4866" is not found in "127.0.0.1:48667".
std::string renamed_addresses(std::string text, const std::vector<std::pair<std::string, std::string>>& renamed) {
  for (const auto& [from, to] : renamed) {
    if (from.empty()) continue;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      const std::size_t end = at + from.size();
      if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        at = end;
        continue;
      }
      text.replace(at, from.size(), to);
      at += to.size();
    }
  }
  return text;
}

// A duplicate of `fd` for a thread that closes it itself.
int duplicate(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// Puts what a run's end found into the state: the log, the error, the pictures and the MP4,
// which is named only when it holds pictures.
void keep_outcome(StreamState& s, const StopOutcome& outcome) {
  std::string log = outcome.log;
  if (!outcome.outputs_log.empty()) {
    if (!log.empty() && log.back() != '\n') log += '\n';
    log = log_tail(log + outcome.outputs_log, kStreamLogChars);
  }
  if (!log.empty()) s.log = log;
  s.error = outcome.error;
  if (!outcome.ended_run) return;
  s.frames = outcome.frames;
  s.frames_dropped = outcome.frames_dropped;
  if (!outcome.mp4_holds_pictures) s.file.reset();
}

// The encoder's error output closed while its run was still the hub's: the encoder has died.
// The run is ended and the status shows it stopped with the log's tail.
void end_dead_run(const Shared<StreamState>& state, std::mutex& launch, const StopToken& flag) {
  std::optional<StreamRun> run;
  {
    std::lock_guard launched(launch);  // a run that died during its launch is recorded first
    auto s = state.lock();
    if (!s->current_run || s->current_run->stop_token != flag) return;  // stopped meanwhile
    run = std::move(s->current_run);
    s->current_run.reset();  // "running" stays until the error is there to be shown with it
  }
  run->stderr_thread = Worker{};  // this very thread, which has filled the log already
  StopOutcome outcome = end_run(std::move(run), false);
  auto s = state.lock();
  if (s->current_run) return;  // a new broadcast started meanwhile
  s->running = false;
  keep_outcome(*s, outcome);
}

}  // namespace

std::string mask_stream_secrets(std::string_view text, const std::optional<std::string>& key,
                                const std::optional<std::string>& target) {
  std::string masked(text);
  if (!key || key->empty()) return masked;
  // Also as they stand in the encoder's output list, should ffmpeg quote it.
  if (target) {
    replace_all(masked, escape_tee_slave(*target), "rtmp://***/***");
    replace_all(masked, *target, "rtmp://***/***");
  }
  replace_all(masked, escape_tee_slave(*key), "***");
  replace_all(masked, *key, "***");
  return masked;
}

std::string last_characters(std::string_view text, std::size_t count) {
  const std::size_t total = count_scalars(text);
  if (total <= count) return std::string(text);
  const std::size_t skip = first_scalars(text, total - count).size();
  return std::string(text.substr(skip));
}

std::string log_tail(std::string_view text, std::size_t count) {
  std::string tail = last_characters(text, count);
  if (tail.size() == text.size() || text[text.size() - tail.size() - 1] == '\n') return tail;
  // Cut inside a line: start with the next whole one, when one follows.
  const std::size_t end_of_line = tail.find('\n');
  if (end_of_line != std::string::npos && end_of_line + 1 < tail.size()) tail.erase(0, end_of_line + 1);
  return tail;
}

Worker spawn_stderr_reader(Shared<std::string> log_buffer, std::optional<std::string> key,
                           std::optional<std::string> target, int fd, std::function<void()> closed, std::size_t keep,
                           std::function<void(const std::string&)> line_seen, bool from_line_start, bool levelled,
                           std::vector<std::pair<std::string, std::string>> renamed) {
  return Worker::start("stream-log", [=](const StopToken&) {
    // Kept: the last stretch of the output (whole lines), which is all the tail needs.
    constexpr std::size_t kKept = 256 * 1024;
    std::string bytes;
    std::string line;
    char buffer[16384];
    auto finish_line = [&] {
      if (line.empty()) return;
      if (levelled) {
        LevelledLine split = split_log_level(line);
        if (kept_log_level(split.level)) bytes += split.text + "\n";
      }
      if (line_seen) line_seen(renamed_addresses(mask_stream_secrets(decode_utf8_lossy(line), key, target), renamed));
      line.clear();
    };
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const std::string_view got(buffer, static_cast<std::size_t>(n));
      if (!levelled) bytes.append(got);
      if (bytes.size() > kKept) {
        const std::size_t line_start = bytes.find('\n', bytes.size() - kKept / 2);
        bytes.erase(0, line_start == std::string::npos ? bytes.size() - kKept / 2 : line_start + 1);
      }
      if (!line_seen && !levelled) continue;
      for (const char c : got) {
        if (c == '\n' || c == '\r') {
          finish_line();
        } else if (line.size() < 4096) {
          line += c;
        }
      }
    }
    finish_line();
    ::close(fd);
    const std::string text = renamed_addresses(mask_stream_secrets(decode_utf8_lossy(bytes), key, target), renamed);
    log_buffer.replace(from_line_start ? log_tail(text, keep) : last_characters(text, keep));
    if (closed) closed();
  });
}

namespace {

// Empties the cameras' delay queues and sets their delays for a new run.
void prepare_camera_queues(CameraQueues& queues, const std::vector<CameraSlot>& cameras) {
  for (const auto& slot : cameras) {
    if (slot.id < 1 || slot.id > 3) continue;
    auto& queue = queues[slot.id - 1];
    {
      std::lock_guard lock(queue.mutex);
      queue.frames.clear();
    }
    queue.video_delay_ms.store(slot.video_delay_ms);
  }
}

// How long a camera's decoder that ended waits before it is started again: a source that fails
// at once is not started many times a second, and a phone that dropped finds its listener open
// again within it. One that ended again without a picture waits twice as long each time, up to
// the longest pause (a camera that is not there is not started every second all service long).
constexpr std::chrono::milliseconds kDecoderRestartPause{1000};
constexpr std::chrono::milliseconds kDecoderLongestRestartPause{8000};

// Starts a camera's decoder into `decoder` with its log reader; the descriptor of its pictures, or
// the system's reason. Under the decoder's lock, and not once the run's stop has come (the stop
// kills the child it finds there, so none is started behind it).
Result<int, std::string> start_decoder(RunningDecoder& decoder, const std::string& program,
                                       const std::vector<std::string>& args, const StopToken& stop) {
  std::lock_guard lock(decoder.mutex);
  if (stop.stop_requested()) return fail(std::string("stoppad"));
  auto child = ChildProcess::spawn(program, args, {.pipe_stdout = true, .pipe_stderr = true});
  if (!child) return fail(display_text(child.error()));
  // Its last words say why a camera gives no picture.
  if (const int log_fd = duplicate(child->stderr_fd()); log_fd >= 0) {
    decoder.log_thread = spawn_stderr_reader(decoder.log, std::nullopt, std::nullopt, log_fd, {}, 600);
  }
  child->close_stderr();
  const int fd = duplicate(child->stdout_fd());
  child->close_stdout();  // the ingest thread holds its own copy
  decoder.child.emplace(std::move(*child));
  decoder.started = Clock::now();
  decoder.pictures_at_start = decoder.pictures.load();
  decoder.progress.reset();
  return fd;
}

// After a decoder's pictures ended: it has ended or is ending. It is reaped here, so no zombie
// waits for the stop; one that still runs a while after closing its output is killed. False when
// the run's stop came first (the stop kills what still runs).
bool reap_decoder(RunningDecoder& decoder, const StopToken& stop) {
  for (int look = 0; look < 150; ++look) {
    if (stop.stop_requested()) return false;
    std::optional<int> status;
    {
      std::lock_guard lock(decoder.mutex);
      if (!decoder.child) return true;
      status = decoder.child->try_wait();
      if (status) decoder.child.reset();
    }
    if (status) {
      // Told as ended once its last words are kept, which say why.
      (void)decoder.log_thread.wait_for(std::chrono::milliseconds(1000));
      std::lock_guard lock(decoder.mutex);
      decoder.ended = status;
      return true;
    }
    stop.sleep_for(std::chrono::milliseconds(20));
  }
  if (stop.stop_requested()) return false;
  stop_decoder(decoder);
  return true;
}

// One camera's ingest thread: the decoder's pictures into the camera's queue; when they end, the
// decoder is reaped and started again after a pause, until the run stops.
struct CameraIngest {
  std::shared_ptr<CameraQueues> queues;
  std::shared_ptr<std::array<std::atomic<bool>, 3>> inputs;  // StreamRun::camera_inputs
  std::string program;
  CameraDecoder camera;
  std::shared_ptr<RunningDecoder> decoder;
};
void ingest_camera(int fd, const CameraIngest& in, const StopToken& stop) {
  const std::size_t index = camera_queue_index(in.camera.camera);
  RunningDecoder* decoder = in.decoder.get();
  std::chrono::milliseconds pause = kDecoderRestartPause;
  for (;;) {
    const std::uint64_t before = decoder->pictures.load();
    bool stood_still = false;
    // A decoder whose pictures stopped (a phone that dropped) is ended at the stall bound, not at
    // its source's own time-out, so it leaves the air when it is told off the air and its listener
    // is open again at once.
    const IngestStandStill stand_still{
        kStandStillAfter, [decoder, &stood_still](Clock::time_point last_picture) {
          std::lock_guard lock(decoder->mutex);
          decoder->stood_still = RunningDecoder::StoodStill{last_picture, decoder->pictures.load()};
          if (decoder->child) decoder->child->kill();
          stood_still = true;
        }};
    ingest_loop(fd, in.queues, index, stop, &(*in.inputs)[index], &decoder->pictures, stand_still);
    if (!reap_decoder(*decoder, stop)) return;
    pause = decoder->pictures.load() > before ? kDecoderRestartPause : std::min(2 * pause, kDecoderLongestRestartPause);
    if (stood_still) pause = std::chrono::milliseconds(0);
    for (fd = -1; fd < 0;) {
      stop.sleep_for(pause);
      if (stop.stop_requested()) return;
      if (auto started = start_decoder(*decoder, in.program, in.camera.args, stop)) fd = *started;
      if (fd < 0) stop_decoder(*decoder);  // started without a way to read it: not left running
    }
  }
}

// Starts the outside cameras' decoders, each with its ingest thread, into the run. A decoder that
// does not start is left out; the text of the last one is returned.
std::string launch_decoders(StreamRun& run, const StreamHub& hub, const StreamPlan& plan) {
  std::string failure;
  const StopToken stop = run.stop_token;
  for (const auto& camera : plan.decoders) {
    auto decoder = std::make_shared<RunningDecoder>();
    decoder->camera = camera.camera;
    decoder->remedy = camera.remedy;
    decoder->started = run.started;
    auto fd = start_decoder(*decoder, run.options.program, camera.args, stop);
    if (!fd) {
      failure = "kamera " + std::to_string(camera.camera) + " startade inte: " + fd.error();
      continue;
    }
    if (*fd >= 0) {
      CameraIngest in{hub.queues, run.camera_inputs, run.options.program, camera, decoder};
      run.ingest_threads.push_back(
          Worker::start("stream-ingest", stop,
                        [fd = *fd, in = std::move(in)](const StopToken& stop) { ingest_camera(fd, in, stop); }));
    }
    run.decoders.push_back(std::move(decoder));
  }
  return failure;
}

// Starts the compositor that feeds the encoder's picture input.
void launch_compositor(StreamRun& run, const StreamHub& hub, const StreamPlan& plan,
                       std::optional<Shared<presenter::Presenter>> presenter) {
  CompositorInputs inputs;
  inputs.presenter = std::move(presenter);
  inputs.stop = run.stop_token;
  inputs.encoder_input = run.encoder_child->stdin_fd();
  inputs.cameras = plan.cameras;
  inputs.queues = hub.queues;
  inputs.web_frames = hub.web_frames;
  inputs.preview = hub.preview;
  inputs.active_camera = hub.active_camera;
  inputs.fps = plan.fps;
  inputs.pictures = run.pictures;
  run.compositor_thread =
      Worker::start("compositor", run.stop_token,
                    [inputs = std::move(inputs)](const StopToken&) mutable { Compositor(std::move(inputs)).run(); });
}

// Starts the encoder's log reader (which ends the run when the encoder dies) and the watch of its
// connection to the stream server.
void launch_watchers(StreamRun& run, const StreamHub& hub, const StreamPlan& plan) {
  const StopToken stop = run.stop_token;
  run.outputs.outputs = plan.outputs;
  run.outputs.relay = run.relay;
  const OutputWatch watch = run.outputs;
  const int stderr_fd = duplicate(run.encoder_child->stderr_fd());
  run.encoder_child->close_stderr();
  if (stderr_fd >= 0) {
    run.stderr_thread = spawn_stderr_reader(
        run.log_buffer, plan.key, plan.target, stderr_fd,
        [state = hub.state, launch = hub.launch, stop] { end_dead_run(state, *launch, stop); }, kStreamLogChars,
        [watch](const std::string& line) { note_output_line(watch, line); }, true, true,
        relay_renames(run.relay.get()));
  }
  if (plan.hls) {
    run.local_watch_thread =
        Worker::start("hls-watch", stop, [watch](const StopToken& stop) { watch_local_outputs(watch, stop); });
  }
  if (run.relay) {
    run.watch_thread = Worker::start("stream-watch", stop, [watch, relay = run.relay](const StopToken& stop) {
      watch_stream_relay(watch, stop, relay);
    });
  } else if (plan.watched_port) {
    run.watch_thread = Worker::start("stream-watch", stop,
                                     [watch, pid = run.encoder_child->pid(), port = *plan.watched_port](
                                         const StopToken& stop) { watch_stream_connection(watch, stop, pid, port); });
  }
}

// What the stream server is asked to acknowledge at once: an answer every second or two when the
// picture stands still (silence and a still picture make a few kbit/s), so a pause there is told
// within about 6 s, and a server that takes as little as 512 bytes a second still answers within
// the stall's 4 s; at full rate a few hundred answers of 16 bytes a second.
constexpr std::uint32_t kBroadcastRelayWindow = 2048;

// The encoder's arguments; an rtmp:// or rtmps:// server is reached through a relay that asks it for
// acknowledgements (rtmp_relay.h), which the run keeps.
std::vector<std::string> relayed_encoder_args(StreamRun& run, const StreamPlan& plan) {
  const auto relayed = plan.encoder.rtmp_url ? relayable_rtmp_address(*plan.encoder.rtmp_url) : std::nullopt;
  if (!relayed) return plan.encoder_args;
  auto relay = RtmpRelay::start(relayed->host, relayed->port, {.window = kBroadcastRelayWindow, .tls = relayed->tls});
  if (!relay) return plan.encoder_args;
  run.relay = std::move(*relay);
  EncoderPlan encoder = plan.encoder;
  encoder.rtmp_url = "rtmp://127.0.0.1:" + std::to_string(run.relay->port()) + relayed->path;
  encoder.rtmp_tc_url = relayed->tc_url;
  return build_encoder_args(encoder);
}

// Makes the plan's folders and leaves out what this machine cannot give (stream_plan.h).
Result<StreamPlan, std::string> prepare_launch(StreamPlan plan, const StreamRunOptions& options) {
  std::error_code error;
  fs::create_directories(plan.folder, error);
  if (error) return fail("kunde inte skapa sandning: " + swedish_reason(IoError{error}));
  fs::remove_all(plan.hls_folder, error);  // old segments never survive a start
  if (plan.hls) {
    error.clear();
    fs::create_directories(plan.hls_folder, error);
    if (error) return fail("kunde inte skapa hls: " + swedish_reason(IoError{error}));
  }
  MachineAbilities abilities;
  const EncoderPlan& wanted = plan.encoder;
  if (wanted.audio_device) abilities.sound_device_opens = options.check_sound_device(options.program, *wanted.audio_device);
  if (wanted.sdi_device) abilities.has_decklink = options.has_decklink(options.program);
  return fit_stream_plan(std::move(plan), abilities);
}

// Why a launch did not give a run: its error, and what a camera that did not start left to say.
struct LaunchFailure {
  std::string error;
  std::string camera_log;
};

// Starts the run's processes and threads. Nothing of the hub's state is touched.
Result<StreamRun, LaunchFailure> launch_stream(const StreamHub& hub, const StreamPlan& plan,
                                               std::optional<Shared<presenter::Presenter>> presenter,
                                               const StreamRunOptions& options) {
  prepare_camera_queues(*hub.queues, plan.cameras);
  StreamRun run;
  run.options = options;
  std::string camera_log = launch_decoders(run, hub, plan);
  auto encoder =
      ChildProcess::spawn(options.program, relayed_encoder_args(run, plan), {.pipe_stdin = true, .pipe_stderr = true});
  if (!encoder) {
    run.stop_token.request_stop();
    for (auto& decoder : run.decoders) stop_decoder(*decoder);
    return fail(LaunchFailure{"kunde inte starta ffmpeg: " + display_text(encoder.error()), std::move(camera_log)});
  }
  prepare_picture_pipe(encoder->stdin_fd());
  run.encoder_child = std::move(*encoder);
  launch_compositor(run, hub, plan, std::move(presenter));
  launch_watchers(run, hub, plan);
  run.mp4_path = plan.encoder.mp4_path;
  run.started = Clock::now();
  run.encoder_progress.replace(ProgressJudge(kStandStillAfter, kFirstProgressWithin, run.started));
  return run;
}

// The state of a run that has just started.
void record_start(StreamState& s, StreamRun run, const StreamPlan& plan) {
  s.running = true;
  s.encoder_active = plan.encoder.encoder;
  s.file = plan.file;
  s.error = std::nullopt;
  s.log.clear();
  s.start_note = plan.start_note;
  s.frames = s.frames_dropped = 0;
  s.current_run = std::move(run);
}

}  // namespace

Result<StreamStatus, std::string> start_stream(const StreamHub& hub, const Environment& env,
                                               const StreamRunOptions& options) {
  // A start while ffmpeg is still being asked waits for its answer up to the probe's short bound,
  // then goes ahead without it: the encoder's own progress judges a slow or frozen ffmpeg.
  if (hub.state.read()->ffmpeg_checking) (void)ffmpeg_probe_within(kFfmpegProbeLimit);
  std::lock_guard launch(*hub.launch);
  StreamSettings settings;
  std::optional<Shared<presenter::Presenter>> presenter;
  {
    auto s = hub.state.lock();
    if (s->running) return stream_status_of(hub, *s, env);
    if (s->ffmpeg_hung) return fail(std::string(kFfmpegHungText));
    if (!s->ffmpeg && !s->ffmpeg_checking) return fail(std::string("ffmpeg saknas"));
    settings = stream_settings(*s);
    presenter = s->presenter;
  }
  // Worked out and launched outside the state's lock: the status and whatever else reads the
  // state never waits for a sound device's check or a child's start.
  auto plan = plan_stream(settings, {.key = read_stream_key(env), .url = read_stream_url(env), .now = read_unix_seconds()});
  if (plan) plan = prepare_launch(std::move(*plan), options);
  if (!plan) return fail(plan.error());
  auto run = launch_stream(hub, *plan, std::move(presenter), options);
  auto s = hub.state.lock();
  if (!run) {
    if (!run.error().camera_log.empty()) s->log = run.error().camera_log;
    return fail(run.error().error);
  }
  record_start(*s, std::move(*run), *plan);
  return stream_status_of(hub, *s, env);
}

Result<StreamStatus, std::string> start_stream(const StreamHub& hub) {
  return start_stream(hub, Environment::from_process());
}

StreamStatus stop_stream(const StreamHub& hub, const Environment& env) {
  std::optional<StreamRun> run;
  {
    std::lock_guard launch(*hub.launch);  // a start under way is stopped once launched
    auto s = hub.state.lock();
    s->running = false;
    run = std::move(s->current_run);
    s->current_run.reset();
  }
  StopOutcome outcome = stop_ffmpeg(std::move(run));
  {
    auto s = hub.state.lock();
    if (s->current_run) return stream_status_of(hub, *s, env);  // a new broadcast started meanwhile
    // A run that ended by itself (its encoder died) keeps how it ended until the next start: a
    // stop with nothing left to end takes neither its error nor its log away.
    if (outcome.ended_run) keep_outcome(*s, outcome);
  }
  return stream_status(hub, env);
}

StreamStatus stop_stream(const StreamHub& hub) { return stop_stream(hub, Environment::from_process()); }

}  // namespace zx::video
