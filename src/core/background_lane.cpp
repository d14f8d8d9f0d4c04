#include "core/background_lane.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "core/thread.h"

namespace zx {

struct BackgroundLane::State {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
};

namespace {

constexpr int kLowestPriority = 19;

void lower_own_priority() {
#if defined(__linux__)
  // On Linux the nice value is the thread's own: the lane's other threads and the rest of the
  // program keep theirs. A refusal leaves the thread as it was, which only costs the priority.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kLowestPriority);
#endif
}

void serve(const std::shared_ptr<BackgroundLane::State>& state) {
  lower_own_priority();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mutex);
      state->posted.wait(lock, [&] { return !state->queue.empty(); });
      task = std::move(state->queue.front());
      state->queue.pop_front();
    }
    task();
  }
}

}  // namespace

BackgroundLane::BackgroundLane(std::string thread_name, std::size_t threads) : state_(std::make_shared<State>()) {
  for (std::size_t i = 0; i < threads; ++i) {
    if (!spawn_named(thread_name, [state = state_] { serve(state); })) break;
    ++state_->threads;
  }
}

void BackgroundLane::run(const std::function<void()>& task) {
  if (state_->threads == 0) {
    task();
    return;
  }
  std::mutex mutex;
  std::condition_variable ran;
  bool done = false;
  {
    const std::lock_guard lock(state_->mutex);
    state_->queue.emplace_back([&] {
      task();
      const std::lock_guard done_lock(mutex);
      done = true;
      ran.notify_one();
    });
  }
  state_->posted.notify_one();
  std::unique_lock lock(mutex);
  ran.wait(lock, [&] { return done; });
}

}  // namespace zx
