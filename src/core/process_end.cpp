/*
 * Keeps a process-wide list of closing steps and carries the process through its end. The first
 * thread to call end_process copies the list, starts the steps and waits on a shared count of
 * unfinished ones. Then it stops the children, flushes and exits.
 */
#include "core/process_end.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "core/child_process.h"
#include "core/thread.h"

namespace zx {
namespace {

// A broadcast's stop waits up to 3 s for its encoder and about as long for its threads.
constexpr std::chrono::seconds kStepsLimit{10};
constexpr std::chrono::seconds kChildrenGrace{3};

struct Steps {
  std::mutex mutex;
  std::vector<std::function<void()>> steps;
};

Steps& steps() {
  static Steps* instance = new Steps();  // never destroyed
  return *instance;
}

std::atomic<bool> ending{false};
thread_local bool ending_here = false;

// The steps side by side, waited for up to the limit.
void run_steps() {
  // The steps run from a copy with the mutex free, so a step may call at_process_end without
  // deadlock; what it adds then is not run.
  std::vector<std::function<void()>> list;
  {
    std::lock_guard lock(steps().mutex);
    list = steps().steps;
  }
  struct Left {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t count = 0;
  };
  // Shared ownership, because a step that outlasts the limit still touches the count after
  // run_steps has returned.
  auto left = std::make_shared<Left>();
  left->count = list.size();
  for (auto& step : list) {
    auto body = [left, step = std::move(step)] {
      struct Done {
        std::shared_ptr<Left> left;
        ~Done() {
          std::lock_guard lock(left->mutex);
          --left->count;
          left->changed.notify_all();
        }
      } done{left};
      step();
    };
    if (!spawn_named("end-step", body)) body();
  }
  std::unique_lock lock(left->mutex);
  left->changed.wait_for(lock, kStepsLimit, [&] { return left->count == 0; });
}

[[noreturn]] void flush_and_exit(int exit_code) {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exit_code);
}

}  // namespace

void at_process_end(std::function<void()> step) {
  std::lock_guard lock(steps().mutex);
  steps().steps.push_back(std::move(step));
}

void end_process(int exit_code) {
  // A step that got no thread runs on the ending thread; if it calls end_process, pausing would
  // hang for ever, so it exits at once.
  if (ending_here) flush_and_exit(exit_code);
  if (ending.exchange(true)) {
    for (;;) ::pause();  // the first caller ends the process
  }
  ending_here = true;
  run_steps();
  stop_remaining_children(kChildrenGrace);
  flush_and_exit(exit_code);
}

}  // namespace zx
