#include "video/rtmp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "core/io_error.h"

namespace zx::video {

struct RtmpRelay::State {
  std::mutex mutex;
  RtmpAnswerJudge judge;
  std::uint64_t written = 0;  // what has gone to the server's connection
  std::optional<RtmpRelay::Cause> cause;
  std::function<RtmpAnswerJudge::Clock::time_point()> clock;
  explicit State(const RtmpRelayOptions& options) : judge(options.window, options.stall_after), clock(options.clock) {}
};

namespace {

using Clock = RtmpAnswerJudge::Clock;

// What each side may have waiting in the relay before it stops reading from that side. Toward the
// server it is much: what ffmpeg sends is taken at once and stamped, so a server that keeps up too
// slowly is told with the real size of its lag (a minute of the broadcast's stream at 2 Mbit/s).
constexpr std::size_t kToServerBuffer = 16 * 1024 * 1024;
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
    if (server_ < 0)
      return refuse(RtmpRelay::Cause{server_text() + " kunde inte nås", "name lookup or connect failed"});
    while (!stop.stop_requested()) {
      if (!step()) return;
    }
  }

 private:
  // Why ffmpeg's connection ends, kept before ffmpeg can see the end; the first cause stays.
  void keep_cause(RtmpRelay::Cause why) {
    std::lock_guard lock(state_->mutex);
    if (!state_->cause) state_->cause = std::move(why);
  }

  // The server could not be reached, failed its TLS or went away before ffmpeg came: ffmpeg's
  // connection is refused (the listener is gone) or reset.
  void refuse(RtmpRelay::Cause why) {
    keep_cause(std::move(why));
    close_fd(listener_);
    close_fd(client_, true);
  }

  // Why the server's connection ended when the server ended it (`reset`: with a reset or a failure,
  // `error` its errno; otherwise closed): in the RTMP handshake (before its whole answer came) or
  // mid-stream. An rtmp:// address whose server answers in TLS is an rtmps server's.
  RtmpRelay::Cause server_end_cause(bool reset, int error) const {
    const std::string detail = reset ? std::string(std::strerror(error)) : std::string("closed by the server");
    const std::string ended = server_text() + (reset ? " bröt anslutningen" : " stängde anslutningen");
    if (from_server_ >= kRtmpHandshakeBytes) {
      // Before it took any of the stream: it would not have this application or key.
      if (!acknowledged_) return {ended + " innan strömmen kom i gång — kontrollera adressen och strömnyckeln", detail};
      return {ended, detail};
    }
    const bool tls_answer = first_from_server_.size() == 2 &&
                            (first_from_server_[0] == '\x15' || first_from_server_[0] == '\x16') &&
                            first_from_server_[1] == '\x03';
    if (!options_.tls && tls_answer) {
      return {server_text() + " svarar med TLS — adressen ska börja med rtmps://", detail};
    }
    if (options_.tls) return {ended + " under handskakningen", detail};
    return {ended + " under handskakningen — kontrollera adressen (en rtmps-server behöver rtmps://)", detail};
  }

  // "servern example.org:443", as the refusals name it.
  std::string server_text() const { return "servern " + host_ + ":" + std::to_string(port_); }

