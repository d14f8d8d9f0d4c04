#include "http/body_pace.h"

#include <algorithm>

namespace zx::http {

BodyPace::BodyPace(std::chrono::milliseconds idle, std::chrono::milliseconds window, std::uint64_t least,
                   TimePoint start)
    : idle_(idle), window_(window), least_(least), last_(start), window_end_(start + window) {}

BodyPace::TimePoint BodyPace::deadline() const {
  // A window that has its share already leaves the next one to fall short by its end.
  const auto shortfall_shows = in_window_ >= least_ ? window_end_ + window_ : window_end_;
  return std::min(last_ + idle_, shortfall_shows);
}

bool BodyPace::arrived(std::uint64_t n, TimePoint now) {
  if (now > deadline()) return false;
  // The windows are fixed: bytes beyond one window's share do not count for the next, so a burst
  // cannot buy a long trickle afterwards.
  while (now >= window_end_) {
    if (in_window_ < least_) return false;
    window_end_ += window_;
    in_window_ = 0;
  }
  in_window_ += n;
  if (n > 0) last_ = now;
  return true;
}

}  // namespace zx::http
