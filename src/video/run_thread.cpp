#include "video/run_thread.h"

#include <utility>

#include "core/thread.h"

namespace zx::video {

void RunThread::wait() const {
  if (!end_) return;
  std::unique_lock lock(end_->mutex);
  end_->changed.wait(lock, [&] { return end_->done; });
}

bool RunThread::finished() const {
  if (!end_) return true;
  std::lock_guard lock(end_->mutex);
  return end_->done;
}

RunThread start_run_thread(std::string name, std::function<void()> body) {
  RunThread handle;
  handle.end_ = std::make_shared<RunThread::End>();
  auto mark = [end = handle.end_] {
    std::lock_guard lock(end->mutex);
    end->done = true;
    end->changed.notify_all();
  };
  // The mark is set by a guard, so a body that throws (reported by spawn_named) still ends.
  struct Guard {
    std::function<void()> mark;
    ~Guard() { mark(); }
  };
  auto started = spawn_named(std::move(name), [body = std::move(body), mark] {
    Guard guard{mark};
    body();
  });
  if (!started) mark();
  return handle;
}

}  // namespace zx::video