  // Why the TLS handshake failed, told to the operator: the certificate's problem and what to do.
  RtmpRelay::Cause tls_refusal() const {
    const long verified = ssl_ ? SSL_get_verify_result(ssl_.get()) : X509_V_OK;
    if (verified == X509_V_OK) {
      const unsigned long error = ERR_peek_last_error();
      char words[256] = "";
      if (error != 0) ERR_error_string_n(error, words, sizeof words);
      return {server_text() + ": TLS-handskakningen misslyckades — kontrollera att adressen är en rtmps-server",
              error != 0 ? std::string(words) : std::string("TLS handshake failed")};
    }
    const std::string words = X509_verify_cert_error_string(verified);
    switch (verified) {
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return {server_text() + " visar ett certifikat som inte gäller för «" + host_ +
                    "» — adressens värdnamn måste stå i certifikatet (ange servern med det namn certifikatet är "
                    "utfärdat för)",
                words};
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return {server_text() +
                    " visar ett certifikat som datorn inte litar på (självsignerat eller från en egen CA) — lita på "
                    "det genom att starta programmet med SSL_CERT_FILE satt till en PEM-fil med certifikatet eller "
                    "CA:ns certifikat",
                words};
      case X509_V_ERR_CERT_HAS_EXPIRED:
      case X509_V_ERR_CERT_NOT_YET_VALID:
        return {server_text() +
                    " visar ett certifikat som har gått ut eller ännu inte gäller — förnya certifikatet "
                    "eller rätta datorns klocka",
                words};
      default:
        return {server_text() + " visar ett certifikat som inte godtogs (" + words + ")", words};
    }
  }

