#pragma once
// How slowly a request body may come. A pause is judged from the last byte received: the next
// piece may come at most `idle` after it, before the first byte as between two pieces, wherever
// the pause falls. Over time the body keeps a pace of at least `least` bytes every `window`:
// each byte buys window/least of time, and what it has bought is kept for at most `idle` ahead,
// so a client that sends a byte a minute loses its connection, upload place and thread one idle
// bound after its last fair share, and a burst buys no longer trickle than a pause could take.
// And the whole body must be in by its end (the fair time for its size): a trickle just above the
// pace cannot hold an upload place for a day either.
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
  std::chrono::steady_clock::duration idle_;
  std::chrono::steady_clock::duration window_;
  std::uint64_t least_;
  TimePoint paid_until_;  // what the bytes so far have bought, at most `idle` past the last of them
  TimePoint end_;
};

}  // namespace zx::http
