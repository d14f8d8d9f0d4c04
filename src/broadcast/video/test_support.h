#pragma once
// For the tests of the running broadcast parts: wait (generously) for what another thread or a
// child process does, without asserting how long it takes, and write the stand-in programs that
// take ffmpeg's place.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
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

// Writes "#!/bin/sh", then `body`, as an executable script at `path`; returns the path.
inline std::string write_script(const std::filesystem::path& path, std::string_view body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

}  // namespace zx::broadcast::video::testing
