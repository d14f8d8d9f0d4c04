#pragma once
// Work that takes the CPU only when nothing else of the program wants it: a few threads of the
// lane's own, at the system's lowest priority (nice 19), so that while they compute, every other
// thread (slide control, the server's I/O) is given the core first. The caller waits, asleep, for
// its task:
//
//   static BackgroundLane lane("zintra-search", 2);
//   lane.run([&] { page = run_song_search(prepared); });
//
// The threads live as long as the process (they are never stopped). A lane whose threads the
// system could not start runs its tasks on the caller's thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zx {

class BackgroundLane {
 public:
  BackgroundLane(std::string thread_name, std::size_t threads);
  BackgroundLane(const BackgroundLane&) = delete;
  BackgroundLane& operator=(const BackgroundLane&) = delete;

  // Runs `task` on one of the lane's threads, after the tasks posted before it, and returns when
  // it has run. A task must not throw.
  void run(const std::function<void()>& task);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zx
