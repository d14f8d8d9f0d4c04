#pragma once
// nginx with its RTMP module on a free loopback port, application "live" taking any stream, for
// the tests that broadcast with Debian's ffmpeg; stopped with the object. A port another test took
// between its choice and nginx's bind is never mistaken for ours: the server counts as started only
// when its own process listens there, else it starts again on another port.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace zx::testing {

class RtmpServer {
 public:
  // Writes its configuration and logs into `folder`.
  explicit RtmpServer(const std::filesystem::path& folder);
  ~RtmpServer();
  RtmpServer(const RtmpServer&) = delete;
  RtmpServer& operator=(const RtmpServer&) = delete;

  // Waits (generously) until it takes connections; false when it did not start.
  bool ready();
  // "rtmp://127.0.0.1:<port>/live"
  std::string address() const;
  std::uint16_t port() const { return port_; }
  // Pauses and resumes the server (SIGSTOP, SIGCONT), as a hung machine would: the system still
  // takes connections, nothing answers them.
  void pause() const;
  void resume() const;

 private:
  void start();
  void end();

  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace zx::testing