  // One wait for the sockets and what they allow; false when the relay has ended.
  bool step() {
    pollfd fds[3] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
    if (listener_ >= 0) fds[0] = {listener_, POLLIN, 0};
    if (client_ >= 0) {
      short events = 0;
      if (!client_ended_ && waiting_for_server() < kToServerBuffer) events |= POLLIN;
      if (!to_client_.empty()) events |= POLLOUT;
      fds[1] = {client_, events, 0};
    }
    short server_events = 0;
    if (!server_connected_) {
      server_events = POLLOUT;
    } else if (!server_ready()) {
      server_events = tls_wants_write_ ? POLLOUT : POLLIN;  // the TLS handshake
    } else {
      if (waiting_for_server() > 0) server_events |= POLLOUT;
      if (to_client_.size() < kToClientBuffer) server_events |= POLLIN;
    }
    fds[2] = {server_, server_events, 0};
    // What TLS has read and decrypted already is not seen by poll.
    const bool pending = server_ready() && ssl_ && SSL_pending(ssl_.get()) > 0 && to_client_.size() < kToClientBuffer;
    const int ready = ::poll(fds, 3, pending ? 0 : static_cast<int>(options_.poll.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (tls_unanswered(fds[2].revents)) return false;
    if (ready <= 0 && !pending) return true;
    if (fds[0].revents & POLLIN) accept_client();
    if (!server_connected_ && fds[2].revents) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(server_, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        refuse(RtmpRelay::Cause{server_text() + " kunde inte nås: " +
                                    swedish_reason(IoError{std::error_code(error, std::generic_category())}),
                                std::strerror(error)});
        return false;
      }
      if (options_.tls && !start_tls()) {
        refuse(RtmpRelay::Cause{server_text() + ": TLS kunde inte förberedas (certifikatfilen i SSL_CERT_FILE?)",
                                "TLS set-up failed"});
        return false;
      }
      server_connected_ = true;
      tls_heard_at_ = options_.clock();
      if (options_.tls && !continue_tls()) return false;
    } else if (server_connected_ && !server_ready() && fds[2].revents) {
      if (fds[2].revents & POLLIN) tls_heard_at_ = options_.clock();
      if (!continue_tls()) return false;
    }
    if (server_ready() && ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) || pending) && !read_server()) return false;
    if (server_ready() && waiting_for_server() > 0 && (fds[2].revents & POLLOUT) && !write_server()) return false;
    if (client_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !client_ended_) read_client();
    if (client_ >= 0 && !to_client_.empty() && (fds[1].revents & POLLOUT) && !write_client()) return false;
    // ffmpeg has closed its side and all it sent has gone on: the server's connection closes too.
    if (client_ended_ && waiting_for_server() == 0) {
      if (server_ready() && ssl_) (void)SSL_shutdown(ssl_.get());
      if (server_connected_) ::shutdown(server_, SHUT_WR);
      return false;
    }
    return true;
  }

  bool server_ready() const { return server_connected_ && (!options_.tls || tls_ready_); }

  // A server that takes the connection but leaves the TLS handshake unanswered for the stall's
  // bound (a plain RTMP server, which waits for a handshake of its own, or one that stays silent)
  // is no rtmps server: ffmpeg's connection is refused with that cause. True when it was.
  bool tls_unanswered(short server_events) {
    if (!options_.tls || !server_connected_ || tls_ready_ || (server_events & POLLIN)) return false;
    if (options_.clock() - tls_heard_at_ < options_.stall_after) return false;
    refuse({server_text() + ": TLS-handskakningen misslyckades — kontrollera att adressen är en rtmps-server",
            "TLS handshake unanswered"});
    return true;
  }

  // TLS over the server's connection, checked as a browser would: the system's certificate
  // authorities (or the options' file) and the server's name or address.
  bool start_tls() {
    tls_context_.reset(SSL_CTX_new(TLS_client_method()));
    if (!tls_context_) return false;
    SSL_CTX* context = tls_context_.get();
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    const bool authorities =
        options_.tls_authorities.empty()
            ? SSL_CTX_set_default_verify_paths(context) == 1
            : SSL_CTX_load_verify_locations(context, options_.tls_authorities.c_str(), nullptr) == 1;
    if (!authorities) return false;
    ssl_.reset(SSL_new(context));
    if (!ssl_ || SSL_set_fd(ssl_.get(), server_) != 1) return false;
    X509_VERIFY_PARAM* check = SSL_get0_param(ssl_.get());
    if (X509_VERIFY_PARAM_set1_ip_asc(check, host_.c_str()) != 1) {
      // A name, not an address: it is also told to the server (SNI).
      if (X509_VERIFY_PARAM_set1_host(check, host_.c_str(), 0) != 1) return false;
      SSL_set_tlsext_host_name(ssl_.get(), host_.c_str());
    }
    SSL_set_connect_state(ssl_.get());
    return true;
  }

  // One more step of the TLS handshake; false when it failed (ffmpeg's connection is then reset).
  bool continue_tls() {
    ERR_clear_error();
    const int done = SSL_do_handshake(ssl_.get());
    if (done == 1) {
      tls_ready_ = true;
      return true;
    }
    const int error = SSL_get_error(ssl_.get(), done);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      tls_wants_write_ = error == SSL_ERROR_WANT_WRITE;
      return true;
    }
    refuse(tls_refusal());
    return false;
  }

  // The server's connection read and written: the socket, or TLS over it. -1 with errno EAGAIN
  // when it must wait, 0 at its end, -1 with another errno when it failed.
  ssize_t server_recv(char* buffer, std::size_t size) {
    if (!ssl_) return ::recv(server_, buffer, size, 0);
    ERR_clear_error();
    const int n = SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
    return n > 0 ? n : tls_failure(n);
  }
  ssize_t server_send(const char* data, std::size_t size) {
    if (!ssl_) return ::send(server_, data, size, MSG_NOSIGNAL);
    ERR_clear_error();
    const int n = SSL_write(ssl_.get(), data, static_cast<int>(std::min<std::size_t>(size, 16384)));
    return n > 0 ? n : tls_failure(n);
  }
  ssize_t tls_failure(int result) {
    const int error = SSL_get_error(ssl_.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      errno = EAGAIN;
      return -1;
    }
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0)) return 0;
    if (error != SSL_ERROR_SYSCALL || errno == 0) errno = ECONNRESET;
    return -1;
  }

  void accept_client() {
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client_ >= 0) close_fd(listener_);  // one connection per relay
  }

  void read_client() {
    char buffer[16384];
    const std::size_t room = std::min(sizeof buffer, kToServerBuffer - waiting_for_server());
    const ssize_t n = ::recv(client_, buffer, room, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      client_ended_ = true;
      return;
    }
    std::string_view got(buffer, static_cast<std::size_t>(n));
    const std::size_t before_size = to_server_.size();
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
    std::lock_guard lock(state_->mutex);
    state_->judge.sent(to_server_.size() - before_size, options_.clock());
  }

  std::size_t waiting_for_server() const { return to_server_.size() - to_server_at_; }

  // False when the server has closed or reset the connection, which is passed on to ffmpeg.
  bool read_server() {
    char buffer[16384];
    const std::size_t room = std::min(sizeof buffer, kToClientBuffer - to_client_.size());
    const ssize_t n = server_recv(buffer, room);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) {
      const bool reset = n < 0;
      const RtmpRelay::Cause why = server_end_cause(reset, errno);
      if (client_ < 0) return refuse(why), false;
      keep_cause(why);
      if (!reset) (void)::send(client_, to_client_.data(), to_client_.size(), MSG_NOSIGNAL);
      close_fd(client_, reset);
      return false;
    }
    if (first_from_server_.size() < 2) {
      first_from_server_.append(buffer,
                                std::min<std::size_t>(2 - first_from_server_.size(), static_cast<std::size_t>(n)));
    }
    from_server_ += static_cast<std::uint64_t>(n);
    to_client_.append(buffer, static_cast<std::size_t>(n));
    const auto acks = acks_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!acks.empty()) acknowledged_ = true;
    const auto now = options_.clock();
    std::lock_guard lock(state_->mutex);
    state_->judge.answered(now);
    for (const std::uint32_t sequence : acks) state_->judge.acknowledged(sequence, now);
    return true;
  }

  bool write_server() {
    const ssize_t n = server_send(to_server_.data() + to_server_at_, waiting_for_server());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return true;
      refuse(server_end_cause(true, errno));
      return false;
    }
    to_server_at_ += static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
    // What has gone is dropped now and then, not at every write (the buffer can be large).
    if (to_server_at_ == to_server_.size() || to_server_at_ >= 1024 * 1024) {
      to_server_.erase(0, to_server_at_);
      to_server_at_ = 0;
    }
    std::lock_guard lock(state_->mutex);
    state_->written = written_;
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
  std::uint64_t written_ = 0;         // to the server's connection
  std::uint64_t from_server_ = 0;     // what the server has sent (inside TLS for rtmps://)
  std::string first_from_server_;     // its first two bytes
  bool acknowledged_ = false;         // it has acknowledged some of the stream
  Clock::time_point tls_heard_at_{};  // the TLS handshake began, or the server last sent in it
  std::string to_server_;
  std::size_t to_server_at_ = 0;  // what of to_server_ has gone already
  RtmpAckReader acks_;
  struct FreeContext {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };
  struct FreeSsl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  std::unique_ptr<SSL_CTX, FreeContext> tls_context_;
  std::unique_ptr<SSL, FreeSsl> ssl_;  // over server_ when the options ask for TLS
  bool tls_ready_ = false;
  bool tls_wants_write_ = false;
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
  RelayedAddress address;
  if (url.starts_with("rtmps://")) {
    address.tls = true;
    address.port = 443;
    url.remove_prefix(8);
  } else if (url.starts_with("rtmp://")) {
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view authority = url.substr(0, slash);
  if (authority.empty() || authority.find_first_of("@[]") != std::string_view::npos) return std::nullopt;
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
  address.tc_url = (address.tls ? "rtmps://" : "rtmp://") + address.host + ":" + std::to_string(address.port) + "/" +
                   std::string(app);
  return address;
}

