#pragma once
// nginx with its RTMP module on a free loopback port, application "live" taking any stream, for
// the tests that broadcast with Debian's ffmpeg; stopped with the object.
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
  bool ready() const;
  // "rtmp://127.0.0.1:<port>/live"
  std::string address() const;

 private:
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zx::testing
