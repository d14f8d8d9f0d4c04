#include "video/stream_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/unicode.h"
#include "core/utc_time.h"
#include "core/utf8.h"
#include "video/compositor.h"
#include "video/stream_commands.h"
#include "video/stream_config.h"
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

// A duplicate of `fd` for a thread that closes it itself.
int duplicate(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// Puts what a run's end found into the state: the log, the error, the pictures and the MP4,
// which is named only when it holds pictures.
void keep_outcome(StreamState& s, const StopOutcome& outcome) {
  if (!outcome.log.empty()) s.log = outcome.log;
  s.error = outcome.error;
  if (!outcome.ended_run) return;
  s.frames = outcome.frames;
  s.frames_dropped = outcome.frames_dropped;
  if (!outcome.mp4_holds_pictures) s.file.reset();
}

// The encoder's error output closed while its run was still the hub's: the encoder has died.
// The run is ended and the status shows it stopped with the log's tail.
void end_dead_run(const Shared<StreamState>& state, const StopToken& flag) {
  std::optional<StreamRun> run;
  {
    auto s = state.lock();
    if (!s->current_run || s->current_run->stop_flag != flag) return;  // stopped meanwhile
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

// The network outputs among the tee's outputs, by their place in its list (which ffmpeg numbers
// from 0), with the local copies that go on without them.
struct TeeOutputs {
  std::vector<std::string> names;  // "RTMP", "MP4", "HLS", "multicast"
  std::string local;               // "MP4 och HLS", "MP4", "HLS" or empty
};

TeeOutputs tee_outputs(const EncoderPlan& plan) {
  TeeOutputs outputs;
  if (plan.rtmp_url) outputs.names.emplace_back("RTMP");
  if (plan.mp4_path) outputs.names.emplace_back("MP4");
  if (plan.hls_playlist) outputs.names.emplace_back("HLS");
  if (plan.multicast) outputs.names.emplace_back("multicast");
  if (plan.mp4_path && plan.hls_playlist) {
    outputs.local = "MP4 och HLS";
  } else if (plan.mp4_path) {
    outputs.local = "MP4";
  } else if (plan.hls_playlist) {
    outputs.local = "HLS";
  }
  return outputs;
}

// What ffmpeg says when a stop's interrupt cuts a network output short: the stop itself.
constexpr std::string_view kInterruptedOutput = "Immediate exit requested";

// Why the stream server counts as stalled: the encoder's queue for it is full (nothing has gone
// out since), or the system shows its connection taking nothing.
struct StallSignals {
  bool queue_full = false;
  bool connection = false;
  bool dropped = false;  // the output is gone: it no longer stalls
};

// What the log reader and the connection watcher share about the network output.
struct StreamWatch {
  Shared<std::optional<std::string>> stream_error;
  Shared<std::optional<std::string>> stream_stall;
  Shared<std::string> last_error_line;
  Shared<StallSignals> signals;
  TeeOutputs outputs;
};

std::string stall_text(const TeeOutputs& outputs) {
  std::string text = "RTMP-strömmen står still: servern tar inte emot något";
  if (!outputs.local.empty()) text += "; " + outputs.local + " spelas in vidare";
  return text;
}

// Sets the signals by `change` and the run's stall text from them.
template <class F>
void update_stall(const StreamWatch& watch, F change) {
  auto signals = watch.signals.lock();
  change(*signals);
  const bool stalled = !signals->dropped && (signals->queue_full || signals->connection);
  watch.stream_stall.replace(stalled ? std::optional<std::string>(stall_text(watch.outputs)) : std::nullopt);
}

// One line of the encoder's log: a dropped network output is kept as the run's stream error
// (after any earlier one); the queue of the stream filling up or moving again sets or clears the
// stall; an error line is kept as the one that explains a failed end.
void note_stream_line(const StreamWatch& watch, const std::string& raw) {
  const LevelledLine line = split_log_level(raw);
  if (line.level == "error" || line.level == "fatal" || line.level == "panic") watch.last_error_line.replace(line.text);
  if (line.text.find("FIFO queue full") != std::string::npos) {
    update_stall(watch, [](StallSignals& s) { s.queue_full = true; });
  } else if (line.text.find("FIFO queue flushed") != std::string::npos) {
    update_stall(watch, [](StallSignals& s) { s.queue_full = false; });
  }
  const auto failure = tee_output_failure(line.text);
  if (!failure || failure->reason == kInterruptedOutput) return;
  const auto& outputs = watch.outputs;
  const std::string name = failure->output < outputs.names.size() ? outputs.names[failure->output] : "nätverks";
  if (name == "RTMP") update_stall(watch, [](StallSignals& s) { s.dropped = true; });
  std::string text = name + "-strömmen avbröts: " + failure->reason;
  if (!outputs.local.empty()) text += "; " + outputs.local + " spelas in vidare";
  auto kept = watch.stream_error.lock();
  *kept = *kept ? **kept + " · " + text : text;
}

// How often the stream's connection is looked at.
constexpr std::chrono::milliseconds kWatchInterval{250};

// Until the run stops: whether the encoder's connection to the stream server moves.
void watch_connection(const StreamWatch& watch, const StopToken& stop, pid_t encoder, std::uint16_t port) {
  while (!stop.stop_requested()) {
    const bool stalled = tcp_connection_stalled(encoder, port);
    if (stalled != watch.signals.lock()->connection) {
      update_stall(watch, [stalled](StallSignals& s) { s.connection = stalled; });
    }
    stop.sleep_for(kWatchInterval);
  }
}

}  // namespace

bool valid_stream_key(std::string_view key) {
  if (key.size() > 128) return false;
  for (std::size_t at = 0; at < key.size();) {
    const Utf8Step step = next_utf8(key, at);
    const char32_t c = step.scalar;
    if (c == '/' || c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || is_white_space(c)) return false;
    at += step.length;
  }
  return true;
}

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

LevelledLine split_log_level(std::string_view line) {
  // The level's mark stands first or right after the context's "[name @ 0x...] "; the earliest
  // such mark is the line's.
  std::optional<std::size_t> best;
  std::string_view best_level;
  for (const std::string_view level : {"quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug", "trace"}) {
    const std::string mark = "[" + std::string(level) + "] ";
    std::size_t at = line.find(mark);
    while (at != std::string_view::npos && at != 0 && !(at >= 2 && line.substr(at - 2, 2) == "] ")) {
      at = line.find(mark, at + 1);
    }
    if (at != std::string_view::npos && (!best || at < *best)) {
      best = at;
      best_level = level;
    }
  }
  if (!best) return {"", std::string(line)};
  const std::size_t length = best_level.size() + 3;
  return {std::string(best_level), std::string(line.substr(0, *best)) + std::string(line.substr(*best + length))};
}

bool kept_log_level(std::string_view level) {
  return level.empty() || level == "warning" || level == "error" || level == "fatal" || level == "panic";
}

std::optional<TeeOutputFailure> tee_output_failure(std::string_view line) {
  constexpr std::string_view kStart = "Slave muxer #";
  const std::size_t at = line.find(kStart);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kStart.size());
  std::size_t output = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 6 && rest[digits] >= '0' && rest[digits] <= '9') {
    output = output * 10 + static_cast<std::size_t>(rest[digits] - '0');
    ++digits;
  }
  rest.remove_prefix(digits);
  constexpr std::string_view kFailed = " failed: ";
  if (digits == 0 || !rest.starts_with(kFailed)) return std::nullopt;
  rest.remove_prefix(kFailed.size());
  const std::size_t going_on = rest.rfind(", continuing with");
  if (going_on == std::string_view::npos) return std::nullopt;  // not dropped: the encoder ends
  return TeeOutputFailure{output, std::string(trim_white_space(rest.substr(0, going_on)))};
}