namespace {

std::uint32_t read_big_endian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Message types the reader reads: "Set Chunk Size" and "Acknowledgement".
constexpr std::uint8_t kSetChunkSize = 1;
constexpr std::uint8_t kAcknowledgement = 3;

}  // namespace

std::vector<std::uint32_t> RtmpAckReader::feed(std::string_view bytes) {
  std::vector<std::uint32_t> acks;
  const std::size_t skipped = std::min(handshake_left_, bytes.size());
  handshake_left_ -= skipped;
  bytes.remove_prefix(skipped);
  while (!bytes.empty()) {
    if (current_) {  // a chunk's payload
      const std::size_t n = std::min<std::size_t>(chunk_left_, bytes.size());
      ChunkStream& stream = streams_[*current_].second;
      if ((stream.type == kSetChunkSize || stream.type == kAcknowledgement) && stream.payload.size() < 4) {
        stream.payload.append(bytes.substr(0, std::min<std::size_t>(n, 4 - stream.payload.size())));
      }
      bytes.remove_prefix(n);
      chunk_left_ -= static_cast<std::uint32_t>(n);
      stream.left -= static_cast<std::uint32_t>(n);
      if (chunk_left_ > 0) continue;
      current_.reset();
      if (stream.left > 0) continue;
      if (stream.payload.size() == 4) {
        const std::uint32_t value = read_big_endian(stream.payload, 0, 4);
        if (stream.type == kSetChunkSize && (value & 0x7fffffff) != 0) chunk_size_ = value & 0x7fffffff;
        if (stream.type == kAcknowledgement) acks.push_back(value);
      }
      stream.payload.clear();
      continue;
    }
    header_ += bytes.front();
    bytes.remove_prefix(1);
    // The basic header: the format and the chunk stream, in one to three bytes.
    const auto first = static_cast<unsigned char>(header_[0]);
    const std::size_t basic = (first & 0x3f) == 0 ? 2 : (first & 0x3f) == 1 ? 3 : 1;
    if (header_.size() < basic) continue;
    std::uint32_t id = first & 0x3f;
    if (basic == 2) id = 64 + static_cast<unsigned char>(header_[1]);
    if (basic == 3) id = 64 + static_cast<unsigned char>(header_[1]) + 256u * static_cast<unsigned char>(header_[2]);
    auto found = std::find_if(streams_.begin(), streams_.end(), [id](const auto& s) { return s.first == id; });
    if (found == streams_.end()) {
      streams_.emplace_back(id, ChunkStream{});
      found = std::prev(streams_.end());
    }
    ChunkStream& stream = found->second;
    const int format = first >> 6;
    const std::size_t message = format == 0 ? 11 : format == 1 ? 7 : format == 2 ? 3 : 0;
    if (header_.size() < basic + message) continue;
    bool extended = stream.extended;
    if (message > 0) extended = read_big_endian(header_, basic, 3) == 0xffffff;
    if (header_.size() < basic + message + (extended ? 4 : 0)) continue;
    stream.extended = extended;
    if (format <= 1) {
      stream.length = read_big_endian(header_, basic + 3, 3);
      stream.type = static_cast<std::uint8_t>(header_[basic + 6]);
    }
    header_.clear();
    if (stream.left == 0) {  // a new message begins
      stream.left = stream.length;
      stream.payload.clear();
    }
    chunk_left_ = std::min(chunk_size_, stream.left);
    if (chunk_left_ > 0) {
      current_ = static_cast<std::size_t>(found - streams_.begin());
    } else if (stream.type == kAcknowledgement || stream.type == kSetChunkSize) {
      stream.payload.clear();  // an empty message says nothing
    }
  }
  return acks;
}

