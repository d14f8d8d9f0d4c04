#pragma once
// A raw HTTP/1.1 client for tests against the server on loopback: sends bytes exactly as given
// (lower-case methods, chunked bodies in pieces, pauses) and reads replies off the socket.
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zx::broadcast::http::testing {

struct RawReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return v;
      }
    }
    return std::nullopt;
  }
};

class RawClient {
 public:
  // `from`: the local address to connect from (another loopback address, say 127.0.0.2).
  explicit RawClient(std::uint16_t port, const char* host = "127.0.0.1", const char* from = nullptr)
      : socket_(shared_context()) {
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(host), port);
    if (from) {
      socket_.open(endpoint.protocol());
      socket_.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(from), 0));
    }
    socket_.connect(endpoint);
    // A safety net so a broken server fails the test instead of hanging it.
    set_timeout(std::chrono::seconds(30));
  }

  // False when the server no longer takes bytes (it may have answered and closed already).
  bool send(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  void shutdown_send() { socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send); }

  // Reads one reply; none when the connection closed before a whole head arrived.
  std::optional<RawReply> read_reply(bool head_request = false) {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    RawReply reply;
    const std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    reply.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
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

  // True when the server closed the connection (reads until the end of the stream).
  bool closed_by_server() {
    while (pending_.empty()) {
      if (!fill()) return true;
    }
    return false;
  }

  // Reads what has arrived, e.g. a chunked stream's next piece; false at the end of the stream,
  // on an error, or when nothing came within the time-out (then timed_out() tells).
  bool fill() {
    char data[65536];
    // recv itself, not the socket's read_some: that waits on after the receive time-out.
    while (true) {
      const auto n = ::recv(socket_.native_handle(), data, sizeof data, 0);
      if (n > 0) {
        pending_.append(data, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      timed_out_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      return false;
    }
  }

  // True when the last read ended because the server sent nothing within the time-out.
  bool timed_out() const { return timed_out_; }

  void set_timeout(std::chrono::seconds seconds) {
    timeval tv{static_cast<time_t>(seconds.count()), 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  const std::string& pending() const { return pending_; }

 private:
  // Blocking sockets never run the context; one for all clients keeps descriptors down to one
  // per connection.
  static boost::asio::io_context& shared_context() {
    static boost::asio::io_context context;
    return context;
  }

  boost::asio::ip::tcp::socket socket_;
  std::string pending_;
  bool timed_out_ = false;
};

// "METHOD target HTTP/1.1", Host, the given headers, Content-Length when there is a body.
inline std::string raw_request(std::string_view method, std::string_view target,
                               const std::vector<std::pair<std::string, std::string>>& headers = {},
                               std::optional<std::string_view> body = std::nullopt, bool with_host = true) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  if (with_host) out += "Host: 127.0.0.1\r\n";
  for (const auto& [n, v] : headers) out.append(n).append(": ").append(v).append("\r\n");
  if (body) out.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
  out += "\r\n";
  if (body) out.append(*body);
  return out;
}

// A monotonic clock the test moves by hand.
class ManualClock {
 public:
  std::function<std::chrono::steady_clock::time_point()> clock() const {
    return [now = now_] { return std::chrono::steady_clock::time_point(now->load()); };
  }
  void advance(std::chrono::steady_clock::duration d) { *now_ = now_->load() + d; }

 private:
  std::shared_ptr<std::atomic<std::chrono::steady_clock::duration>> now_ =
      std::make_shared<std::atomic<std::chrono::steady_clock::duration>>(std::chrono::hours(1000));
};

}  // namespace zx::broadcast::http::testing
