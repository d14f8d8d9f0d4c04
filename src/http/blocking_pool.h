#pragma once
// The server's pool for blocking work: threads are started when work waits and none is idle, up
// to a fixed maximum; a thread that has had no work for the idle time ends (a burst of slow
// requests leaves no crowd of sleeping threads behind). Each carries the server's thread name.
//
// A task is a read or a change (its `Kind`). Of the threads, `kept_for_changes` are kept for changes: reads hold
// at most the rest, so a crowd of slow reads (64 phones searching a large library) never leaves
// slide control waiting for a thread, and a change that waits goes before every read.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zx::http {

class BlockingPool {
 public:
  static constexpr std::chrono::milliseconds kDefaultIdleTime{10000};

  enum class Kind { Read, Change };

  // `kept_for_changes` is at most max_threads - 1: a read always has a thread to wait for.
  BlockingPool(std::string thread_name, std::size_t max_threads, std::chrono::milliseconds idle_time = kDefaultIdleTime,
               std::size_t kept_for_changes = 0);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a task; it runs on a pool thread as soon as one is free to take it: changes first, in
  // the order posted, then reads in theirs. A task must not throw.
  void post(std::function<void()> task, Kind kind = Kind::Read);
  // Lets the threads end once the queue is empty; later posts are dropped.
  void stop();
  // stop(), then waits until every thread has ended. Never from one of the pool's threads.
  void stop_and_wait();

  std::size_t thread_count() const;
  std::size_t busy_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zx::http
