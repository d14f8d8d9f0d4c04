#pragma once
// For the tests of the running broadcast parts: wait (generously) for what another thread or a
// child process does, without asserting how long it takes.
#include <chrono>
#include <thread>

namespace zx::broadcast::video::testing {

// Polls `done` every 20 ms; false when it still does not hold after `limit`.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zx::broadcast::video::testing
