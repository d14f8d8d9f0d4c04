/*
 * Carries two signals between an owner and its detached thread: the stop goes from the owner to
 * the body, the end mark from the thread back to the owner. Each lives in shared state that both
 * sides hold, so either side may go away first. Starting a worker builds both and gives the thread
 * its copies; the waits look at the end mark alone.
 */
#include "core/worker.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "core/thread.h"

namespace zx {

struct StopToken::State {
  std::mutex mutex;
  std::condition_variable requested_changed;
  std::atomic<bool> requested{false};
};

StopToken::StopToken() : state_(std::make_shared<State>()) {}

void StopToken::request_stop() const {
  if (!state_) return;
  {
    // The flag is atomic, yet it is set under the mutex: a sleeper that has just tested it and is
    // about to block would otherwise miss the notify and sleep its whole time.
    std::lock_guard lock(state_->mutex);
    state_->requested.store(true);
  }
  state_->requested_changed.notify_all();
}

bool StopToken::stop_requested() const { return state_ && state_->requested.load(); }

void StopToken::sleep_for(std::chrono::steady_clock::duration time) const {
  if (!state_) {
    std::this_thread::sleep_for(time);
    return;
  }
  std::unique_lock lock(state_->mutex);
  state_->requested_changed.wait_for(lock, time, [&] { return state_->requested.load(); });
}

struct Worker::End {
  std::string name;
  bool started = false;
  std::optional<IoError> start_error;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

Worker& Worker::operator=(Worker&& other) noexcept {
  if (this != &other) {
    // Must come before stop_ is overwritten, which drops this owner's hold on the old stop; the
    // old thread still sees the request through its own copy.
    if (end_) stop_.request_stop();
    end_ = std::move(other.end_);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

Worker::~Worker() {
  // A moved-from worker has no end mark and owns no thread.
  if (end_) stop_.request_stop();
}

Worker Worker::start(std::string name, Body body) { return start(std::move(name), StopToken(), std::move(body)); }

Worker Worker::start(std::string name, StopToken stop, Body body) {
  Worker worker;
  worker.stop_ = stop;
  worker.end_ = std::make_shared<End>();
  worker.end_->name = name;
  // Captures the shared end and not the worker, which may be moved or destroyed while the thread
  // runs.
  auto mark = [end = worker.end_] {
    {
      std::lock_guard lock(end->mutex);
      end->done = true;
    }
    end->changed.notify_all();
  };
  auto started = spawn_named(
      std::move(name), [stop = std::move(stop), body = std::move(body)] { body(stop); }, mark);
  // This and start_error are written before the worker is returned, and the thread's mark touches
  // neither, so they are read without the mutex.
  worker.end_->started = started.has_value();
  if (!started) {
    worker.end_->start_error = started.error();
    // The body never ran, so the mark is set here; without it wait would block for ever.
    mark();
  }
  return worker;
}

bool Worker::started() const { return end_ && end_->started; }

std::optional<IoError> Worker::start_error() const { return end_ ? end_->start_error : std::nullopt; }

const std::string& Worker::name() const {
  static const std::string none;
  return end_ ? end_->name : none;
}

StopToken Worker::stop_token() const { return stop_; }

void Worker::request_stop() const { stop_.request_stop(); }

void Worker::wait() const {
  if (!end_) return;
  std::unique_lock lock(end_->mutex);
  end_->changed.wait(lock, [&] { return end_->done; });
}

bool Worker::wait_for(std::chrono::steady_clock::duration timeout) const {
  if (!end_) return true;
  std::unique_lock lock(end_->mutex);
  return end_->changed.wait_for(lock, timeout, [&] { return end_->done; });
}

bool Worker::finished() const {
  if (!end_) return true;
  std::lock_guard lock(end_->mutex);
  return end_->done;
}

}  // namespace zx
