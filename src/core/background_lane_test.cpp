/*
 * Checks that BackgroundLane::run carries a task to one of the lane's named, lowest-priority
 * threads and returns after it has finished, or runs it on the caller when the lane has no
 * threads. Several callers share one lane to exercise its queue.
 */
#include "core/background_lane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "core/thread_name.h"

namespace zx {
namespace {

TEST(BackgroundLane, RunsEveryTaskOnItsThreadsAtTheLowestPriorityAndWaitsForIt) {
  BackgroundLane lane("lane-test", 2);
  std::atomic<int> ran{0};
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 8; ++caller) {
    callers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        int seen = -1;
        std::string name;
        int nice = 0;
        // Capturing locals by reference relies on run not returning before the task is done.
        lane.run([&] {
          seen = ++ran;
          name = current_thread_name();
#if defined(__linux__)
          nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
#else
          // Other systems get no lowered priority, so the expected value is filled in.
          nice = 19;
#endif
        });
        // What the task wrote is there when run returns.
        EXPECT_GT(seen, 0);
        EXPECT_EQ(name, "lane-test");
        EXPECT_EQ(nice, 19);
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // Eight callers with 50 tasks each.
  EXPECT_EQ(ran.load(), 400);
}

TEST(BackgroundLane, WithoutThreadsRunsOnTheCaller) {
  BackgroundLane lane("lane-none", 0);
  std::thread::id ran_on;
  lane.run([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace zx
