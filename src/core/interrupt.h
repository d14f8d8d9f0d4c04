#pragma once
// Cleaning up after a long write that the user interrupts: while an InterruptCleanup lives, the
// ending signals (kEndingSignals: SIGHUP, SIGINT, SIGTERM) run its cleanup (removing a
// half-written temporary file, say) on a thread of their own, then end the process through
// end_process with 128 + the signal's number, the code the default action would give.
//
//   InterruptCleanup guard([temp] { std::error_code ec; std::filesystem::remove(temp, ec); });
//   ... write for minutes ...
//
// Make it on the main thread before other threads start: the signals are blocked in the thread
// that makes it and in every thread started afterwards. One guard at a time.
#include <array>
#include <csignal>
#include <functional>

namespace zx {

// The signals that end the program the one graceful way: a closed terminal window (SIGHUP),
// Ctrl-C (SIGINT) and a service manager's stop (SIGTERM).
inline constexpr std::array<int, 3> kEndingSignals = {SIGHUP, SIGINT, SIGTERM};

class InterruptCleanup {
 public:
  explicit InterruptCleanup(std::function<void()> cleanup);
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;
};

}  // namespace zx
