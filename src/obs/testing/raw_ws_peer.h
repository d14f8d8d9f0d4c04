#pragma once
// Tests only: a raw-socket WebSocket server on loopback for byte-exact cases (answers with no
// "101", wrong accept values, endless answers, 64-bit lengths, frames split across time-outs).
// One connection; `script` runs on its own thread with the accepted socket.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace zx::obs::testing {

// The bytes up to and including the first empty line (a request's head), read one at a time.
std::string read_until_blank_line(int fd);

// The text after the first `name` (with its colon and space) to the end of its line, or empty.
std::string header_value(std::string_view head, std::string_view name);

// Sends all of `bytes`; stops at the first failure.
void send_bytes(int fd, std::string_view bytes);

// Reads exactly `size` bytes; false when the connection ends or fails first.
bool recv_exact(int fd, char* out, std::size_t size);

// A server frame; `length_code` forces the 16- or 64-bit form (126, 127) for any size.
std::string server_frame(std::uint8_t opcode, std::string_view payload, int length_code = -1);

struct ClientFrame {
  int opcode = -1;
  std::string mask;
  std::string payload;  // unmasked
};

// One masked client frame, unmasked; opcode -1 when the connection ends first.
ClientFrame read_client_frame(int fd);

class RawWsPeer {
 public:
  explicit RawWsPeer(std::function<void(int fd)> script);
  ~RawWsPeer();
  RawWsPeer(const RawWsPeer&) = delete;
  RawWsPeer& operator=(const RawWsPeer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace zx::obs::testing
