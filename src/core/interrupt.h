#pragma once
// Cleaning up after a long write that the user interrupts: while an InterruptCleanup lives, the
// ending signals (ending_signals()) run its cleanup (removing a half-written temporary file, say)
// on a thread of their own, then end the process through end_process with 128 + the signal's
// number, the code the default action would give. The ignored signals (kIgnoredSignals) are
// ignored from then on.
//
//   InterruptCleanup guard([temp] { std::error_code ec; std::filesystem::remove(temp, ec); });
//   ... write for minutes ...
//
// Make it on the main thread before other threads start: the signals are blocked in the thread
// that makes it and in every thread started afterwards. One guard at a time.
#include <array>
#include <csignal>
#include <functional>
#include <vector>

namespace zx {

// Every signal whose default action ends the process and that the process may take, except those
// that report a fault of the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS: a program in that state must not go on finishing files) and the ignored ones below: a
// closed terminal window (SIGHUP), Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT), a service manager's stop
// (SIGTERM), the user signals, the timers (SIGALRM, SIGVTALRM, SIGPROF), the CPU limit (SIGXCPU),
// SIGPOLL, SIGSTKFLT, a power failure (SIGPWR) and every real-time signal. Each ends the program
// the one graceful way.
const std::vector<int>& ending_signals();

// Signals whose default action would end the process but which are ignored: a write to a closed
// pipe or socket (SIGPIPE) and a write past the file-size limit (SIGXFSZ) fail with their error
// instead (EPIPE, EFBIG), which the writer reports for what it wrote.
inline constexpr std::array<int, 2> kIgnoredSignals = {SIGPIPE, SIGXFSZ};

class InterruptCleanup {
 public:
  explicit InterruptCleanup(std::function<void()> cleanup);
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;
};

}  // namespace zx
