/*
 * Runs one broadcast as a group of child processes and threads: decoders feed the camera queues
 * through ingest threads, the compositor writes pictures to the encoder, and a reader gathers the
 * encoder's error output. `start_stream` builds the group under the state lock and stores it as
 * the current run. A stop, or the reader thread when the encoder dies, moves the run out of the
 * state and ends it through `end_run`; whichever comes first gets it. The shared stop flag ends
 * the threads and also identifies the run.
 */
#include "broadcast/video/stream_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "broadcast/video/compositor.h"
#include "broadcast/video/stream_commands.h"
#include "broadcast/video/stream_config.h"
#include "core/unicode.h"
#include "core/utc_time.h"
#include "core/utf8.h"

namespace zx::broadcast::video {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  // The search goes on after the inserted text; replacing `*` by `***` would otherwise keep
  // finding its own output.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// A duplicate of `fd` for a thread that closes it itself.
int duplicate(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// The waits of one encoder's end: its exit code, or none when it was killed or could not be asked.
std::optional<int> await_encoder(ChildProcess& encoder, bool interrupt, const StreamRunOptions& options) {
  if (auto code = encoder.try_wait()) return code;  // it had ended on its own
  if (interrupt) encoder.interrupt();
  encoder.close_stdin();
  const auto code = wait_or_kill(encoder, options.kill_after, options.poll);
  // After an interrupt an exit status, whatever it is, counts as 0; a kill still gives none, which
  // `end_run` reports as a failure.
  return code && interrupt ? std::optional<int>(0) : code;
}

StopOutcome end_run(std::optional<StreamRun> run, bool interrupt) {
  if (!run) return {};
  if (run->stop_flag) run->stop_flag->store(true);
  // The compositor writes to the encoder's input through a plain descriptor, so it must have
  // finished before that input is closed.
  run->compositor_thread.wait();
  std::optional<int> code;
  if (run->encoder_child) code = await_encoder(*run->encoder_child, interrupt, run->options);
  for (auto& decoder : run->decoders) {
    decoder.kill();
    decoder.wait();
  }
  for (const auto& thread : run->ingest_threads) thread.wait();
  // The log is stored only when this reader reaches the end of the pipe, so a copy taken earlier
  // would miss it.
  run->stderr_thread.wait();
  StopOutcome outcome;
  outcome.log = run->log_buffer.copy();
  // An empty `code` differs from 0 too, so a killed encoder is reported as an error.
  if (code != 0) outcome.error = ffmpeg_failure_text(outcome.log, "ffmpeg avslutades med fel");
  return outcome;
}

// The encoder's error output closed while its run was still the hub's: the encoder has died.
// The run is ended and the status shows it stopped with the log's tail.
void end_dead_run(const Shared<StreamState>& state, const StopFlag& flag) {
  std::optional<StreamRun> run;
  {
    auto s = state.lock();
    if (!s->current_run || s->current_run->stop_flag != flag) return;  // stopped meanwhile
    run = std::move(s->current_run);
    s->current_run.reset();  // "running" stays until the error is there to be shown with it
  }
  run->stderr_thread = RunThread{};  // this very thread, which has filled the log already
  StopOutcome outcome = end_run(std::move(run), false);
  auto s = state.lock();
  // Possible because the lock was free while the run ended: a stop may have cleared `running` and
  // let a start through, whose status must not be overwritten.
  if (s->current_run) return;  // a new broadcast started meanwhile
  s->running = false;
  if (!outcome.log.empty()) s->log = outcome.log;
  s->error = outcome.error;
}

}  // namespace

// Covers a run dropped without `end_run`. The encoder is killed, not interrupted, so its outputs
// get no proper ending.
StreamRun::~StreamRun() {
  if (stop_flag) stop_flag->store(true);
  compositor_thread.wait();
  if (encoder_child) encoder_child->kill();
  for (auto& decoder : decoders) decoder.kill();
  // The killed children close their pipes, so the threads reading them end.
  for (const auto& thread : ingest_threads) thread.wait();
  stderr_thread.wait();
  // The children themselves are reaped by their destructors.
}

std::string read_pipe_to_end(int fd) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return bytes;
    }
  }
}

// The status is asked before the time, so even a zero limit gives the child one look. With a limit
// of 1000 ms and a poll of 300 ms the looks come at about 0, 300, 600, 900 and 1200 ms, and the
// kill follows the last.
std::optional<int> wait_or_kill(ChildProcess& child, std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  const auto began = Clock::now();
  for (;;) {
    if (auto code = child.try_wait()) return code;
    if (Clock::now() - began > limit) {
      child.kill();
      child.wait();
      return std::nullopt;
    }
    std::this_thread::sleep_for(poll);
  }
}

