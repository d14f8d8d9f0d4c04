#pragma once
// The owner of one thread of the program: its name, its stop and its end mark.
//
//   Worker render = Worker::start("program-render", [state](const StopToken& stop) {
//     while (!stop.stop_requested()) { draw(state); stop.sleep_for(125ms); }
//   });
//   render.request_stop();
//   render.wait();            // or render.wait_for(3s) where a peer may hang
//
// The thread starts through spawn_named (core/thread.h), so it carries its name and an exception
// that escapes its body is logged as an internal failure of that thread only. Threads are never
// joined: the thread is detached and the process ends through end_process, whatever still runs;
// an owner that must know the thread is done waits on its end mark, which is set however the body
// ends (it returns or throws, after the failure is logged). A thread the system could not start
// has run nothing and counts as finished.
//
// A Worker has one owner (it moves, it is not copied). Its destructor requests the stop and
// returns at once: it never waits for the thread, whose body may be in a peer's hands.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/io_error.h"

namespace zx {

// A stop that an owner requests and a thread's body asks about. Copies share one stop, so a
// body hands it to the helpers it calls and a run's threads may share theirs. A token made by
// the default constructor is a fresh stop nobody has requested. A token that was moved from is
// empty: it is never requested, requesting it does nothing and its sleeps run their whole time
// (so an owner that was moved from stops nothing in its destructor).
class StopToken {
 public:
  StopToken();

  // Requests the stop; sleeps in sleep_for end at once. Requesting it again changes nothing.
  void request_stop() const;
  bool stop_requested() const;
  // Sleeps for `time`, or less: it returns as soon as the stop is requested (at once when it was
  // already). Callers ask stop_requested() afterwards.
  void sleep_for(std::chrono::steady_clock::duration time) const;

  // Whether both are the same stop.
  friend bool operator==(const StopToken& a, const StopToken& b) { return a.state_ == b.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Worker {
 public:
  using Body = std::function<void(const StopToken& stop)>;

  // No thread: finished at once, stops nothing. A worker that was moved from is empty too.
  Worker() = default;
  Worker(Worker&& other) noexcept = default;
  // Requests the stop of the thread this one owned, then takes over `other`'s.
  Worker& operator=(Worker&& other) noexcept;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  // Starts `body` on a detached thread named `name` with a fresh stop.
  static Worker start(std::string name, Body body);
  // The same with a given stop, which the new thread shares with whoever else holds it (the
  // threads of one run, which stop together).
  static Worker start(std::string name, StopToken stop, Body body);

  // Whether the system started the thread (false for an empty worker too).
  bool started() const;
  // Why the system could not start it (none for a started or an empty worker).
  std::optional<IoError> start_error() const;
  // The name the thread was given ("" for an empty worker).
  const std::string& name() const;
  // The thread's stop (for an empty worker one that no thread asks about).
  StopToken stop_token() const;
  void request_stop() const;

  // Waits until the body has returned or thrown (at once for a thread that never started).
  void wait() const;
  // The same for at most `timeout`; whether the body has ended.
  bool wait_for(std::chrono::steady_clock::duration timeout) const;
  bool finished() const;

 private:
  struct End;
  std::shared_ptr<End> end_;
  StopToken stop_;
};

}  // namespace zx