void RtmpAnswerJudge::sent(std::uint64_t bytes, Clock::time_point now) {
  if (bytes == 0) return;
  sent_ += bytes;
  if (!first_sent_) first_sent_ = now;
  if (!marks_.empty() && now - marks_.back().second < std::chrono::milliseconds(100)) {
    marks_.back().first = sent_;
  } else {
    marks_.emplace_back(sent_, now);
  }
}

void RtmpAnswerJudge::answered(Clock::time_point now) {
  if (answered_at_) return;
  answered_at_ = now;
  // The server counts what it reads after the handshake.
  acked_ = std::min<std::uint64_t>(kRtmpHandshakeBytes, sent_);
}

void RtmpAnswerJudge::acknowledged(std::uint32_t sequence, Clock::time_point now) {
  if (!answered_at_) answered(now);
  // A count that goes back has wrapped (or was started again from 0 near the 32-bit limit).
  if (sequence < last_sequence_) sequence_base_ += last_sequence_;
  last_sequence_ = sequence;
  const std::uint64_t position = std::min(sent_, kRtmpHandshakeBytes + sequence_base_ + sequence);
  if (position < acked_) return;
  acked_ = position;
  answered_at_ = now;
  if (const auto taken = taken_at(acked_ == 0 ? 0 : acked_ - 1)) lag_at_answer_ = now - *taken;
  while (!marks_.empty() && marks_.front().first < acked_) marks_.pop_front();
}

