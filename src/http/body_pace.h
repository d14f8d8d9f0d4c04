#pragma once
// How slowly a request body may come. Each wait for the next piece is bounded by the idle
// time-out, and in every window of `window` at least `least` bytes must arrive (or the body end):
// a client that sends a byte a minute cannot hold a connection, an upload place or a thread for
// long. And the whole body must be in by its end (the fair time for its size): a trickle just
// above the pace cannot hold an upload place for a day either.
#include <chrono>
#include <cstdint>

namespace zx::http {

// The time a transfer of `bytes` may take at least `bytes_per_second` after a start of `margin`:
// the bound of a body or a download of that size. Saturates instead of overflowing.
std::chrono::milliseconds fair_time(std::uint64_t bytes, std::uint64_t bytes_per_second,
                                    std::chrono::milliseconds margin);

class BodyPace {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  BodyPace(std::chrono::milliseconds idle, std::chrono::milliseconds window, std::uint64_t least, TimePoint start,
           TimePoint end = TimePoint::max());

  // The last instant at which the next piece may arrive.
  TimePoint deadline() const;
  // `n` bytes arrived at `now`; false when the body has fallen behind the pace or its end passed.
  bool arrived(std::uint64_t n, TimePoint now);

 private:
  std::chrono::milliseconds idle_;
  std::chrono::milliseconds window_;
  std::uint64_t least_;
  TimePoint last_;
  TimePoint window_end_;
  TimePoint end_;
  std::uint64_t in_window_ = 0;
};

}  // namespace zx::http
