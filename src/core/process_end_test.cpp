#include "core/process_end.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "core/child_process.h"

namespace zx {
namespace {

// Another thread reads standard input and holds its lock while it waits (as the console does
// at a terminal): the end still comes, after the steps, with the code asked for.
TEST(ProcessEnd, EndsWhileAnotherThreadReadsStandardInput) {
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0 || ::dup2(fds[0], STDIN_FILENO) < 0) std::_Exit(90);
        std::thread([] { (void)std::fgetc(stdin); }).detach();  // nothing is ever written
        while (::ftrylockfile(stdin) == 0) {
          ::funlockfile(stdin);
          std::this_thread::yield();
        }
        at_process_end([] { std::fputs("steget körde\n", stderr); });
        ::alarm(60);  // a hang ends by SIGALRM, not with the code below
        end_process(3);
      },
      ::testing::ExitedWithCode(3), "steget körde");
}

// A child the steps did not stop is interrupted at the end, so it can finish its files.
TEST(ProcessEnd, RemainingChildrenAreInterruptedFirst) {
  const std::string marker = ::testing::TempDir() + "zx-process-end-" + std::to_string(::getpid());
  std::remove(marker.c_str());
  EXPECT_EXIT(
      {
        auto child = ChildProcess::spawn(
            "sh", {"-c", "trap 'echo avslutad > " + marker + "; exit 0' INT; echo klar; while :; do sleep 0.05; done"},
            {.pipe_stdout = true});
        char ready[5];
        if (!child || ::read(child->stdout_fd(), ready, sizeof ready) != 5) std::_Exit(90);
        end_process(4);
      },
      ::testing::ExitedWithCode(4), "");
  std::FILE* in = std::fopen(marker.c_str(), "r");
  ASSERT_NE(in, nullptr);
  char text[16] = {};
  EXPECT_NE(std::fgets(text, sizeof text, in), nullptr);
  std::fclose(in);
  std::remove(marker.c_str());
  EXPECT_STREQ(text, "avslutad\n");
}

}  // namespace
}  // namespace zx
