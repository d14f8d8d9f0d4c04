/*
 * Checks the lock's file name, its waiting and failure texts, and its refusal of links, then runs
 * competing writers against one counter. The tests take locks through lock_for_update on files in
 * a temporary folder, and the last one mixes threads with a forked process, since the lock must
 * hold between both.
 */
#include "core/file_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/read_capped.h"
#include "core/testing/temp_data_dir.h"
#include "core/write_atomic.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
using testing::TempDataDir;
using namespace std::chrono_literals;

TEST(FileLock, LockFileLiesHiddenBesideTheTarget) {
  EXPECT_EQ(file_lock_path("/data/gudstjanst.json").native(), "/data/.gudstjanst.json.lock");
  EXPECT_EQ(file_lock_path("rel/ccli.json").native(), "rel/.ccli.json.lock");
  EXPECT_EQ(file_lock_path("name").native(), ".name.lock");
}

TEST(FileLock, SecondWriterWaitsThenFailsNamingTheFile) {
  TempDataDir dir;
  const auto target = dir / "gudstjanst.json";
  auto first = lock_for_update(target, 0ms);
  ASSERT_TRUE(first.has_value());
  // The same process can block itself here: flock belongs to the open file, and each call opens
  // the lock file anew.
  auto second = lock_for_update(target, 30ms);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(is_lock_busy(second.error()));
  EXPECT_EQ(lock_failure_text(target, second.error()),
            "«" + target.string() + "» ändras just nu av ett annat kommando — försök igen om en stund");
  // Another file's lock is independent.
  EXPECT_TRUE(lock_for_update(dir / "annan.json", 0ms).has_value());
  first->release();
  EXPECT_TRUE(lock_for_update(target, 0ms).has_value());
}

TEST(FileLock, LockFileIsNeverOpenedThroughALink) {
  TempDataDir dir;
  const auto target = dir / "ccli.json";
  // The link points to a missing file. Without O_NOFOLLOW, O_CREAT would create "elsewhere"
  // through it.
  fs::create_symlink(dir / "elsewhere", file_lock_path(target));
  auto lock = lock_for_update(target, 0ms);
  ASSERT_FALSE(lock.has_value());
  EXPECT_FALSE(is_lock_busy(lock.error()));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  EXPECT_TRUE(lock_failure_text(target, lock.error()).starts_with("kunde inte låsa «"));
}

// Counter increments as read-modify-write: without the lock some are lost.
void add_one(const fs::path& counter) {
  auto lock = lock_for_update(counter);
  ASSERT_TRUE(lock.has_value());
  const auto text = read_file_capped(counter, 64);
  ASSERT_TRUE(text.has_value());
  const int value = std::stoi(*text);
  // Giving up the processor between read and write makes a lost update likelier to show if the
  // lock fails.
  std::this_thread::yield();
  ASSERT_TRUE(write_atomic(counter, std::to_string(value + 1)).has_value());
}

TEST(FileLock, ThreadsAndProcessesNeverLoseAnUpdate) {
  TempDataDir dir;
  const auto counter = dir.write("counter", "0");
  constexpr int kRounds = 40;
  // Forked before the threads start, so the child is a copy of a process without them.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kRounds; ++i) add_one(counter);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) add_one(counter);
    });
  }
  for (auto& thread : threads) thread.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Failures recorded in the child stay in its own memory; the exit status carries them here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // One child and two threads add 40 each, so 120 is expected.
  EXPECT_EQ(TempDataDir::read(counter), std::to_string(3 * kRounds));
}

}  // namespace
}  // namespace zx
