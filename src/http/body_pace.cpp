#include "http/body_pace.h"

#include <algorithm>

namespace zx::http {

std::chrono::milliseconds fair_time(std::uint64_t bytes, std::uint64_t bytes_per_second,
                                    std::chrono::milliseconds margin) {
  using Rep = std::chrono::milliseconds::rep;
  // About 30 years: far beyond any transfer, and a steady clock's time point plus it (counted in
  // nanoseconds) cannot overflow.
  constexpr std::uint64_t kMost = 1'000'000'000'000;
  const std::uint64_t rate = std::max<std::uint64_t>(bytes_per_second, 1);
  // Whole seconds and the rest apart, so a large size cannot overflow the multiplication.
  const std::uint64_t whole = bytes / rate;
  const std::uint64_t rest_ms = (bytes % rate) * 1000 / rate + 1;
  if (whole > kMost / 1000) return std::chrono::milliseconds(static_cast<Rep>(kMost));
  const std::uint64_t transfer = whole * 1000 + rest_ms;
  const auto start = static_cast<std::uint64_t>(std::max<Rep>(margin.count(), 0));
  return std::chrono::milliseconds(static_cast<Rep>(std::min(kMost, transfer + start)));
}

BodyPace::BodyPace(std::chrono::milliseconds idle, std::chrono::milliseconds window, std::uint64_t least,
                   TimePoint start, TimePoint end)
    : idle_(idle), window_(window), least_(least), last_(start), window_end_(start + window), end_(end) {}

BodyPace::TimePoint BodyPace::deadline() const {
  // A window that has its share already leaves the next one to fall short by its end.
  const auto shortfall_shows = in_window_ >= least_ ? window_end_ + window_ : window_end_;
  return std::min({last_ + idle_, shortfall_shows, end_});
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
