#include "video/rtmp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <utility>

namespace zx::video {

struct RtmpRelay::State {
  std::mutex mutex;
  RtmpAnswerJudge judge;
  std::function<RtmpAnswerJudge::Clock::time_point()> clock;
  explicit State(const RtmpRelayOptions& options) : judge(options.window, options.stall_after), clock(options.clock) {}
};

namespace {

using Clock = RtmpAnswerJudge::Clock;

// What each side may have waiting in the relay before it stops reading from that side.
constexpr std::size_t kToServerBuffer = 256 * 1024;
constexpr std::size_t kToClientBuffer = 64 * 1024;

void close_fd(int& fd, bool reset = false) {
  if (fd < 0) return;
  if (reset) {
    // Closed with a reset, as the server's own was: the peer reads "Connection reset by peer".
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  ::close(fd);
  fd = -1;
}

// A connection to the server, started without waiting; -1 when none could be started.
int connect_to_server(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return -1;
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) close_fd(fd);
  ::freeaddrinfo(found);
  return fd;
}

// The two connections of one relay and what waits between them.
class Relay {
 public:
  Relay(int listener, std::string host, std::uint16_t port, RtmpRelayOptions options,
        std::shared_ptr<RtmpRelay::State> state)
      : listener_(listener),
        host_(std::move(host)),
        port_(port),
        options_(std::move(options)),
        state_(std::move(state)) {}
  ~Relay() {
    close_fd(listener_);
    close_fd(client_);
    close_fd(server_);
    std::lock_guard lock(state_->mutex);
    state_->judge.ended();
  }

  void run(const StopToken& stop) {
    server_ = connect_to_server(host_, port_);
    if (server_ < 0) return refuse();
    while (!stop.stop_requested()) {
      if (!step()) return;
    }
  }

 private:
  // The server could not be reached or went away before ffmpeg came: ffmpeg's connection is
  // refused (the listener is gone) or reset.
  void refuse() {
    close_fd(listener_);
    close_fd(client_, true);
  }

  // One wait for the sockets and what they allow; false when the relay has ended.
  bool step() {
    pollfd fds[3] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
    if (listener_ >= 0) fds[0] = {listener_, POLLIN, 0};
    if (client_ >= 0) {
      short events = 0;
      if (!client_ended_ && to_server_.size() < kToServerBuffer) events |= POLLIN;
      if (!to_client_.empty()) events |= POLLOUT;
      fds[1] = {client_, events, 0};
    }
    short server_events = 0;
    if (!server_connected_ || !to_server_.empty()) server_events |= POLLOUT;
    if (server_connected_ && to_client_.size() < kToClientBuffer) server_events |= POLLIN;
    fds[2] = {server_, server_events, 0};
    const int ready = ::poll(fds, 3, static_cast<int>(options_.poll.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) return true;
    if (fds[0].revents & POLLIN) accept_client();
    if (!server_connected_ && fds[2].revents) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(server_, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        refuse();
        return false;
      }
      server_connected_ = true;
    }
    if (server_connected_ && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) && !read_server()) return false;
    if (server_connected_ && !to_server_.empty() && (fds[2].revents & POLLOUT) && !write_server()) return false;
    if (client_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !client_ended_) read_client();
    if (client_ >= 0 && !to_client_.empty() && (fds[1].revents & POLLOUT) && !write_client()) return false;
    // ffmpeg has closed its side and all it sent has gone on: the server's connection closes too.
    if (client_ended_ && to_server_.empty()) {
      if (server_connected_) ::shutdown(server_, SHUT_WR);
      return false;
    }
    return true;
  }

  void accept_client() {
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client_ >= 0) close_fd(listener_);  // one connection per relay
  }

  void read_client() {
    char buffer[16384];
    const std::size_t room = std::min(sizeof buffer, kToServerBuffer - to_server_.size());
    const ssize_t n = ::recv(client_, buffer, room, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      client_ended_ = true;
      return;
    }
    std::string_view got(buffer, static_cast<std::size_t>(n));
    if (!injected_ && from_client_ + got.size() >= kRtmpHandshakeBytes) {
      // The handshake is over: the request for acknowledgements goes before ffmpeg's first chunk.
      const std::size_t before = kRtmpHandshakeBytes - from_client_;
      to_server_.append(got.substr(0, before));
      to_server_ += window_ack_size_message(options_.window);
      to_server_.append(got.substr(before));
      injected_ = true;
    } else {
      to_server_.append(got);
    }
    from_client_ += got.size();
  }

  // False when the server has closed or reset the connection, which is passed on to ffmpeg.
  bool read_server() {
    char buffer[16384];
    const std::size_t room = std::min(sizeof buffer, kToClientBuffer - to_client_.size());
    const ssize_t n = ::recv(server_, buffer, room, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) {
      const bool reset = n < 0;
      if (!reset && client_ >= 0) (void)::send(client_, to_client_.data(), to_client_.size(), MSG_NOSIGNAL);
      if (client_ < 0) return refuse(), false;
      close_fd(client_, reset);
      return false;
    }
    to_client_.append(buffer, static_cast<std::size_t>(n));
    std::lock_guard lock(state_->mutex);
    state_->judge.answered();
    return true;
  }

