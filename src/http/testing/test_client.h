#pragma once
// A raw HTTP/1.1 client for tests against the server on loopback: sends bytes exactly as given
// (lower-case methods, chunked bodies in pieces, pauses) and reads replies off the socket.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zx::http::testing {

struct RawReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

class RawClient {
 public:
  // `from`: the local address to connect from (another loopback address, say 127.0.0.2).
  explicit RawClient(std::uint16_t port, const char* host = "127.0.0.1", const char* from = nullptr);
  RawClient(RawClient&&) noexcept;
  RawClient& operator=(RawClient&&) noexcept;
  ~RawClient();

  // False when the server no longer takes bytes (it may have answered and closed already).
  bool send(std::string_view bytes);

  void shutdown_send();

  // Reads one reply; none when the connection closed before a whole head arrived.
  std::optional<RawReply> read_reply(bool head_request = false);

  // True when the server closed the connection (reads until the end of the stream).
  bool closed_by_server();

  // Reads what has arrived, e.g. a chunked stream's next piece; false at the end of the stream,
  // on an error, or when nothing came within the time-out (then timed_out() tells).
  bool fill();

  // True when the last read ended because the server sent nothing within the time-out.
  bool timed_out() const { return timed_out_; }

  void set_timeout(std::chrono::seconds seconds);

  const std::string& pending() const { return pending_; }

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
  std::string pending_;
  bool timed_out_ = false;
};

// "METHOD target HTTP/1.1", Host, the given headers, Content-Length when there is a body.
std::string raw_request(std::string_view method, std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        std::optional<std::string_view> body = std::nullopt, bool with_host = true);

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

}  // namespace zx::http::testing