std::string ffmpeg_failure_text(std::string_view log, std::string_view fallback) {
  const std::string_view trimmed = trim_white_space(log);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

bool valid_stream_key(std::string_view key) {
  if (key.size() > 128) return false;
  for (std::size_t at = 0; at < key.size();) {
    const Utf8Step step = next_utf8(key, at);
    const char32_t c = step.scalar;
    // A slash would add a path level to the target, which is the address, a slash and the key.
    if (c == '/' || c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || is_white_space(c)) return false;
    at += step.length;
  }
  return true;
}

std::string mask_stream_secrets(std::string_view text, const std::optional<std::string>& key,
                                const std::optional<std::string>& target) {
  std::string masked(text);
  if (!key || key->empty()) return masked;
  // The whole target goes first: once the key inside it had become `***`, the target would no
  // longer match and the address would stay readable.
  if (target) replace_all(masked, *target, "rtmp://***/***");
  replace_all(masked, *key, "***");
  return masked;
}

std::string last_characters(std::string_view text, std::size_t count) {
  const std::size_t total = count_scalars(text);
  if (total <= count) return std::string(text);
  // Counts in code points but cuts in bytes: for `åäö` and a count of 2, one code point is
  // skipped, which is 2 bytes.
  const std::size_t skip = first_scalars(text, total - count).size();
  return std::string(text.substr(skip));
}

RunThread spawn_stderr_reader(Shared<std::string> log_buffer, std::optional<std::string> key,
                              std::optional<std::string> target, int fd, std::function<void()> closed,
                              std::size_t keep) {
  return start_run_thread("stream-log", [=] {
    const std::string text = decode_utf8_lossy(read_pipe_to_end(fd));
    ::close(fd);
    // Masking comes before cutting, because a cut through the key would leave a tail that no
    // longer matches it. Storing comes before `closed`, because `end_dead_run` copies this log.
    log_buffer.replace(last_characters(mask_stream_secrets(text, key, target), keep));
    if (closed) closed();
  });
}

// Holds the state lock from the first check until the run is stored, so two starts cannot overlap.
// Settings are checked and folders made before the first child is spawned, so a failure there
// leaves no process to end.
Result<StreamStatus, std::string> start_stream(const StreamHub& hub, const Environment& env,
                                               const StreamRunOptions& options) {
  auto s = hub.state.lock();
  if (s->running) return stream_status_of(hub, *s, env);
  if (!s->ffmpeg) return fail(std::string("ffmpeg saknas"));

  const std::optional<std::string> key = read_stream_key(env);
  std::optional<std::string> target;
  if (key) {
    if (!valid_stream_key(*key)) return fail(std::string("ogiltig ZINTRA_STREAM_KEY"));
    target = read_stream_url(env) + "/" + *key;
  }
  if (!target && !s->backup && !s->hls && !s->sdi_output && !s->multicast) {
    return fail(std::string("sätt ZINTRA_STREAM_KEY, slå på lokal MP4 eller HLS, eller ange SDI/multicast"));
  }
  if (!s->data_dir) return fail(std::string("starta med --data så MP4-kopian får en mapp"));

  const fs::path folder = *s->data_dir / "sandning";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("kunde inte skapa sandning: " + error.message());
  const fs::path hls_folder = folder / "hls";
  fs::remove_all(hls_folder, error);  // old segments never survive a start
  if (s->hls) {
    error.clear();
    fs::create_directories(hls_folder, error);
    if (error) return fail("kunde inte skapa hls: " + error.message());
  }
  std::optional<fs::path> mp4_path;
  if (s->backup) {
    // A clock set before 1970 counts as 0. The seconds keep recordings apart, since the encoder's
    // `-y` overwrites a file of the same name.
    const auto seconds = std::max<std::int64_t>(0, read_unix_seconds());
    mp4_path = folder / ("live-" + format_utc_date() + "-" + std::to_string(seconds) + ".mp4");
  }

  std::string encoder = "libx264";
  if (auto normalized = normalize_encoder_name(s->encoder)) {
    // An encoder other than libx264 is used only when its name occurs in the text of `encoders`;
    // otherwise libx264 takes its place without an error.
    if (*normalized == "libx264" || s->encoders.find(*normalized) != std::string::npos) encoder = *normalized;
  }

  EncoderPlan plan;
  plan.encoder = encoder;
  if (const auto* device = std::get_if<Device>(&s->audio)) plan.audio_device = device->device;
  plan.rtmp_url = target;
  plan.mp4_path = mp4_path;
  if (s->hls) plan.hls_playlist = hls_folder / "stream.m3u8";
  plan.multicast = s->multicast;
  plan.sdi_device = s->sdi_output;
  plan.audio_delay_ms = s->audio_delay_ms;
  plan.width = s->width;
  plan.height = s->height;
  plan.fps = s->fps;

  for (const auto& slot : s->cameras) {
    // Ids 1 to 3 use queues 0 to 2. Pictures left from an earlier run are dropped before a new
    // decoder can add any.
    if (slot.id < 1 || slot.id > 3) continue;
    auto& queue = (*hub.queues)[slot.id - 1];
    {
      std::lock_guard lock(queue.mutex);
      queue.frames.clear();
    }
    queue.video_delay_ms.store(slot.video_delay_ms);
  }

  StreamRun run;
  run.options = options;
  const StopFlag stop = run.stop_flag;
  for (const auto& slot : s->cameras) {
    auto input = camera_input_args(slot, s->fps);
    if (!input) continue;
    auto decoder = ChildProcess::spawn(options.program, input->second, {.pipe_stdout = true});
    if (!decoder) {
      s->log = "kamera " + std::to_string(slot.id) + " startade inte: " + display_text(decoder.error());
      continue;
    }
    const int fd = duplicate(decoder->stdout_fd());
    if (fd >= 0) {
      run.ingest_threads.push_back(start_run_thread(
          "stream-ingest", [fd, queues = hub.queues, index = camera_queue_index(slot.id), stop] {
            ingest_loop(fd, queues, index, stop);
          }));
    }
    decoder->close_stdout();  // the ingest thread holds its own copy
    run.decoders.push_back(std::move(*decoder));
  }

  auto encoder_child = ChildProcess::spawn(options.program, build_encoder_args(plan),
                                           {.pipe_stdin = true, .pipe_stderr = true});
  if (!encoder_child) {
    // No run gets stored without an encoder, so the decoders are ended here. The flag tells the
    // ingest threads to finish, which the destructor of `run` waits for.
    stop->store(true);
    for (auto& decoder : run.decoders) {
      decoder.kill();
      decoder.wait();
    }
    return fail("kunde inte starta ffmpeg: " + display_text(encoder_child.error()));
  }
  prepare_picture_pipe(encoder_child->stdin_fd());

  CompositorInputs inputs;
  inputs.presenter = s->presenter;
  inputs.stop = stop;
  inputs.encoder_input = encoder_child->stdin_fd();
  inputs.cameras = s->cameras;
  inputs.queues = hub.queues;
  inputs.web_frames = hub.web_frames;
  inputs.preview = hub.preview;
  inputs.active_camera = hub.active_camera;
  inputs.fps = s->fps;
  run.compositor_thread =
      start_run_thread("compositor", [inputs = std::move(inputs)]() mutable { Compositor(std::move(inputs)).run(); });

  const int stderr_fd = duplicate(encoder_child->stderr_fd());
  encoder_child->close_stderr();
  if (stderr_fd >= 0) {
    // If the encoder dies at once, this callback waits for the state lock, which is held here
    // until the run is stored, so `end_dead_run` finds it.
    run.stderr_thread = spawn_stderr_reader(run.log_buffer, key, target, stderr_fd,
                                            [state = hub.state, stop] { end_dead_run(state, stop); });
  }
  run.encoder_child = std::move(*encoder_child);

  s->running = true;
  s->encoder_active = encoder;
  s->file = std::nullopt;
  if (mp4_path) {
    const std::string name = mp4_path->filename().string();
    if (is_valid_utf8(name)) s->file = name;
  }
  s->error = std::nullopt;
  s->log.clear();
  run.started = Clock::now();
  s->current_run = std::move(run);
  return stream_status_of(hub, *s, env);
}

Result<StreamStatus, std::string> start_stream(const StreamHub& hub) {
  return start_stream(hub, Environment::from_process());
}

StopOutcome stop_ffmpeg(std::optional<StreamRun> run) { return end_run(std::move(run), true); }

StreamStatus stop_stream(const StreamHub& hub, const Environment& env) {
  std::optional<StreamRun> run;
  {
    auto s = hub.state.lock();
    s->running = false;
    run = std::move(s->current_run);
    // A moved-from optional still counts as holding a value; without the reset the emptied run
    // would pass for a current one.
    s->current_run.reset();
  }
  // The lock must be free here: ending the run waits for the reader thread, whose `end_dead_run`
  // takes the same lock, so holding it could block both for ever.
  StopOutcome outcome = stop_ffmpeg(std::move(run));
  {
    auto s = hub.state.lock();
    if (!outcome.log.empty()) s->log = outcome.log;
    // Without a run the outcome is empty: the old log stays and the old error is cleared.
    s->error = outcome.error;
  }
  return stream_status(hub, env);
}

StreamStatus stop_stream(const StreamHub& hub) { return stop_stream(hub, Environment::from_process()); }

}  // namespace zx::broadcast::video
