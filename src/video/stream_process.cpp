/*
 * Ends a broadcast run and settles what it leaves behind, and asks short-lived ffmpeg children
 * what they can do. A run's end goes in a fixed order: writers stop first, then the encoder, then
 * the decoders, and each thread is awaited before what it filled is read. The ended children's
 * exit statuses and logs then go through the text helpers to become one Swedish sentence for the
 * operator. MP4 files are judged by whether they show a picture, both when a run ends and when
 * leftovers of an earlier process are swept from a folder.
 */
#include "video/stream_process.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/unicode.h"
#include "video/ffmpeg_log_lines.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How one encoder ended: its exit status, or none when it had to be killed (or could not be asked).
struct EncoderEnd {
  std::optional<int> status;
  bool interrupted = false;  // the stop asked it to finish
};

// An encoder found already ended is reported as not interrupted, so an exit status of 255 it
// reached by itself still counts as a failure. Without the interrupt, the closed picture pipe is
// the only thing that asks it to finish before the wait runs out.
EncoderEnd await_encoder(ChildProcess& encoder, bool interrupt, const StreamRunOptions& options) {
  if (auto code = encoder.try_wait()) return {code, false};  // it had ended on its own
  if (interrupt) encoder.interrupt();
  encoder.close_stdin();
  return {wait_or_kill(encoder, options.kill_after, options.poll), interrupt};
}

}  // namespace

StopOutcome end_run(std::optional<StreamRun> run, bool interrupt) {
  // The outcome keeps ended_run false, by which stop_stream knows to leave an earlier run's error
  // and log in place.
  if (!run) return {};
  // A stall in force when the stop comes is told after it, whatever the encoder's end logs.
  const bool stalled = run->outputs.stall.copy().has_value();
  // An encoder that took no picture when the stop came (frozen, hung): why it has to be killed.
  std::optional<std::string> standing;
  // Judged before the stop is requested: afterwards the compositor writes nothing more, and a
  // count that stands still would say nothing about the encoder.
  if (auto judge = run->encoder_progress.lock(); *judge) {
    const auto now = Clock::now();
    if (const auto since = (*judge)->standing_since(run->pictures->written.load(), now)) {
      standing = "ffmpeg hade inte tagit emot någon bild " + since_text(*since, now);
    }
  }
  run->stop_token.request_stop();
  // The compositor writes to the encoder's input by its bare descriptor number, so it must have
  // ended before await_encoder closes that pipe.
  run->compositor_thread.wait();
  std::optional<EncoderEnd> end;
  if (run->encoder_child) end = await_encoder(*run->encoder_child, interrupt, run->options);
  // Only after the stop is requested: start_decoder checks the stop under the same mutex, so no
  // ingest thread can start a new child behind this kill.
  for (auto& decoder : run->decoders) stop_decoder(*decoder);
  for (const auto& thread : run->ingest_threads) thread.wait();
  // When the encoder died by itself, this code runs on that very thread; end_dead_run has then put
  // an empty Worker here, since a thread waiting for itself would never return.
  run->stderr_thread.wait();
  run->watch_thread.wait();
  run->local_watch_thread.wait();
  // Kept up until the encoder has ended, because its stream to the server passes through the relay
  // to the last byte.
  if (run->relay) run->relay->stop();
  // Comes after the ingest threads, which replace log_thread each time they restart a decoder.
  for (const auto& decoder : run->decoders) decoder->log_thread.wait();
  StopOutcome outcome;
  outcome.outputs_log = dropped_outputs_log(run->outputs);
  outcome.ended_run = true;
  // The log reader fills this buffer once, when the encoder's error output closes, so it is
  // complete only after stderr_thread was awaited.
  outcome.log = run->log_buffer.copy();
  outcome.frames = run->pictures->written.load();
  outcome.frames_dropped = run->pictures->dropped.load();
  // Needs an encoder that has ended, as the file may be cut shorter or removed here. Without an
  // MP4 the outcome's flag stays true.
  if (run->mp4_path) outcome.mp4_holds_pictures = keep_mp4_if_plays(*run->mp4_path);
  std::optional<std::string> failure;
  if (end) failure = encoder_end_failure(end->status, end->interrupted);
  const std::optional<std::string> outputs = ended_outputs_text(run->outputs, stalled);
  if (!failure && !outputs && !standing) return outcome;
  // What ended it and what happened to the outputs, then what was saved; ffmpeg's own lines stay
  // in the log.
  std::string text = "sändningen stoppades";
  if (failure) {
    // The log is only a tail, so the last error line is searched too. With exit status 1 and a
    // full disk the text becomes "sändningen stoppades: disken är full; ffmpeg avslutades med kod
    // 1", followed by the outputs and the file.
    const bool full = tells_of_full_disk(outcome.log) || tells_of_full_disk(run->outputs.last_error_line.copy());
    text += (full ? ": disken är full; " : ": ") + *failure;
  }
  if (outputs) text += "; " + *outputs;
  if (standing) text += "; den stod still före stoppet (" + *standing + ")";
  if (run->mp4_path) {
    text += outcome.mp4_holds_pictures ? "; «" + run->mp4_path->filename().string() + "» är sparad"
                                       : std::string("; MP4-filen fick ingen bild");
  }
  outcome.error = text;
  return outcome;
}

