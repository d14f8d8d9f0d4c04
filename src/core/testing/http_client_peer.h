#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests of the HTTP client and its users: it records each
// request (method, target, headers, body) and answers it with a given raw reply, or holds the
// connection without answering ("silent") until the client gives up. A responder function may
// choose the reply per request instead, and a pacer may have a reply trickle out a byte at a time.
// One connection at a time (or, when asked, each on a thread of its own, so that calls made side by
// side meet here side by side); each is closed after its reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zx::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  // The first value of a header, the name compared without case.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
};

// A whole reply with Content-Length and Connection: close.
inline std::string http_reply(int status, std::string_view reason, std::string_view body,
                              std::string_view extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" + std::string(extra_headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

class LoopbackHttpPeer {
 public:
  // The raw reply to a request; std::nullopt keeps silent. Runs on the peer's thread.
  using Responder = std::function<std::optional<std::string>(const RecordedRequest&)>;
  // The pause after each byte of the reply to a request (zero: the reply goes at once).
  using Pacer = std::function<std::chrono::milliseconds(const RecordedRequest&)>;

  // `reply` is written as it is after each request; std::nullopt keeps silent.
  explicit LoopbackHttpPeer(std::optional<std::string> reply)
      : LoopbackHttpPeer(Responder([reply = std::move(reply)](const RecordedRequest&) { return reply; })) {}
  explicit LoopbackHttpPeer(Responder responder, bool side_by_side = false)
      : responder_(std::move(responder)), side_by_side_(side_by_side) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(listener_);
      throw std::runtime_error("bind/listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  LoopbackHttpPeer(const LoopbackHttpPeer&) = delete;
  LoopbackHttpPeer& operator=(const LoopbackHttpPeer&) = delete;
  ~LoopbackHttpPeer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // wakes accept()
    thread_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Set before the first request.
  void pace(Pacer pacer) {
    std::lock_guard lock(mutex_);
    pacer_ = std::move(pacer);
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      if (side_by_side_) {
        workers_.emplace_back([this, client] {
          handle(client);
          ::close(client);
        });
        continue;
      }
      handle(client);
      ::close(client);
    }
  }

  // Waits until data can be read, the peer closes or the server stops; false when stopping.
  bool wait_readable(int client) const {
    while (!stopping_) {
      pollfd fd{client, POLLIN, 0};
      const int ready = ::poll(&fd, 1, 50);
      if (ready > 0) return true;
      if (ready < 0) return false;
    }
    return false;
  }

  // Waits `pause` unless the client closes or the server stops first; false then.
  bool wait_out(int client, std::chrono::milliseconds pause) const {
    const auto until = std::chrono::steady_clock::now() + pause;
    char byte;
    while (!stopping_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      pollfd fd{client, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
      if (ready < 0) return false;
      if (ready > 0 && ::recv(client, &byte, 1, MSG_DONTWAIT) <= 0) return false;
    }
    return false;
  }

  void handle(int client) {
    std::string data;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(client)) return;
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    RecordedRequest request;
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    std::size_t content_length = 0;
    while (line_end != std::string::npos && line_end < head.size()) {
      const std::size_t start = line_end + 2;
      const std::size_t next = head.find("\r\n", start);
      const std::string line = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        request.headers.emplace_back(line.substr(0, colon), value);
      }
      line_end = next;
    }
    if (auto length = request.header("Content-Length")) content_length = std::stoul(*length);
    request.body = data.substr(head_end + 4);
    while (request.body.size() < content_length) {
      if (!wait_readable(client)) return;
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.body.append(buffer, static_cast<std::size_t>(got));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const std::optional<std::string> reply = responder_(request);
    std::chrono::milliseconds pause{0};
    {
      std::lock_guard lock(mutex_);
      if (pacer_) pause = pacer_(request);
    }
    if (!reply) {
      // Silent: hold the connection until the client closes it or the server stops.
      while (wait_readable(client)) {
        if (::recv(client, buffer, sizeof buffer, 0) <= 0) return;
      }
      return;
    }
    std::size_t sent = 0;
    while (sent < reply->size()) {
      const std::size_t size = pause.count() > 0 ? 1 : reply->size() - sent;
      const ssize_t wrote = ::send(client, reply->data() + sent, size, MSG_NOSIGNAL);
      if (wrote <= 0) return;
      sent += static_cast<std::size_t>(wrote);
      if (pause.count() > 0 && !wait_out(client, pause)) return;
    }
    ::shutdown(client, SHUT_WR);
  }

  Responder responder_;
  Pacer pacer_;  // guarded by mutex_
  bool side_by_side_ = false;
  std::vector<std::thread> workers_;  // touched only by the accepting thread, then the destructor
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace zx::testing
