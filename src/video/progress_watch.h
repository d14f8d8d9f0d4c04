#pragma once
// Whether a child makes progress: a count that it moves (pictures taken, bytes written) looked at
// now and then. A child that runs but has moved nothing for a few seconds (frozen, hung, blocked)
// is reported like one that ended, with a sentence that says what stands still and since when.
//
//   ProgressJudge judge(kStandStillAfter, kFirstProgressWithin, started);
//   if (auto since = judge.standing_since(bytes_written, Clock::now())) ... since_text(*since, now)
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zx::video {

// How long a running child may move nothing before it counts as standing still, and how long it
// may take to move anything at all after its start (ffmpeg opening its input and output).
inline constexpr std::chrono::milliseconds kStandStillAfter{4000};
inline constexpr std::chrono::milliseconds kFirstProgressWithin{15000};

class ProgressJudge {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressJudge(std::chrono::milliseconds limit, std::chrono::milliseconds first_limit, Clock::time_point started)
      : limit_(limit), first_limit_(first_limit), moved_at_(started) {}
  // One look at the count at `now`: since when it has stood still, when it stands still now
  // (from its last move, or from the start when it never moved); none while it moves.
  std::optional<Clock::time_point> standing_since(std::uint64_t count, Clock::time_point now);
  // Whether it has moved since the start.
  bool moved() const { return moved_; }

 private:
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds first_limit_;
  Clock::time_point moved_at_;
  std::optional<std::uint64_t> last_;
  bool moved_ = false;
};

// When and how long ago, for a sentence: "sedan 17:02:13 (12 s)", the time of day on this
// computer's clock.
std::string since_text(ProgressJudge::Clock::time_point since, ProgressJudge::Clock::time_point now);

}  // namespace zx::video