// A second call finds no child and leaves the recorded exit status as it was.
void stop_decoder(RunningDecoder& decoder) {
  std::lock_guard lock(decoder.mutex);
  if (!decoder.child) return;
  decoder.child->kill();
  decoder.ended = decoder.child->wait();
  decoder.child.reset();
}

// Unlike end_run, this gives the encoder no time to finish its files. The compositor still ends
// first, and each decoder is locked because its ingest thread may be reaping or restarting it.
StreamRun::~StreamRun() {
  stop_token.request_stop();
  compositor_thread.wait();
  if (encoder_child) encoder_child->kill();
  for (auto& decoder : decoders) {
    std::lock_guard lock(decoder->mutex);
    if (decoder->child) decoder->child->kill();
  }
  // The killed children close their pipes, so the threads reading them end.
  for (const auto& thread : ingest_threads) thread.wait();
  stderr_thread.wait();
  watch_thread.wait();
  local_watch_thread.wait();
  if (relay) (void)relay->stop(std::chrono::milliseconds(0));
  // The children themselves are reaped by their destructors.
}

bool sound_device_opens(const std::string& program, const std::string& device) {
  auto child = ChildProcess::spawn(program, {"-hide_banner", "-loglevel", "quiet", "-f", "alsa", "-i", device, "-t",
                                             "0.1", "-f", "null", "-"});
  if (!child) return false;
  // A child that had to be killed gives no status, which compares unequal to 0, so a device that
  // hangs for 5 s counts as one that does not open.
  return wait_or_kill(*child, std::chrono::seconds(5), std::chrono::milliseconds(20)) == 0;
}

bool ffmpeg_has_decklink(const std::string& program) {
  static std::mutex mutex;
  static std::map<std::string, bool> verdicts;
  // Held while ffmpeg runs, so a second caller waits for the first answer instead of starting
  // another child.
  std::lock_guard lock(mutex);
  if (const auto known = verdicts.find(program); known != verdicts.end()) return known->second;
  bool found = false;
  if (auto child = ChildProcess::spawn(program, {"-hide_banner", "-muxers"}, {.pipe_stdout = true})) {
    // Read to the end before the wait: a child blocked on a full pipe would never exit.
    const std::string listed = read_pipe_to_end(child->stdout_fd());
    child->close_stdout();
    child->wait();
    // The spaces on both sides make it match a whole name in the list, not a part of a longer one.
    found = listed.find(" decklink ") != std::string::npos;
  }
  verdicts.emplace(program, found);
  return found;
}

// A read error ends the reading like the pipe's end does, and the bytes so far are returned. The
// descriptor stays open for the caller to close.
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