void RtmpAnswerJudge::ended() { ended_ = true; }

std::optional<RtmpAnswerJudge::Clock::time_point> RtmpAnswerJudge::taken_at(std::uint64_t position) const {
  if (position >= sent_) return std::nullopt;
  for (const auto& [end, at] : marks_) {
    if (end > position) return at;
  }
  return std::nullopt;
}

std::optional<RtmpAnswerJudge::Clock::time_point> RtmpAnswerJudge::owed_since() const {
  if (ended_ || !first_sent_) return std::nullopt;
  if (!answered_at_) return first_sent_;
  const auto due = taken_at(acked_ + window_ - 1);
  if (!due) return std::nullopt;
  return std::max(*due, *answered_at_);
}

bool RtmpAnswerJudge::stalled(Clock::time_point now) const {
  const auto since = owed_since();
  return since && now - *since >= limit_;
}

std::optional<RtmpAnswerJudge::Clock::duration> RtmpAnswerJudge::lag(Clock::time_point now) const {
  if (ended_ || !answered_at_) return std::nullopt;
  Clock::duration lag = lag_at_answer_;
  // What it owes an answer for has waited at least this long.
  if (const auto due = taken_at(acked_ + window_ - 1)) lag = std::max(lag, now - *due);
  return lag;
}

std::optional<std::chrono::seconds> RtmpAnswerJudge::told_lag(Clock::time_point now) {
  // A server that takes nothing is told as stalled instead.
  const auto behind = stalled(now) ? std::nullopt : lag(now);
  if (!behind || *behind < lag_gone_below_) {
    lag_told_ = false;
  } else if (*behind >= lag_told_from_) {
    lag_told_ = true;
  }
  if (!lag_told_) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(*behind);
}

Result<std::shared_ptr<RtmpRelay>, std::string> RtmpRelay::start(std::string host, std::uint16_t port,
                                                                 RtmpRelayOptions options) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return fail(swedish_reason(last_io_error()));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = swedish_reason(last_io_error());
    ::close(listener);
    return fail(reason);
  }
  std::shared_ptr<RtmpRelay> relay(new RtmpRelay());
  relay->port_ = ntohs(address.sin_port);
  relay->server_ = host + ":" + std::to_string(port);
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

std::optional<std::chrono::seconds> RtmpRelay::lag() const {
  std::lock_guard lock(state_->mutex);
  return state_->judge.told_lag(state_->clock());
}

std::uint64_t RtmpRelay::sent_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->written;
}

std::optional<RtmpRelay::Cause> RtmpRelay::cause() const {
  std::lock_guard lock(state_->mutex);
  return state_->cause;
}

std::vector<std::pair<std::string, std::string>> relay_renames(const RtmpRelay* relay) {
  if (!relay) return {};
  return {{"127.0.0.1:" + std::to_string(relay->port()), relay->server()}};
}

bool RtmpRelay::stop(std::chrono::milliseconds limit) {
  thread_.request_stop();
  return thread_.wait_for(limit);
}

}  // namespace zx::video
