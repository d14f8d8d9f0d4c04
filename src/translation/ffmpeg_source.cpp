/*
 * Runs ffmpeg as a child process and turns the raw bytes on its standard output into fixed-size
 * audio frames, one for each pull by the caller. The input helpers build the argument list;
 * Impl::next_frame starts the child on the first call, then polls both pipes until a frame is
 * complete. Sound bytes collect in a pending buffer, while the tail of the error output is kept
 * for a failure message. When the output closes, leftover bytes go out as a last frame and
 * finish() turns the exit status into a normal end or an error.
 */
#include "translation/ffmpeg_source.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "core/ascii.h"
#include "core/child_process.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::translation {
namespace {

constexpr std::size_t kFrameBytes = kFrameSamples * 2;
constexpr std::size_t kKeptErrorBytes = 4096;  // of ffmpeg's standard error, the newest
constexpr std::size_t kShownErrorBytes = 400;   // of its last lines, in the error text
constexpr std::size_t kMaxDeviceName = 128;
constexpr std::chrono::seconds kExitWait{30};

bool is_device_char(char c) {
  return is_ascii_alnum(c) || std::string_view("_-:,.=@").find(c) != std::string_view::npos;
}

AudioFrame frame_from_bytes(std::string_view bytes) {
  AudioFrame frame;
  // Stops at the shorter of the input and one frame; samples past a short input keep the value
  // AudioFrame starts with. Bytes are little-endian pairs: 0x34 0xFF gives 0xFF34, which is -204.
  // An odd last byte becomes the low half of its sample.
  for (std::size_t i = 0; i < bytes.size() && i / 2 < kFrameSamples; i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[i]);
    const auto hi = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
    frame.samples[i / 2] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  return frame;
}

// The last lines ffmpeg wrote, where its error is (not its banner), at most kShownErrorBytes.
std::string error_tail(std::string_view kept, int status) {
  // The views below point into this copy. Decoding is lossy since the kept bytes may begin in the
  // middle of a character.
  const std::string text = decode_utf8_lossy(kept);
  std::string_view rest = text;
  std::vector<std::string_view> all;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    std::string_view line = trim_white_space(rest.substr(0, end));
    if (!line.empty()) all.push_back(line);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  std::deque<std::string_view> lines;
  std::size_t total = 0;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    // The newest line is taken whatever its length, older ones only while the total, with 2 bytes
    // each for "; ", stays within the limit. Three lines of 150 bytes add up to 152, 304, then
    // 456, so two are shown.
    if (!lines.empty() && total + it->size() + 2 > kShownErrorBytes) break;
    lines.push_front(*it);
    total += it->size() + 2;
  }
  std::string out;
  for (std::string_view line : lines) {
    if (!out.empty()) out += "; ";
    out += line;
  }
  if (out.size() > kShownErrorBytes) {  // one very long line: its end
    // Moves on past UTF-8 continuation bytes (10xxxxxx) so that the text does not begin inside a
    // character.
    std::size_t cut = out.size() - kShownErrorBytes;
    while (cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) ++cut;
    out.erase(0, cut);
  }
  if (!out.empty()) return out;
  if (status > 128) return "stoppades av signal " + std::to_string(status - 128);
  return "avslutades med kod " + std::to_string(status);
}

}  // namespace

Result<FfmpegInput, AudioError> alsa_device_input(std::string_view device) {
  // Emptiness is tested first because front() needs at least one character.
  const bool safe = !device.empty() && device.size() <= kMaxDeviceName && device.front() != '-' &&
                    std::all_of(device.begin(), device.end(), is_device_char);
  if (!safe) {
    return fail(AudioError{AudioError::Kind::Device, "ogiltigt enhetsnamn «" + decode_utf8_lossy(device) + "»"});
  }
  return FfmpegInput{{"-f", "alsa", "-i", std::string(device)}};
}

FfmpegInput file_input(const std::filesystem::path& file) { return FfmpegInput{{"-i", "file:" + file.string()}}; }

std::vector<std::string> build_capture_args(const FfmpegInput& input) {
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-loglevel", "error"};
  // ffmpeg applies options to the next file named, so the output format must come after the
  // input's -i.
  args.insert(args.end(), input.args.begin(), input.args.end());
  args.insert(args.end(), {"-ac", "1", "-ar", "16000", "-f", "s16le", "pipe:1"});
  return args;
}

struct FfmpegFrameSource::Impl {
  FfmpegInput input;
  std::chrono::milliseconds no_data_after;
  std::optional<ChildProcess> child;
  std::string pending;  // output bytes not yet cut into a frame
  std::string kept_error;
  bool output_ended = false;
  bool finished = false;

