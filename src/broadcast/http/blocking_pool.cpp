/*
 * Runs posted tasks on detached threads started on demand up to a limit. The pool object and its
 * threads share one State through a shared_ptr, so a thread can outlast the pool. post() queues
 * work, run_pool_thread() takes it in order, and stop() drops what is queued without waiting for
 * tasks already running.
 */
#include "broadcast/http/blocking_pool.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace zx::broadcast::http {

struct BlockingPool::State {
  std::string name;
  std::size_t max_threads = 0;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  // Never above threads, so the subtraction in busy_count() cannot wrap.
  std::size_t idle = 0;
  bool stopping = false;
};

void name_this_thread(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

namespace {

void run_pool_thread(std::shared_ptr<BlockingPool::State> state);

}  // namespace

BlockingPool::BlockingPool(std::string thread_name, std::size_t max_threads)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(thread_name);
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::post(std::function<void()> task) {
  bool spawn = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->queue.push_back(std::move(task));
    // Counts waiting tasks against idle threads: with 1 idle and 2 queued, another thread starts.
    if (state_->idle < state_->queue.size() && state_->threads < state_->max_threads) {
      ++state_->threads;
      ++state_->idle;  // counted idle until it takes its first task
      spawn = true;
    }
  }
  if (spawn) {
    try {
      std::thread(run_pool_thread, state_).detach();
    } catch (const std::system_error&) {
      // No new thread now: the task waits for one that is running already.
      std::lock_guard lock(state_->mutex);
      --state_->threads;
      --state_->idle;
    }
  } else {
    state_->wake.notify_one();
  }
}

void BlockingPool::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->queue.clear();
  }
  state_->wake.notify_all();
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
  name_this_thread(state->name);
  std::unique_lock lock(state->mutex);
  while (true) {
    state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    if (state->queue.empty()) break;  // stopping
    auto task = std::move(state->queue.front());
    state->queue.pop_front();
    --state->idle;
    // Unlocked while the task runs, so the task itself may call post() and other threads can take
    // work.
    lock.unlock();
    task();
    // Destroys the captures before the lock is retaken, as their destructors may call post() too.
    task = nullptr;
    lock.lock();
    ++state->idle;
  }
  // A thread leaves while counted idle, so both counts drop together.
  --state->idle;
  --state->threads;
}

}  // namespace
}  // namespace zx::broadcast::http
