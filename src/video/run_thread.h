#pragma once
// Detached named threads whose end can be awaited: the broadcast's compositor, ingest and log
// threads, the program encoder's render loop. Threads are never joined; whoever stops a run waits
// for each thread's end mark instead, which the thread sets however its body ends.
//
//   RunThread compositor = start_run_thread("compositor", [=] { compositor_loop(...); });
//   stop->store(true);
//   compositor.wait();
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zx::video {

class RunThread {
 public:
  RunThread() = default;
  // Waits until the thread's body has returned or thrown (at once for a thread that never started).
  void wait() const;
  bool finished() const;

 private:
  friend RunThread start_run_thread(std::string name, std::function<void()> body);
  struct End {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  std::shared_ptr<End> end_;
};

// Starts `body` on a detached thread named `name` (core/thread.h). When the system cannot start a
// thread the body does not run and the handle counts as finished.
RunThread start_run_thread(std::string name, std::function<void()> body);

}  // namespace zx::video