  void read_error_output() {
    char buffer[4096];
    const ssize_t n = ::read(child->stderr_fd(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      child->close_stderr();
      return;
    }
    kept_error.append(buffer, static_cast<std::size_t>(n));
    // With 4000 bytes held and 200 new ones, the oldest 104 go.
    if (kept_error.size() > kKeptErrorBytes) kept_error.erase(0, kept_error.size() - kKeptErrorBytes);
  }

  // After the end of the output: the rest of the error output, then the exit status. ffmpeg
  // ends right after its output; one that has not within kExitWait is stopped.
  Result<std::optional<AudioFrame>, AudioError> finish() {
    // One deadline covers both draining the error pipe and waiting for the exit.
    const auto give_up = std::chrono::steady_clock::now() + kExitWait;
    while (child->stderr_fd() >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{child->stderr_fd(), POLLIN, 0};
      const int r = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      read_error_output();
    }
    if (!child->try_wait()) {
      // The output is closed; a process that does not end by itself now is stopped.
      const auto until = give_up;
      while (!child->try_wait() && std::chrono::steady_clock::now() < until) ::usleep(10000);
      child->kill();
    }
    const int status = child->wait();
    // Set before either return: a failure is reported once, and later calls get the plain end of
    // the input.
    finished = true;
    if (status == 0) return std::optional<AudioFrame>{};
    return fail(AudioError{AudioError::Kind::Ffmpeg, error_tail(kept_error, status)});
  }

  Result<std::optional<AudioFrame>, AudioError> next_frame() {
    if (finished) return std::optional<AudioFrame>{};
    if (!child) {
      auto started = ChildProcess::spawn("ffmpeg", build_capture_args(input), {.pipe_stdout = true, .pipe_stderr = true});
      if (!started) {
        finished = true;
        return fail(AudioError{AudioError::Kind::Ffmpeg, "kunde inte starta ffmpeg: " + display_text(started.error())});
      }
      child.emplace(std::move(*started));
    }
    // Each call starts a new wait and each chunk of sound restarts it; error output does not.
    auto deadline = std::chrono::steady_clock::now() + no_data_after;
    for (;;) {
      // Buffered frames are served before polling: a full read of 16384 bytes holds 25 frames of
      // 640 and leaves 384 bytes for the next.
      if (pending.size() >= kFrameBytes) {
        AudioFrame frame = frame_from_bytes(std::string_view(pending).substr(0, kFrameBytes));
        pending.erase(0, kFrameBytes);
        return frame;
      }
      if (output_ended) {
        if (!pending.empty()) {  // the last frame, padded with silence
          AudioFrame frame = frame_from_bytes(pending);
          pending.clear();
          return frame;
        }
        return finish();
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        // Rounds up to whole seconds: 300 ms gives (300 + 999) / 1000 = 1. finished stays false,
        // so a later call waits anew.
        const auto seconds = static_cast<std::uint64_t>((no_data_after.count() + 999) / 1000);
        return fail(AudioError{AudioError::Kind::NoData, {}, seconds});
      }
      pollfd fds[2] = {{child->stdout_fd(), POLLIN, 0}, {child->stderr_fd(), POLLIN, 0}};
      const int count = child->stderr_fd() >= 0 ? 2 : 1;
      // The cast drops fractions of a millisecond; the added 1 keeps poll from getting 0 and
      // spinning just before the deadline.
      const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      const int r = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(wait_ms));
      if (r < 0) {
        if (errno == EINTR) continue;
        finished = true;
        return fail(AudioError{AudioError::Kind::Read, display_text(last_io_error())});
      }
      // Drained while sound still flows, since ffmpeg would block on a full error pipe.
      if (count == 2 && fds[1].revents != 0) read_error_output();
      if (fds[0].revents == 0) continue;
      char buffer[16384];
      const ssize_t n = ::read(child->stdout_fd(), buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        finished = true;
        return fail(AudioError{AudioError::Kind::Read, display_text(last_io_error())});
      }
      if (n == 0) {
        output_ended = true;
        child->close_stdout();
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      deadline = std::chrono::steady_clock::now() + no_data_after;
    }
  }
};

FfmpegFrameSource::FfmpegFrameSource(FfmpegInput input, std::chrono::milliseconds no_data_after)
    : impl_(std::make_unique<Impl>()) {
  impl_->input = std::move(input);
  impl_->no_data_after = no_data_after;
}

// Defined here because unique_ptr needs the complete Impl to delete it.
FfmpegFrameSource::~FfmpegFrameSource() = default;

Result<std::optional<AudioFrame>, AudioError> FfmpegFrameSource::next_frame() { return impl_->next_frame(); }

}  // namespace zx::translation