Worker spawn_stderr_reader(Shared<std::string> log_buffer, std::optional<std::string> key,
                              std::optional<std::string> target, int fd, std::function<void()> closed,
                              std::size_t keep, std::function<void(const std::string&)> line_seen,
                              bool from_line_start, bool levelled) {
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
      if (line_seen) line_seen(mask_stream_secrets(decode_utf8_lossy(line), key, target));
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
    const std::string text = mask_stream_secrets(decode_utf8_lossy(bytes), key, target);
    log_buffer.replace(from_line_start ? log_tail(text, keep) : last_characters(text, keep));
    if (closed) closed();
  });
}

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
    const auto seconds = std::max<std::int64_t>(0, read_unix_seconds());
    mp4_path = folder / ("live-" + format_utc_date() + "-" + std::to_string(seconds) + ".mp4");
  }

  std::string encoder = "libx264";
  if (auto normalized = normalize_encoder_name(s->encoder)) {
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

  // What this machine cannot give is left out with a note, so the broadcast never starts an
  // encoder that dies at once.
  std::vector<std::string> notes;
  if (plan.audio_device && !options.check_sound_device(options.program, *plan.audio_device)) {
    notes.push_back("ljudkällan «" + *plan.audio_device + "» går inte att öppna: sändningen går utan ljud");
    plan.audio_device.reset();
  }
  if (plan.sdi_device && !options.has_decklink(options.program)) {
    const std::string note = "SDI-utgången «" + *plan.sdi_device + "» går inte: ffmpeg här saknar DeckLink";
    if (!plan.rtmp_url && !plan.mp4_path && !plan.hls_playlist && !plan.multicast) return fail(note);
    notes.push_back(note);
    plan.sdi_device.reset();
  }

  for (const auto& slot : s->cameras) {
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
  const StopToken stop = run.stop_flag;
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
      run.ingest_threads.push_back(Worker::start(
          "stream-ingest", stop, [fd, queues = hub.queues, index = camera_queue_index(slot.id)](const StopToken& stop) {
            ingest_loop(fd, queues, index, stop);
          }));
    }
    decoder->close_stdout();  // the ingest thread holds its own copy
    run.decoders.push_back(std::move(*decoder));
  }

  auto encoder_child = ChildProcess::spawn(options.program, build_encoder_args(plan),
                                           {.pipe_stdin = true, .pipe_stderr = true});
  if (!encoder_child) {
    stop.request_stop();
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
  inputs.pictures = run.pictures;
  run.compositor_thread =
      Worker::start("compositor", stop, [inputs = std::move(inputs)](const StopToken&) mutable { Compositor(std::move(inputs)).run(); });

  StreamWatch watch{run.stream_error, run.stream_stall, run.last_error_line, {}, tee_outputs(plan)};
  const int stderr_fd = duplicate(encoder_child->stderr_fd());
  encoder_child->close_stderr();
  if (stderr_fd >= 0) {
    run.stderr_thread = spawn_stderr_reader(
        run.log_buffer, key, target, stderr_fd, [state = hub.state, stop] { end_dead_run(state, stop); },
        kStreamLogChars, [watch](const std::string& line) { note_stream_line(watch, line); }, true, true);
  }
  if (target) {
    if (const auto port = rtmp_port(*target)) {
      run.watch_thread = Worker::start("stream-watch", stop, [watch, pid = encoder_child->pid(), port = *port](const StopToken& stop) {
        watch_connection(watch, stop, pid, port);
      });
    }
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
  s->start_note.clear();
  for (const auto& note : notes) s->start_note += (s->start_note.empty() ? "" : " · ") + note;
  s->frames = s->frames_dropped = 0;
  run.mp4_path = mp4_path;
  run.started = Clock::now();
  s->current_run = std::move(run);
  return stream_status_of(hub, *s, env);
}

Result<StreamStatus, std::string> start_stream(const StreamHub& hub) {
  return start_stream(hub, Environment::from_process());
}

StreamStatus stop_stream(const StreamHub& hub, const Environment& env) {
  std::optional<StreamRun> run;
  {
    auto s = hub.state.lock();
    s->running = false;
    run = std::move(s->current_run);
    s->current_run.reset();
  }
  StopOutcome outcome = stop_ffmpeg(std::move(run));
  {
    auto s = hub.state.lock();
    if (s->current_run) return stream_status_of(hub, *s, env);  // a new broadcast started meanwhile
    keep_outcome(*s, outcome);
  }
  return stream_status(hub, env);
}

StreamStatus stop_stream(const StreamHub& hub) { return stop_stream(hub, Environment::from_process()); }

}  // namespace zx::video
