#include "core/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "core/testing/temp_data_dir.h"

namespace zx {
namespace {

namespace fs = std::filesystem;

// The child: makes the guard, signals itself and waits to be ended by the waiter.
int run_child(const fs::path& temp, int signal_number, bool drop_guard_first) {
  const pid_t child = ::fork();
  if (child == 0) {
    {
      InterruptCleanup guard([temp] {
        std::error_code ec;
        fs::remove(temp, ec);
      });
      if (!drop_guard_first) {
        ::kill(::getpid(), signal_number);
        for (;;) ::pause();
      }
    }
    ::kill(::getpid(), signal_number);
    for (;;) ::pause();
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InterruptCleanup, SignalsRunTheCleanupThenEndLikeTheDefault) {
  testing::TempDataDir dir;
  for (const int signal_number : ending_signals()) {
    SCOPED_TRACE(signal_number);
    const auto temp = dir.write(".paket.zinxz.tmp", "halvskrivet");
    EXPECT_EQ(run_child(temp, signal_number, false), 128 + signal_number);
    EXPECT_FALSE(fs::exists(temp));
  }
  // Once the guard is gone, the signal still ends the process but cleans nothing.
  const auto kept = dir.write("klar.zinxz", "färdig");
  EXPECT_EQ(run_child(kept, SIGTERM, true), 128 + SIGTERM);
  EXPECT_TRUE(fs::exists(kept));
}

// Every signal number the system has is accounted for: it ends the program the graceful way, is
// ignored, reports a fault of the program itself, cannot be taken, or does not end a process by
// default. A signal left out of the list would end the program at once, files unfinished.
TEST(InterruptCleanup, EverySignalThatWouldEndTheProgramIsListed) {
  const std::set<int> faults = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
  const std::set<int> uncatchable = {SIGKILL, SIGSTOP};
  const std::set<int> harmless = {SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH};
  const std::set<int> ending(ending_signals().begin(), ending_signals().end());
  const std::set<int> ignored(kIgnoredSignals.begin(), kIgnoredSignals.end());
  EXPECT_EQ(ending.size(), ending_signals().size());  // each once
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    SCOPED_TRACE(signal_number);
    if (signal_number > SIGSYS && signal_number < SIGRTMIN) continue;  // the C library's own
    const int kinds = static_cast<int>(ending.count(signal_number)) + static_cast<int>(ignored.count(signal_number)) +
                      static_cast<int>(faults.count(signal_number)) +
                      static_cast<int>(uncatchable.count(signal_number)) +
                      static_cast<int>(harmless.count(signal_number));
    EXPECT_EQ(kinds, 1);
  }
  for (const int named : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGRTMIN, SIGRTMAX}) {
    EXPECT_TRUE(ending.count(named)) << named;
  }
}

// The ignored signals leave the process running, its cleanup untouched; a write to a closed pipe
// fails with EPIPE instead.
TEST(InterruptCleanup, IgnoredSignalsLeaveTheProcessRunning) {
  testing::TempDataDir dir;
  const auto temp = dir.write(".halv.tmp", "halvskrivet");
  const pid_t child = ::fork();
  if (child == 0) {
    InterruptCleanup guard([temp] {
      std::error_code ec;
      fs::remove(temp, ec);
    });
    for (const int signal_number : kIgnoredSignals) ::kill(::getpid(), signal_number);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) ::_exit(2);
    ::close(pipe_ends[0]);
    const bool refused = ::write(pipe_ends[1], "x", 1) < 0 && errno == EPIPE;
    ::_exit(refused ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(temp));
}

}  // namespace
}  // namespace zx
