#pragma once
// How ffmpeg is asked whether it runs, and what the timing of its answer means. A probe has two
// bounds: past the short one it is slow ("ffmpeg svarar långsamt"), told as such and still waited
// for; only when it has then given nothing (no byte of output, no end) and done nothing (used no
// processor time, neither run nor waited for the disk) for the long one is it dead ("ffmpeg svarar
// inte") and killed: an ffmpeg that is only slow on a busy machine is never judged dead. A program
// that cannot start is missing at once.
//
//   auto answer = ask_ffmpeg(program, {"-version"}, bounds, [] { /* told as slow */ });
//   if (answer.end == ProbeEnd::Answered && answer.status == 0) ...
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx::video {

// How long a probe of ffmpeg may take before it counts as slow.
inline constexpr std::chrono::milliseconds kFfmpegProbeLimit{5000};
// How long a probe may then give nothing before it counts as dead and is killed.
inline constexpr std::chrono::milliseconds kFfmpegProbeSilence{60000};
// How often an ffmpeg that was missing or dead is asked again, in the background.
inline constexpr std::chrono::milliseconds kFfmpegProbeRenewal{10000};

// What the statuses show while the probe runs, once it is slow, and once it is dead.
inline constexpr std::string_view kFfmpegCheckingText = "kontrollerar ffmpeg …";
inline constexpr std::string_view kFfmpegSlowText = "ffmpeg svarar långsamt";
inline constexpr std::string_view kFfmpegHungText = "ffmpeg svarar inte";

struct FfmpegProbeBounds {
  std::chrono::milliseconds slow_after = kFfmpegProbeLimit;
  std::chrono::milliseconds dead_after = kFfmpegProbeSilence;  // of silence, from the last byte or work
};

// Where a probe that has not ended stands: `waited` since its start, `silent` since its last byte
// of output or the last moment it was seen at work (or its start). Slow from the short bound on,
// dead from the long bound of silence on.
enum class ProbeStage { Waiting, Slow, Dead };
ProbeStage probe_stage(std::chrono::steady_clock::duration waited, std::chrono::steady_clock::duration silent,
                       const FfmpegProbeBounds& bounds);

// How a probe ended: the program answered (ended by itself, its status and output kept), could
// not start, or was dead and killed.
enum class ProbeEnd { Answered, NotStarted, Dead };
struct ProbeAnswer {
  ProbeEnd end = ProbeEnd::NotStarted;
  int status = -1;
  std::string output;  // what it wrote to its standard output
  bool slow = false;   // it passed the short bound
};

// Runs `program` (found on PATH) with `args` and waits for it as the bounds say; `on_slow` runs
// once, on the caller's thread, when it passes the short bound.
ProbeAnswer ask_ffmpeg(const std::string& program, const std::vector<std::string>& args,
                       const FfmpegProbeBounds& bounds, const std::function<void()>& on_slow = {});

// What the last "ffmpeg -version" found: it ran and ended with 0; it could not run or failed; it
// is past the short bound and still waited for; it gave nothing within the long bound and was
// killed; nothing is known yet.
enum class FfmpegVerdict { Usable, Missing, Slow, Hung, Unknown };

// Runs `program -version` and judges it.
FfmpegVerdict ask_ffmpeg_version(const std::string& program, const FfmpegProbeBounds& bounds = {},
                                 const std::function<void()>& on_slow = {});

// What a status says of a verdict that lets nothing be known of ffmpeg yet or any more
// ("kontrollerar ffmpeg …", "ffmpeg svarar långsamt", "ffmpeg svarar inte"); none for a usable or
// missing one.
std::optional<std::string> ffmpeg_verdict_hint(FfmpegVerdict verdict);

}  // namespace zx::video
