#pragma once
// Timers for long-lived replies (the keep-alive comments of the caption streams): one program
// thread "live-ping" runs them all; tests give their own timers and move time by hand.
//
//   auto id = timers->schedule(timers->now() + 15s, [weak] { … });   // runs once, on the timer thread
//   timers->cancel(id);                                               // unless cancelled first
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace zx::captions {

class StreamTimers {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~StreamTimers() = default;
  virtual Clock::time_point now() = 0;
  // Calls `fire` once, at or after `at`, with no lock of the timers held. Ids start at 1.
  virtual std::uint64_t schedule(Clock::time_point at, std::function<void()> fire) = 0;
  // After cancel returns, `fire` of that id has either run or never will (it may be running).
  virtual void cancel(std::uint64_t id) = 0;
};

// The program's timers on the steady clock, started on first use and never stopped.
std::shared_ptr<StreamTimers> system_stream_timers();

// Timers that fire only when a test moves their time with advance().
class ManualStreamTimers final : public StreamTimers {
 public:
  ManualStreamTimers();
  ~ManualStreamTimers() override;
  Clock::time_point now() override;
  std::uint64_t schedule(Clock::time_point at, std::function<void()> fire) override;
  void cancel(std::uint64_t id) override;
  // Moves the time forward and runs every timer that is due, in time order, on this thread.
  void advance(Clock::duration by);
  std::size_t pending() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zx::captions
