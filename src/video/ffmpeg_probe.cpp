#include "video/ffmpeg_probe.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "core/child_process.h"

namespace zx::video {

using Clock = std::chrono::steady_clock;

namespace {

// What /proc tells of a child's work: the processor time it has used (in clock ticks) and whether
// it is working now (running or waiting to run, or waiting for the disk).
struct ChildWork {
  unsigned long long ticks = 0;
  bool working = false;
};

std::optional<ChildWork> child_work(int pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return std::nullopt;
  char text[1024];
  const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[got] = '\0';
  // The name in parentheses may hold anything; the fields after its last ')' are plain.
  const char* after = std::strrchr(text, ')');
  if (after == nullptr) return std::nullopt;
  char state = '?';
  unsigned long long user = 0;
  unsigned long long system = 0;
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
  if (std::sscanf(after + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &user, &system) != 3) {
    return std::nullopt;
  }
  return ChildWork{user + system, state == 'R' || state == 'D'};
}

}  // namespace

ProbeStage probe_stage(Clock::duration waited, Clock::duration silent, const FfmpegProbeBounds& bounds) {
  if (silent >= bounds.dead_after) return ProbeStage::Dead;
  if (waited >= bounds.slow_after) return ProbeStage::Slow;
  return ProbeStage::Waiting;
}

ProbeAnswer ask_ffmpeg(const std::string& program, const std::vector<std::string>& args,
                       const FfmpegProbeBounds& bounds, const std::function<void()>& on_slow) {
  ProbeAnswer answer;
  // The question is background work: on a shared processor it waits for the server and the
  // outputs, and while it waits for the processor it counts as working (child_work), not silent.
  auto child = ChildProcess::spawn(program, args, {.pipe_stdout = true, .background = true});
  if (!child) return answer;
  const auto started = Clock::now();
  auto moved = started;
  bool open = true;  // its output has not ended
  char buffer[16384];
  unsigned long long ticks = 0;  // the processor time it had used when last looked at
  for (;;) {
    // A program that works (on a busy machine, one that is slow to start) is alive however long
    // it is silent: its silence counts from when it was last seen working.
    if (const auto work = child_work(child->pid()); work && (work->working || work->ticks != ticks)) {
      ticks = work->ticks;
      moved = Clock::now();
    }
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
