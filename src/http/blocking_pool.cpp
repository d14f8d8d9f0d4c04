/*
 * Runs posted functions on threads that start on demand and end when idle. The pool object and its
 * threads share one State, held by shared_ptr, so a thread can finish its task after the pool is
 * destroyed. post() queues under the mutex and then either starts a thread or wakes a sleeping
 * one; run_pool_thread takes tasks until it is stopped or idles out. Counters are changed only
 * with the mutex held, while tasks run without it.
 */
#include "http/blocking_pool.h"

#include <algorithm>

#include "core/thread.h"

namespace zx::http {

struct BlockingPool::State {
  std::string name;
  std::size_t max_threads = 0;
  std::size_t most_reads = 0;  // reads running at once: max_threads less those kept for changes
  std::chrono::milliseconds idle_time{0};
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;  // the last thread has ended
  std::deque<std::function<void()>> changes;
  std::deque<std::function<void()>> reads;
  std::size_t reads_running = 0;
  std::size_t threads = 0;
  // Also counts threads just started or between tasks, so it can exceed `waiting`.
  std::size_t idle = 0;
  std::size_t waiting = 0;  // idle threads asleep on `wake`
  bool stopping = false;

  // Queued tasks a thread may take now (the lock held).
  std::size_t takeable() const {
    // With 4 threads and 1 kept, most_reads is 3: while 3 reads run, queued reads count as 0 here,
    // but a queued change still counts.
    const std::size_t read_room = reads_running < most_reads ? most_reads - reads_running : 0;
    return changes.size() + std::min(reads.size(), read_room);
  }
};

namespace {

void run_pool_thread(std::shared_ptr<BlockingPool::State> state);

}  // namespace

BlockingPool::BlockingPool(std::string thread_name, std::size_t max_threads, std::chrono::milliseconds idle_time,
                           std::size_t kept_for_changes)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(thread_name);
  state_->idle_time = idle_time;
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  // The clamp leaves at least one thread for reads: 2 threads with 64 kept gives 2 - min(64, 1) =
  // 1.
  state_->most_reads = state_->max_threads - std::min(kept_for_changes, state_->max_threads - 1);
}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::post(std::function<void()> task, Kind kind) {
  bool spawn = false;
  bool wake = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    (kind == Kind::Change ? state_->changes : state_->reads).push_back(std::move(task));
    // Each idle thread is expected to take one task, so 1 idle thread and 2 takeable tasks call
    // for another thread.
    if (state_->idle < state_->takeable() && state_->threads < state_->max_threads) {
      ++state_->threads;
      ++state_->idle;  // counted idle until it takes its first task
      spawn = true;
    } else {
      // An idle thread that is not asleep needs no signal, since it checks the queues before it
      // sleeps.
      wake = state_->waiting > 0;
    }
  }
  if (spawn) {
    if (!spawn_named(state_->name, [state = state_] { run_pool_thread(state); })) {
      // No new thread now: the task waits for one that is running already.
      std::lock_guard lock(state_->mutex);
      --state_->idle;
      // stop_and_wait() may already be waiting for this thread, which was counted but did not
      // start.
      if (--state_->threads == 0) state_->ended.notify_all();
    }
  } else if (wake) {
    state_->wake.notify_one();
  }
}

void BlockingPool::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // Tasks not yet begun are discarded; those already running go on to their end.
    state_->changes.clear();
    state_->reads.clear();
  }
  state_->wake.notify_all();
}

void BlockingPool::stop_and_wait() {
  stop();
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [this] { return state_->threads == 0; });
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::size_t BlockingPool::busy_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads - state_->idle;
}

namespace {

void run_pool_thread(std::shared_ptr<BlockingPool::State> state) {
  std::unique_lock lock(state->mutex);
  while (true) {
    bool idled_out = false;
    // The condition is tested again after each wake-up, because a notified thread may find the
    // task taken or the read share full.
    while (!state->stopping && state->takeable() == 0 && !idled_out) {
      ++state->waiting;
      idled_out = state->wake.wait_for(lock, state->idle_time) == std::cv_status::timeout;
      --state->waiting;
    }
    // Work that arrived just as the wait timed out is still taken, since the queues decide and not
    // the time-out.
    if (state->stopping || state->takeable() == 0) break;  // stopping, or idle for the idle time
    const bool change = !state->changes.empty();
    auto& queue = change ? state->changes : state->reads;
    auto task = std::move(queue.front());
    queue.pop_front();
    --state->idle;
    if (!change) ++state->reads_running;
    lock.unlock();
    task();
    // Destroys what the task captured before the mutex is taken again, so a destructor there may
    // call post() without deadlock.
    task = nullptr;
    lock.lock();
    ++state->idle;
    // This frees a read slot, and the same thread then looks again, so a read held back by the
    // share needs no separate signal.
    if (!change) --state->reads_running;
  }
  --state->idle;
  if (--state->threads == 0) state->ended.notify_all();
}

}  // namespace
}  // namespace zx::http
