#include "core/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace zx {
namespace {

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

TEST(ChildProcess, PipesAndExitStatus) {
  auto cat = ChildProcess::spawn("cat", {}, {.pipe_stdin = true, .pipe_stdout = true});
  ASSERT_TRUE(cat) << display_text(cat.error());
  const std::string text = "argument vector; no $(shell) `here`\n";
  ASSERT_EQ(::write(cat->stdin_fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  cat->close_stdin();
  EXPECT_EQ(read_all(cat->stdout_fd()), text);
  EXPECT_EQ(cat->wait(), 0);
  EXPECT_EQ(cat->try_wait(), 0);

  auto printf_child = ChildProcess::spawn("printf", {"%s|", "a b", "$HOME", ";x"}, {.pipe_stdout = true});
  ASSERT_TRUE(printf_child);
  EXPECT_EQ(read_all(printf_child->stdout_fd()), "a b|$HOME|;x|");
  EXPECT_EQ(printf_child->wait(), 0);

  auto failing = ChildProcess::spawn("false", {});
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->wait(), 1);
}

// A background child runs below the program's priority (as far down as the system goes); any
// other child at the program's own.
TEST(ChildProcess, ABackgroundChildYieldsToTheProgram) {
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "foreground");
    auto child = ChildProcess::spawn("nice", {}, {.pipe_stdout = true, .background = background});
    ASSERT_TRUE(child) << display_text(child.error());
    const int expected = background ? std::min(own + kBackgroundNice, 19) : own;
    EXPECT_EQ(read_all(child->stdout_fd()), std::to_string(expected) + "\n");
    EXPECT_EQ(child->wait(), 0);
  }
}

TEST(ChildProcess, MissingProgram) {
  auto missing = ChildProcess::spawn("zx-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

// Whatever else the program has open (sockets made without close-on-exec, say) stays out of
// its children: they get their three streams only.
TEST(ChildProcess, InheritsNoDescriptorButItsStreams) {
  const int open_elsewhere = ::fcntl(STDERR_FILENO, F_DUPFD, 200);  // not close-on-exec
  ASSERT_GE(open_elsewhere, 200);
  const std::string probe = "test -e /proc/$$/fd/" + std::to_string(open_elsewhere);
  auto child = ChildProcess::spawn("sh", {"-c", probe + " && echo geärvd || echo stängd"}, {.pipe_stdout = true});
  ASSERT_TRUE(child) << display_text(child.error());
  EXPECT_EQ(read_all(child->stdout_fd()), "stängd\n");
  EXPECT_EQ(child->wait(), 0);
  ::close(open_elsewhere);
}

// The program blocks SIGINT and SIGTERM in its threads so that one thread takes them; its children
// start with nothing blocked, or the polite stop (ffmpeg's SIGINT) would never reach them.
TEST(ChildProcess, StartsWithNoSignalBlocked) {
  sigset_t interrupts, before;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &interrupts, &before), 0);
  auto sleeper = ChildProcess::spawn("sleep", {"60"});
  auto mask = ChildProcess::spawn("grep", {"SigBlk", "/proc/self/status"}, {.pipe_stdout = true});
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(sleeper && mask);
  EXPECT_EQ(read_all(mask->stdout_fd()), "SigBlk:\t0000000000000000\n");
  EXPECT_EQ(mask->wait(), 0);
  sleeper->interrupt();
  std::optional<int> status;
  for (int i = 0; i < 500 && !status; ++i) {
    status = sleeper->try_wait();
    if (!status) ::usleep(10'000);
  }
  EXPECT_EQ(status, 128 + SIGINT);
}

// A terminal's signals to the program's job (Ctrl-C, the hang-up of a closed window) never reach
// a child: it has a process group of its own, and the program stops it itself.
TEST(ChildProcess, AChildHasAProcessGroupOfItsOwn) {
  auto sleeper = ChildProcess::spawn("sleep", {"60"});
  ASSERT_TRUE(sleeper);
  EXPECT_EQ(::getpgid(sleeper->pid()), sleeper->pid());
  EXPECT_NE(::getpgid(sleeper->pid()), ::getpgrp());
}

TEST(ChildProcess, KillAndDestructorReap) {
  auto sleeper = ChildProcess::spawn("sleep", {"60"});
  ASSERT_TRUE(sleeper);
  EXPECT_EQ(sleeper->try_wait(), std::nullopt);
  sleeper->kill();
  EXPECT_EQ(sleeper->wait(), 128 + SIGKILL);

  int pid = -1;
  {
    auto other = ChildProcess::spawn("sleep", {"60"}, {.pipe_stdout = true, .pipe_stderr = true});
    ASSERT_TRUE(other);
    pid = other->pid();
    ChildProcess moved = std::move(*other);
    EXPECT_EQ(moved.pid(), pid);
  }
  // Killed and reaped: no process (and no zombie) is left under that number.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// The system kills a child when the thread that forked it ends (the program's end is tied to it),
// so the threads that ask for children, which end at any time, must not be the ones that fork.
TEST(ChildProcess, AChildOutlivesTheThreadThatAskedForIt) {
  std::optional<ChildProcess> cat;
  std::atomic<pid_t> asker{0};
  std::thread([&] {
    asker = static_cast<pid_t>(::syscall(SYS_gettid));
    auto started = ChildProcess::spawn("cat", {}, {.pipe_stdin = true, .pipe_stdout = true});
    if (started) cat.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(cat);
  // Once the thread is gone from the process, whatever its end set off has happened.
  const auto task = std::filesystem::path("/proc/self/task") / std::to_string(asker.load());
  for (int i = 0; i < 6000 && std::filesystem::exists(task); ++i) ::usleep(10'000);
  ASSERT_FALSE(std::filesystem::exists(task));
  ASSERT_EQ(::write(cat->stdin_fd(), "kvar\n", 5), 5);
  cat->close_stdin();
  EXPECT_EQ(read_all(cat->stdout_fd()), "kvar\n");
  EXPECT_EQ(cat->wait(), 0);
}

// At the program's end every child still running is asked to finish (SIGINT), and one that does
// not is killed; the owners still get the exit status.
TEST(ChildProcess, StopRemainingChildrenInterruptsThenKills) {
  auto polite = ChildProcess::spawn("sh", {"-c", "trap 'exit 0' INT; echo klar; while :; do sleep 0.05; done"},
                                    {.pipe_stdout = true});
  auto plain = ChildProcess::spawn("sleep", {"60"});
  auto stubborn = ChildProcess::spawn("sh", {"-c", "trap '' INT; echo klar; exec sleep 60"}, {.pipe_stdout = true});
  ASSERT_TRUE(polite && plain && stubborn);
  char ready[5];
  ASSERT_EQ(::read(polite->stdout_fd(), ready, sizeof ready), 5);  // its trap is set
  ASSERT_EQ(::read(stubborn->stdout_fd(), ready, sizeof ready), 5);
  stop_remaining_children(std::chrono::seconds(5));
  EXPECT_EQ(polite->wait(), 0);
  EXPECT_EQ(plain->wait(), 128 + SIGINT);
  EXPECT_EQ(stubborn->wait(), 128 + SIGKILL);
  stop_remaining_children(std::chrono::seconds(5));  // nothing left: returns at once
}

}  // namespace
}  // namespace zx
