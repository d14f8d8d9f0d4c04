#pragma once
// For the tests of the running broadcast parts: wait (generously) for what another thread or a
// child process does, without asserting how long it takes, find a free port for a child, and
// write the stand-in programs that take ffmpeg's place.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "core/testing/deadline.h"

namespace zx::video::testing {

// Polls `done` every 20 ms; false when it still does not hold after `limit` (scaled for
// sanitizers and load, core/testing/deadline.h).
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  return zx::testing::wait_until(done, limit);
}

// A free loopback TCP or UDP port (released again, so a child process can take it).
inline std::uint16_t free_port(int type = SOCK_STREAM) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Writes "#!/bin/sh", then `body`, as an executable script at `path`; returns the path.
inline std::string write_script(const std::filesystem::path& path, std::string_view body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

}  // namespace zx::video::testing
