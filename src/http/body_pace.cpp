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
    : idle_(std::max(idle, std::chrono::milliseconds(0))),
      window_(std::max(window, std::chrono::milliseconds(0))),
      least_(least),
      paid_until_(start + idle_),
      end_(end) {}

BodyPace::TimePoint BodyPace::deadline() const { return std::min(paid_until_, end_); }

bool BodyPace::arrived(std::uint64_t n, TimePoint now) {
  if (now > deadline()) return false;
  if (n == 0) return true;
  // What the bytes buy, counted without overflow, is never more than one idle bound: the credit
  // is kept at most that far ahead of the last byte.
  using Ticks = std::chrono::steady_clock::duration;
  const auto bought =
      least_ == 0 ? idle_
                  : Ticks(static_cast<Ticks::rep>(std::min<unsigned __int128>(
                        static_cast<unsigned __int128>(n) * static_cast<std::uint64_t>(window_.count()) / least_,
                        static_cast<std::uint64_t>(idle_.count()))));
  paid_until_ = std::min(paid_until_ + bought, now + idle_);
  return true;
}

}  // namespace zx::http
