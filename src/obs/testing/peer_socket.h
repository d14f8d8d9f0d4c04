#pragma once
// Tests only: the WebSocket server side of one connection of the OBS test peer, on Beast, behind
// a header without Beast. Its operations are compiled in two sources (the waiting ones in
// peer_socket.cpp, the ones that turn the connection's own runtime in peer_socket_turning.cpp),
// so the peer's build is not one long step.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zx::obs::testing {

class PeerSocket {
 public:
  // Takes over an accepted connection's descriptor.
  explicit PeerSocket(int fd);
  ~PeerSocket();
  PeerSocket(const PeerSocket&) = delete;
  PeerSocket& operator=(const PeerSocket&) = delete;

  // The opening handshake, waiting; throws on failure (as every operation here).
  void accept();
  // One text message, waiting until it is written or read.
  void write_text(std::string_view text);
  std::string read_text();
  // The closing handshake with `code`; a ping with `payload`.
  void close(unsigned short code);
  void ping(std::string_view payload);
  // Gone without a closing handshake.
  void shut_down();

  // One text message while `meanwhile` runs between short turns of the connection (it may call
  // write_text_turning), so what the peer raises meanwhile goes out while it waits.
  std::string read_text_while(const std::function<void()>& meanwhile);
  // A text message written while a read is pending.
  void write_text_turning(std::string_view text);

  struct Stream;

 private:
  void turn();
  std::unique_ptr<Stream> stream_;
};

}  // namespace zx::obs::testing
