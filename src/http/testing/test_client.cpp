/*
 * Sends raw bytes over a blocking TCP socket and parses the replies out of one buffer, pending_.
 * Bytes enter that buffer through fill() alone; read_reply() and closed_by_server() call it until
 * they have what they need. read_reply() cuts off just the bytes of the reply it parsed, so the
 * start of a following reply stays for the next call. While unread bytes remain,
 * closed_by_server() answers false at once, so read the expected replies before asking it.
 */
#include "http/testing/test_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <cerrno>

namespace zx::http::testing {
namespace {

// Blocking sockets never run the context; one for all clients keeps descriptors down to one
// per connection.
boost::asio::io_context& shared_context() {
  static boost::asio::io_context context;
  return context;
}

}  // namespace

struct RawClient::Socket {
  boost::asio::ip::tcp::socket socket{shared_context()};
};

std::optional<std::string> RawReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return v;
    }
  }
  return std::nullopt;
}

RawClient::RawClient(std::uint16_t port, const char* host, const char* from) : socket_(std::make_unique<Socket>()) {
  boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(host), port);
  if (from) {
    // bind() needs an open socket, so it is opened here with the target's protocol; otherwise
    // connect() opens it. Port 0 lets the system choose a free local port.
    socket_->socket.open(endpoint.protocol());
    socket_->socket.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(from), 0));
  }
  socket_->socket.connect(endpoint);
  // A safety net so a broken server fails the test instead of hanging it.
  set_timeout(std::chrono::seconds(30));
}

// Defaulted here, where Socket is a complete type: unique_ptr cannot destroy it from the header's
// forward declaration.
RawClient::RawClient(RawClient&&) noexcept = default;
RawClient& RawClient::operator=(RawClient&&) noexcept = default;
RawClient::~RawClient() = default;

bool RawClient::send(std::string_view bytes) {
  boost::system::error_code ec;
  boost::asio::write(socket_->socket, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

void RawClient::shutdown_send() { socket_->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send); }

std::optional<RawReply> RawClient::read_reply(bool head_request) {
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  RawReply reply;
  const std::string head = pending_.substr(0, end);
  // The 4 bytes of the blank line go too, so pending_ now starts with the body or the next reply.
  pending_.erase(0, end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // In "HTTP/1.1 404 Not Found" the three characters after the first space are "404".
  reply.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  // The head was cut before its blank line, so the last header has no line end: find gives npos,
  // the rest is taken as that header and the loop stops.
  while (line_end != std::string::npos) {
    const auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    const auto line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  // A reply to HEAD may state a Content-Length without sending a body; waiting for one would block
  // until the time-out.
  if (head_request) return reply;
  if (auto length = reply.header("Content-Length")) {
    const auto n = std::stoull(*length);
    while (pending_.size() < n) {
      if (!fill()) return std::nullopt;
    }
    reply.body = pending_.substr(0, n);
    pending_.erase(0, n);
  } else if (reply.header("Transfer-Encoding")) {
    while (true) {
      std::size_t eol;
      while ((eol = pending_.find("\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
      }
      const auto size = std::stoull(pending_.substr(0, eol), nullptr, 16);
      // A chunk is its size line, its data and a closing line end. For "5\r\nhello\r\n" eol is 1
      // and size 5, so 1 + 2 + 5 + 2 = 10 bytes must be there. The last chunk, "0\r\n\r\n", takes
      // the same path with 5 bytes.
      while (pending_.size() < eol + 2 + size + 2) {
        if (!fill()) return std::nullopt;
      }
      reply.body += pending_.substr(eol + 2, size);
      pending_.erase(0, eol + 2 + size + 2);
      if (size == 0) break;
    }
  }
  return reply;
}

bool RawClient::closed_by_server() {
  while (pending_.empty()) {
    if (!fill()) return true;
  }
  return false;
}

bool RawClient::fill() {
  char data[65536];
  // recv itself, not the socket's read_some: that waits on after the receive time-out.
  while (true) {
    const auto n = ::recv(socket_->socket.native_handle(), data, sizeof data, 0);
    if (n > 0) {
      pending_.append(data, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // Zero from recv is an orderly close, so it ends the read without counting as a time-out.
    timed_out_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return false;
  }
}

void RawClient::set_timeout(std::chrono::seconds seconds) {
  // A zero time-out means no limit to the system, so recv would then wait for ever.
  timeval tv{static_cast<time_t>(seconds.count()), 0};
  ::setsockopt(socket_->socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::string raw_request(std::string_view method, std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::optional<std::string_view> body, bool with_host) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  if (with_host) out += "Host: 127.0.0.1\r\n";
  for (const auto& [n, v] : headers) out.append(n).append(": ").append(v).append("\r\n");
  // An empty body still gets "Content-Length: 0", while no body gets no such header; a chunked
  // request therefore passes its own headers and sends the chunks separately.
  if (body) out.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
  out += "\r\n";
  if (body) out.append(*body);
  return out;
}

}  // namespace zx::http::testing