  bool write_server() {
    const ssize_t n = ::send(server_, to_server_.data(), to_server_.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return true;
      close_fd(client_, true);
      return false;
    }
    to_server_.erase(0, static_cast<std::size_t>(n));
    std::lock_guard lock(state_->mutex);
    state_->judge.sent(static_cast<std::uint64_t>(n), options_.clock());
    return true;
  }

  // False when ffmpeg's side is gone.
  bool write_client() {
    const ssize_t n = ::send(client_, to_client_.data(), to_client_.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    to_client_.erase(0, static_cast<std::size_t>(n));
    return true;
  }

  int listener_;
  std::string host_;
  std::uint16_t port_;
  RtmpRelayOptions options_;
  std::shared_ptr<RtmpRelay::State> state_;
  int client_ = -1;
  int server_ = -1;
  bool server_connected_ = false;
  bool client_ended_ = false;
  bool injected_ = false;
  std::uint64_t from_client_ = 0;
  std::string to_server_;
  std::string to_client_;
};

bool read_port(std::string_view text, std::uint16_t& port) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && port != 0;
}

}  // namespace

std::string window_ack_size_message(std::uint32_t window) {
  // Basic header: format 0, chunk stream 2. Message header: timestamp 0 (3 bytes), length 4
  // (3 bytes), type 5, message stream 0 (4 bytes, little-endian). Then the size, big-endian.
  std::string message{'\x02', 0, 0, 0, 0, 0, 4, 5, 0, 0, 0, 0};
  for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((window >> shift) & 0xff);
  return message;
}

std::optional<RelayedAddress> relayable_rtmp_address(std::string_view url) {
  constexpr std::string_view kScheme = "rtmp://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view authority = url.substr(0, slash);
  if (authority.empty() || authority.find_first_of("@[]") != std::string_view::npos) return std::nullopt;
  RelayedAddress address;
  const std::size_t colon = authority.find(':');
  address.host = std::string(authority.substr(0, colon));
  if (address.host.empty()) return std::nullopt;
  if (colon != std::string_view::npos && !read_port(authority.substr(colon + 1), address.port)) return std::nullopt;
  address.path = std::string(url.substr(slash));
  // The application as ffmpeg takes it from the path: the first part, or the first two when the
  // stream's name holds another "/" that comes before any ":".
  const std::string_view path = std::string_view(address.path).substr(1);
  const std::size_t first = path.find('/');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  std::string_view app = path.substr(0, first);
  const std::size_t second = path.find('/', first + 1);
  const std::size_t mark = path.find(':', first + 1);
  if (second != std::string_view::npos && !(mark != std::string_view::npos && mark < second)) {
    app = path.substr(0, second);
  }
  address.tc_url = "rtmp://" + address.host + ":" + std::to_string(address.port) + "/" + std::string(app);
  return address;
}

void RtmpAnswerJudge::sent(std::uint64_t bytes, Clock::time_point now) {
  sent_ += bytes;
  if (owed_since_ || ended_) return;
  if (!any_answer_ || sent_ - sent_at_answer_ > 2 * window_) owed_since_ = now;
}

void RtmpAnswerJudge::answered() {
  any_answer_ = true;
  sent_at_answer_ = sent_;
  owed_since_.reset();
}

void RtmpAnswerJudge::ended() {
  ended_ = true;
  owed_since_.reset();
}

bool RtmpAnswerJudge::stalled(Clock::time_point now) const { return owed_since_ && now - *owed_since_ >= limit_; }

Result<std::shared_ptr<RtmpRelay>, std::string> RtmpRelay::start(std::string host, std::uint16_t port,
                                                                 RtmpRelayOptions options) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return fail(std::string(std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(listener);
    return fail(reason);
  }
  std::shared_ptr<RtmpRelay> relay(new RtmpRelay());
  relay->port_ = ntohs(address.sin_port);
  relay->state_ = std::make_shared<State>(options);
  relay->thread_ = Worker::start(
      "rtmp-relay", [listener, host = std::move(host), port, options = std::move(options), state = relay->state_](
                        const StopToken& stop) { Relay(listener, host, port, options, state).run(stop); });
  if (!relay->thread_.started()) ::close(listener);
  return relay;
}

RtmpRelay::~RtmpRelay() { thread_.request_stop(); }

bool RtmpRelay::stalled() const {
  std::lock_guard lock(state_->mutex);
  return state_->judge.stalled(state_->clock());
}

std::uint64_t RtmpRelay::sent_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->judge.sent_bytes();
}

bool RtmpRelay::stop(std::chrono::milliseconds limit) {
  thread_.request_stop();
  return thread_.wait_for(limit);
}

}  // namespace zx::video
