#pragma once
// How slowly a request body may come. Each wait for the next piece is bounded by the idle
// time-out, and in every window of `window` at least `least` bytes must arrive (or the body end):
// a client that sends a byte a minute cannot hold a connection, an upload place or a thread for
// long, while a slow but moving upload goes on however long it takes.
#include <chrono>
#include <cstdint>

namespace zx::http {

class BodyPace {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  BodyPace(std::chrono::milliseconds idle, std::chrono::milliseconds window, std::uint64_t least, TimePoint start);

  // The last instant at which the next piece may arrive.
  TimePoint deadline() const;
  // `n` bytes arrived at `now`; false when the body has fallen behind the pace.
  bool arrived(std::uint64_t n, TimePoint now);

 private:
  std::chrono::milliseconds idle_;
  std::chrono::milliseconds window_;
  std::uint64_t least_;
  TimePoint last_;
  TimePoint window_end_;
  std::uint64_t in_window_ = 0;
};

}  // namespace zx::http
