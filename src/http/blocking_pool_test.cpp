#include "http/blocking_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/testing/deadline.h"

namespace zx::http {
namespace {

using namespace std::chrono_literals;
using Kind = BlockingPool::Kind;

// Tasks that say when they begin and wait until the test lets them end.
struct Held {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> begun;
  std::size_t let_go = 0;  // how many tasks, in the order they began, may end

  std::function<void()> task(std::string name) {
    return [this, name = std::move(name)] {
      std::unique_lock lock(mutex);
      const auto place = begun.size();
      begun.push_back(name);
      changed.notify_all();
      changed.wait(lock, [&] { return let_go > place; });
    };
  }
  bool wait_begun(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, zx::testing::scaled(20s), [&] { return begun.size() >= count; });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return begun;
  }
  void let_one_go() {
    std::lock_guard lock(mutex);
    ++let_go;
    changed.notify_all();
  }
  void let_all_go() {
    std::lock_guard lock(mutex);
    let_go = 1'000'000;
    changed.notify_all();
  }
};

// Reads hold at most the threads not kept for changes; a change runs at once beside them, and
// the reads beyond their share wait until a read ends.
TEST(BlockingPool, ReadsLeaveTheKeptThreadsToChanges) {
  auto held = std::make_shared<Held>();
  BlockingPool pool("zintra-test", 4, BlockingPool::kDefaultIdleTime, 1);
  for (int i = 0; i < 5; ++i) pool.post(held->task("läs " + std::to_string(i)));
  ASSERT_TRUE(held->wait_begun(3));
  pool.post(held->task("ändra"), Kind::Change);
  ASSERT_TRUE(held->wait_begun(4)) << "a change waited behind reads";
  auto seen = held->seen();
  std::sort(seen.begin(), seen.begin() + 3);  // the three reads begin in any order
  EXPECT_EQ(seen, (std::vector<std::string>{"läs 0", "läs 1", "läs 2", "ändra"}));
  EXPECT_EQ(pool.thread_count(), 4u);

  held->let_one_go();  // "läs 0" ends: its thread takes the next read
  ASSERT_TRUE(held->wait_begun(5));
  EXPECT_EQ(held->seen().back(), "läs 3");
  held->let_all_go();
  ASSERT_TRUE(held->wait_begun(6));
  pool.stop_and_wait();
}

// Every thread busy: the change posted after a read runs first when a thread comes free.
TEST(BlockingPool, AWaitingChangeGoesBeforeEveryWaitingRead) {
  auto held = std::make_shared<Held>();
  BlockingPool pool("zintra-test", 2, BlockingPool::kDefaultIdleTime, 1);
  pool.post(held->task("läs"));
  pool.post(held->task("ändra 1"), Kind::Change);
  ASSERT_TRUE(held->wait_begun(2));
  pool.post(held->task("läs sedan"));
  pool.post(held->task("ändra 2"), Kind::Change);
  held->let_one_go();
  ASSERT_TRUE(held->wait_begun(3));
  EXPECT_EQ(held->seen()[2], "ändra 2");
  held->let_all_go();
  ASSERT_TRUE(held->wait_begun(4));
  EXPECT_EQ(held->seen()[3], "läs sedan");
  pool.stop_and_wait();
}

// However many threads are asked to be kept, a read always has one to run on.
TEST(BlockingPool, KeepingEveryThreadStillLeavesOneForReads) {
  for (const std::size_t kept : {1u, 2u, 64u}) {
    SCOPED_TRACE(kept);
    auto held = std::make_shared<Held>();
    BlockingPool pool("zintra-test", 2, BlockingPool::kDefaultIdleTime, kept);
    pool.post(held->task("läs 1"));
    pool.post(held->task("läs 2"));
    ASSERT_TRUE(held->wait_begun(1));
    pool.post(held->task("ändra"), Kind::Change);
    ASSERT_TRUE(held->wait_begun(2));
    EXPECT_EQ(held->seen(), (std::vector<std::string>{"läs 1", "ändra"}));
    held->let_all_go();
    ASSERT_TRUE(held->wait_begun(3));
    pool.stop_and_wait();
  }
}

}  // namespace
}  // namespace zx::http
