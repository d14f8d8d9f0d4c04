/*
 * Speaks WebSocket framing by hand over blocking POSIX sockets. RawWsPeer listens before its
 * constructor returns, so a client can connect as soon as it knows port(); the thread then hands
 * the accepted descriptor to the script, which uses the free functions to read and send.
 */
#include "obs/testing/raw_ws_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zx::obs::testing {

std::string read_until_blank_line(int fd) {
  // Reading single bytes leaves everything after the head in the socket, so read_client_frame can
  // start at the first frame.
  std::string text;
  char byte = 0;
  while (!text.ends_with("\r\n\r\n") && ::recv(fd, &byte, 1, 0) == 1) text.push_back(byte);
  return text;
}

std::string header_value(std::string_view head, std::string_view name) {
  const auto at = head.find(name);
  if (at == std::string_view::npos) return {};
  const auto start = at + name.size();
  return std::string(head.substr(start, head.find("\r\n", start) - start));
}

void send_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

bool recv_exact(int fd, char* out, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    const auto got = ::recv(fd, out + have, size - have, 0);
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

std::string server_frame(std::uint8_t opcode, std::string_view payload, int length_code) {
  std::string frame(1, static_cast<char>(0x80 | opcode));
  const std::uint64_t length = payload.size();
  // A 200-byte payload gets code 126 and the bytes 00 C8; forcing 127 on 5 bytes gives seven zero
  // bytes and 05.
  const int code = length_code >= 0 ? length_code : length <= 125 ? static_cast<int>(length) : length <= 0xFFFF ? 126 : 127;
  frame.push_back(static_cast<char>(code));
  if (code == 126) {
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length & 0xFF));
  } else if (code == 127) {
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  frame.append(payload);
  return frame;
}

ClientFrame read_client_frame(int fd) {
  ClientFrame frame;
  unsigned char head[2];
  if (!recv_exact(fd, reinterpret_cast<char*>(head), 2)) return frame;
  std::uint64_t length = head[1] & 0x7F;
  if (length == 126 || length == 127) {
    unsigned char bytes[8];
    const std::size_t count = length == 126 ? 2 : 8;
    if (!recv_exact(fd, reinterpret_cast<char*>(bytes), count)) return frame;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[i];
  }
  // RFC 6455 has clients mask each frame, so the key is read without testing the mask bit.
  frame.mask.resize(4);
  if (!recv_exact(fd, frame.mask.data(), 4)) return frame;
  frame.payload.resize(length);
  if (!recv_exact(fd, frame.payload.data(), length)) return frame;
  for (std::size_t i = 0; i < length; ++i) frame.payload[i] = static_cast<char>(frame.payload[i] ^ frame.mask[i % 4]);
  // Set last, so every early return above leaves -1, even with the mask or payload partly filled.
  frame.opcode = head[0] & 0x0F;
  return frame;
}

RawWsPeer::RawWsPeer(std::function<void(int fd)> script) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listen_fd_, 4);
  // The bind asked for port 0, so the kernel chose a free one; this reads it back.
  socklen_t size = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this, script = std::move(script)] {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    script(fd);
    ::close(fd);
  });
}

RawWsPeer::~RawWsPeer() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined before the listening descriptor is closed, so the thread cannot call accept on a number
  // already reused. A script still running is waited for.
  thread_.join();
  ::close(listen_fd_);
}

}  // namespace zx::obs::testing
