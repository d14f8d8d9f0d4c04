/*
 * Turns successive looks at a count into the moment it last moved, and such a moment into text;
 * the count and move time kept from one look shape the next.
 */
#include "video/progress_watch.h"

#include <ctime>

namespace zx::video {

std::optional<ProgressJudge::Clock::time_point> ProgressJudge::standing_since(std::uint64_t count,
                                                                              Clock::time_point now) {
  // A count of 0 at the first look is where it starts; any other change is a move.
  if (last_ ? count != *last_ : count != 0) {
    // The look that notices a move dates it, so moves between looks are dated late.
    moved_at_ = now;
    moved_ = true;
  }
  last_ = count;
  if (now - moved_at_ < (moved_ ? limit_ : first_limit_)) return std::nullopt;
  return moved_at_;
}

std::string since_text(ProgressJudge::Clock::time_point since, ProgressJudge::Clock::time_point now) {
  const auto ago = std::chrono::duration_cast<std::chrono::seconds>(now - since);
  // Steady time has no time of day, so the age is taken off the system clock's present time.
  const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - (now - since));
  std::tm local{};
  char clock[16] = "?";
  if (::localtime_r(&at, &local)) std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  return std::string("sedan ") + clock + " (" + std::to_string(ago.count()) + " s)";
}

}  // namespace zx::video
