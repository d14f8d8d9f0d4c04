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
#include <vector>

#include "core/child_process.h"
#include "video/stream_process.h"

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

// The seconds of media in `file` by ffprobe, when Debian's ffmpeg also decodes the whole file
// without failing; 0 otherwise.
inline double decodable_seconds(const std::filesystem::path& file) {
  auto decoder = ChildProcess::spawn("ffmpeg", {"-v", "error", "-nostdin", "-i", file.string(), "-f", "null", "-"});
  if (!decoder || decoder->wait() != 0) return 0.0;
  auto probe = ChildProcess::spawn("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                               file.string()},
                                   {.pipe_stdout = true});
  if (!probe) return 0.0;
  const std::string out = read_pipe_to_end(probe->stdout_fd());
  probe->close_stdout();
  if (probe->wait() != 0) return 0.0;
  try {
    return std::stod(out);
  } catch (...) {
    return 0.0;
  }
}

// A socket listening on a free loopback port (written to `port`), with room for `backlog` waiting
// connections.
inline int loopback_listener(int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, backlog);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// A loopback RTMP address whose server takes connections and never answers or reads: the system
// completes the connection, nothing more.
class SilentStreamServer {
 public:
  SilentStreamServer() { fd_ = loopback_listener(8, port_); }
  SilentStreamServer(const SilentStreamServer&) = delete;
  SilentStreamServer& operator=(const SilentStreamServer&) = delete;
  ~SilentStreamServer() { ::close(fd_); }
  std::string address() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live"; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace zx::video::testing
