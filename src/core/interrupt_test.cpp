#include "core/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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
  for (const int signal_number : kEndingSignals) {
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

}  // namespace
}  // namespace zx