std::optional<int> wait_or_kill(ChildProcess& child, std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  const auto began = Clock::now();
  for (;;) {
    // Looked at before the time, so a child that has ended gives its status even when the limit
    // has passed. With a limit of 3000 ms and a poll of 40 ms, the kill comes about 40 ms late at
    // most.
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
  const std::string kept = without_ffmpeg_progress(log);
  return kept.empty() ? std::string(fallback) : kept;
}

bool is_ffmpeg_progress_line(std::string_view line) {
  line = trim_white_space(line);
  if (line.starts_with("frame=") || line.starts_with("size=")) return true;
  // A "time=" alone is not enough, since an ordinary message may hold one; it needs a bitrate or a
  // size beside it.
  const bool time = line.find("time=") != std::string_view::npos;
  return line.find("speed=") != std::string_view::npos ||
         (time && (line.find("bitrate=") != std::string_view::npos || line.find("size=") != std::string_view::npos));
}

std::string without_ffmpeg_progress(std::string_view log) {
  std::string kept;
  while (!log.empty()) {
    // Either character ends a line, so "\r\n" gives an empty line that is skipped:
    // "a\r\nframe=1\rb" becomes "a\nb".
    const std::size_t end = log.find_first_of("\r\n");
    const std::string_view line = trim_white_space(log.substr(0, end));
    log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
    if (line.empty() || is_ffmpeg_progress_line(line)) continue;
    if (!kept.empty()) kept += '\n';
    kept += line;
  }
  return kept;
}

std::string ffmpeg_reason_line(std::string_view log) {
  // The banner, the stream descriptions (indented) and ffmpeg's closing words say nothing of why.
  constexpr std::string_view kNoReason[] = {"ffmpeg version", "Input #", "Output #", "Stream mapping:",
                                            "Press [q]", "Conversion failed!", "Exiting normally"};
  std::string reason;
  while (!log.empty()) {
    const std::size_t end = log.find_first_of("\r\n");
    const std::string_view raw = log.substr(0, end);
    log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
    const std::string_view line = trim_white_space(raw);
    // Indentation is tested on the raw line, as trimming has already taken it from the other.
    if (line.empty() || raw.starts_with(' ') || raw.starts_with('\t') || is_ffmpeg_progress_line(line)) continue;
    if (std::any_of(std::begin(kNoReason), std::end(kNoReason), [&](std::string_view no) { return line.starts_with(no); })) {
      continue;
    }
    // Overwritten by each later line that qualifies, so the last one stands.
    reason = line;
  }
  return reason;
}

std::string child_end_text(std::optional<int> status) {
  if (!status) return "dödades";
  // Statuses 129 to 192 stand for signals 1 to 64: 137 reads "signal 9, SIGKILL", while 255 reads
  // "kod 255". A signal without a known abbreviation is told by its number alone.
  if (*status > 128 && *status < 128 + 65) {
    const int signal = *status - 128;
    const char* name = ::sigabbrev_np(signal);
    return "signal " + std::to_string(signal) + (name ? std::string(", SIG") + name : std::string());
  }
  return "kod " + std::to_string(*status);
}

// Lines equal to the cause are left out of the rest, so it is not told twice. End "kod 1", log
// "a\nb" and cause "b" give "kod 1: b\na"; without a cause they give "kod 1: a\nb".
std::string encoder_failure_text(std::string_view end, std::string_view log, std::string_view cause) {
  cause = trim_white_space(cause);
  std::string rest;
  std::string_view lines = log;
  while (!lines.empty()) {
    const std::size_t line_end = lines.find('\n');
    const std::string_view line = trim_white_space(lines.substr(0, line_end));
    lines = line_end == std::string_view::npos ? std::string_view() : lines.substr(line_end + 1);
    if (line.empty() || line == cause) continue;
    if (!rest.empty()) rest += '\n';
    rest += line;
  }
  std::string text(end);
  if (!cause.empty()) text += ": " + std::string(cause);
  if (!rest.empty()) text += (cause.empty() ? ": " : "\n") + rest;
  return text;
}

std::optional<std::string> encoder_end_failure(std::optional<int> status, bool interrupted) {
  if (!status) return std::string("ffmpeg avslutades inte i tid och dödades");
  if (*status == 0) return std::nullopt;
  // ffmpeg ends with 255 when an interrupt made it finish its files; one that came before it
  // could catch it ends it at once by the signal itself. Both are the stop that was asked for.
  if (interrupted && (*status == 255 || *status == 128 + SIGINT)) return std::nullopt;
  // Must follow the interrupt's check, because 128 + SIGINT is 130 and lies in this range. Without
  // the interrupt, 130 reads "ffmpeg avslutades av signal 2 (SIGINT)".
  if (*status > 128 && *status < 128 + 65) {
    const int signal = *status - 128;
    const char* name = ::sigabbrev_np(signal);
    return "ffmpeg avslutades av signal " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
  }
  return "ffmpeg avslutades med kod " + std::to_string(*status);
}

bool keep_if_plays(const std::filesystem::path& file, bool plays) {
  if (plays) return true;
  std::error_code ignored;
  fs::remove(file, ignored);
  return false;
}

bool keep_mp4_if_plays(const std::filesystem::path& file) {
  // The whole fragments before a cut are the recording: the file is cut back to them. When nothing
  // whole with a picture comes before the cut, a file that shows pictures is left as it is.
  if (const auto whole = mp4_whole_fragments_end(file); whole && mp4_holds_pictures_within(file, *whole)) {
    std::error_code error;
    fs::resize_file(file, *whole, error);
  }
  // Judges the file as it now is on the disk, so a resize that failed is settled here too.
  return keep_if_plays(file, mp4_holds_pictures(file));
}

namespace {
// When this process began, on the clock of the files' times (taken as the program loads).
const fs::file_time_type kProcessBegan = fs::file_time_type::clock::now();
}  // namespace

bool is_output_mp4_name(std::string_view name, std::string_view prefix) {
  constexpr std::string_view suffix = ".mp4";
  // At least one character must stand between prefix and suffix: "live-.mp4" is refused. This also
  // keeps the length subtracted below from going under zero.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(middle.begin(), middle.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

bool is_broadcast_file_name(std::string_view name) { return is_output_mp4_name(name, "live-"); }

std::size_t remove_unplayable_mp4s(const fs::path& folder, const std::function<bool(std::string_view)>& named) {
  std::size_t removed = 0;
  std::error_code error;
  // A folder that cannot be opened ends the loop at once, with nothing removed.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!named(name)) continue;
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    const auto written = fs::last_write_time(it->path(), ignored);
    // A file whose time cannot be read is left alone, as is one written since the process began,
    // which a run may still be writing.
    if (ignored || written >= kProcessBegan) continue;
    // An older file that was cut short but still plays is cut back and kept, and is not counted.
    if (!keep_mp4_if_plays(it->path())) ++removed;
  }
  return removed;
}

StopOutcome stop_ffmpeg(std::optional<StreamRun> run) { return end_run(std::move(run), true); }

}  // namespace zx::video
