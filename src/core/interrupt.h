#pragma once
// Cleaning up after a long write that the user interrupts: while an InterruptCleanup lives,
// SIGINT and SIGTERM run its cleanup (removing a half-written temporary file, say) on a thread of
// their own, then end the process with 128 + the signal's number, as the default action would.
//
//   InterruptCleanup guard([temp] { std::error_code ec; std::filesystem::remove(temp, ec); });
//   ... write for minutes ...
//
// Make it on the main thread before other threads start: the signals are blocked in the thread
// that makes it and in every thread started afterwards. One guard at a time.
#include <functional>

namespace zx {

class InterruptCleanup {
 public:
  explicit InterruptCleanup(std::function<void()> cleanup);
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;
};

}  // namespace zx
