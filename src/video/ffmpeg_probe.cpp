#include "video/ffmpeg_probe.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/child_process.h"

namespace zx::video {

using Clock = std::chrono::steady_clock;

ProbeStage probe_stage(Clock::duration waited, Clock::duration silent, const FfmpegProbeBounds& bounds) {
  if (silent >= bounds.dead_after) return ProbeStage::Dead;
  if (waited >= bounds.slow_after) return ProbeStage::Slow;
  return ProbeStage::Waiting;
}

ProbeAnswer ask_ffmpeg(const std::string& program, const std::vector<std::string>& args,
                       const FfmpegProbeBounds& bounds, const std::function<void()>& on_slow) {
  ProbeAnswer answer;
  auto child = ChildProcess::spawn(program, args, {.pipe_stdout = true});
  if (!child) return answer;
  const auto started = Clock::now();
  auto moved = started;
  bool open = true;  // its output has not ended
  char buffer[16384];
  for (;;) {
    if (!open) {
      if (const auto status = child->try_wait()) {
        answer.end = ProbeEnd::Answered;
        answer.status = *status;
        return answer;
      }
    }
    const auto now = Clock::now();
    const ProbeStage stage = probe_stage(now - started, now - moved, bounds);
    if (stage == ProbeStage::Dead) {
      child->kill();
      child->wait();
      answer.end = ProbeEnd::Dead;
      return answer;
    }
    if (stage == ProbeStage::Slow && !answer.slow) {
      answer.slow = true;
      if (on_slow) on_slow();
    }
    if (!open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pollfd ready{child->stdout_fd(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, 50);
    if (polled < 0 && errno != EINTR) {
      open = false;
    } else if (polled > 0) {
      const ssize_t n = ::read(child->stdout_fd(), buffer, sizeof buffer);
      if (n > 0) {
        answer.output.append(buffer, static_cast<std::size_t>(n));
        moved = Clock::now();
      } else if (n == 0 || errno != EINTR) {
        open = false;
        moved = Clock::now();
        child->close_stdout();
      }
    }
  }
}

FfmpegVerdict ask_ffmpeg_version(const std::string& program, const FfmpegProbeBounds& bounds,
                                 const std::function<void()>& on_slow) {
  const ProbeAnswer answer = ask_ffmpeg(program, {"-version"}, bounds, on_slow);
  switch (answer.end) {
    case ProbeEnd::NotStarted:
      return FfmpegVerdict::Missing;
    case ProbeEnd::Dead:
      return FfmpegVerdict::Hung;
    case ProbeEnd::Answered:
      break;
  }
  return answer.status == 0 ? FfmpegVerdict::Usable : FfmpegVerdict::Missing;
}

std::optional<std::string> ffmpeg_verdict_hint(FfmpegVerdict verdict) {
  switch (verdict) {
    case FfmpegVerdict::Unknown:
      return std::string(kFfmpegCheckingText);
    case FfmpegVerdict::Slow:
      return std::string(kFfmpegSlowText);
    case FfmpegVerdict::Hung:
      return std::string(kFfmpegHungText);
    case FfmpegVerdict::Usable:
    case FfmpegVerdict::Missing:
      break;
  }
  return std::nullopt;
}

}  // namespace zx::video
