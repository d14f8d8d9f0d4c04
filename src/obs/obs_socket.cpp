/*
 * Opens a TCP connection, upgrades it to a WebSocket and then exchanges masked frames and JSON
 * messages over it. open_obs_socket builds the connected ObsSocket that the send and read
 * functions then borrow. Outgoing messages run through ws_send_text, ws_client_frame and
 * write_all; incoming bytes run through recv_some, read_rest and ws_read_frame, with ws_recv_json
 * and obs_request on top. The receive time-out on the descriptor is shared state that all reading
 * depends on: it makes a quiet connection return control so that the loops can check their
 * deadlines. Failures travel as Result texts or as a Failed frame, except that a failing random
 * source throws.
 */
#include "obs/obs_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::obs {
namespace {

using Clock = std::chrono::steady_clock;

// Joined to the key text before hashing in ws_expected_accept; the protocol fixes it, so any
// change makes every handshake fail.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Kept in lower case because ws_check_handshake_answer lowers only the received characters before
// comparing.
constexpr std::string_view kAcceptHeader = "sec-websocket-accept:";  // 21 bytes

std::string error_text(int error) { return std::strerror(error); }

// A failure of the open connection, in Swedish, with the system's own words after.
std::string broken_text(int error) { return "förbindelsen med OBS bröts: " + error_text(error); }

// A message from OBS that does not read as JSON, in Swedish, with the reader's words after.
std::string not_json_text(const std::exception& error) {
  return "OBS skickade något som inte är JSON: " + std::string(error.what());
}

// A receive time-out set with SO_RCVTIMEO shows up as one of these two errors, which may or may
// not be the same number on a given platform.
bool is_time_out(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

std::string base64(const unsigned char* bytes, std::size_t size) {
  // Four characters for each begun group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. For 16 bytes that is 4 * 6 + 1 = 25, and the later resize cuts the
  // text to the 24 characters returned.
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(size));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void random_bytes(unsigned char* out, int size) {
  if (RAND_bytes(out, size) != 1) {
    // The strong source is the only one used for keys and masks; without it nothing is sent.
    throw std::runtime_error("RAND_bytes misslyckades");
  }
}

// Splits the time into whole seconds and microseconds: 200 ms gives 0 s and 200000 µs, 4000 ms
// gives 4 s and 0 µs. A time of zero means no time-out at all to the socket, so a read could then
// block for good.
bool set_time_out(int fd, int option, std::chrono::milliseconds time) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(time.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((time.count() % 1000) * 1000);
  return setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0;
}

// The failure is the system's words alone; each caller puts its Swedish sentence before them.
Result<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // could end the whole process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(error_text(errno));
    }
    // send may take only part of the bytes, so the loop goes on with what is left. When a later
    // send fails, the earlier part is already on its way and the peer holds a cut frame.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// One recv; the outcome's error is 0 on success, -1 for the end of the stream.
struct RecvOutcome {
  std::size_t count = 0;
  int error = 0;
};

// Waits at most the descriptor's receive time-out and may return fewer bytes than asked for.
// `size` must be above zero, since a recv of zero bytes returns 0 and would be taken for the end
// of the stream.
RecvOutcome recv_some(int fd, char* out, std::size_t size) {
  for (;;) {
    const ssize_t got = ::recv(fd, out, size, 0);
    if (got > 0) return {static_cast<std::size_t>(got), 0};
    if (got == 0) return {0, -1};
    if (errno == EINTR) continue;
    return {0, errno};
  }
}

constexpr std::string_view kUnexpectedEnd = "oväntat slut på data från OBS";

// obs-websocket closes with 4009 when the password's answer to its challenge is wrong.
constexpr unsigned kAuthenticationFailed = 4009;

// Why OBS closed, from the close frame's payload (a status code first, when there is one).
std::string close_text(std::string_view payload) {
  if (payload.size() >= 2) {
    // The code is big-endian: bytes 0x0F and 0xA9 give 15 * 256 + 169 = 4009. The casts matter
    // because a signed char of 0xA9 would widen to a negative number.
    const unsigned code = (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
    if (code == kAuthenticationFailed) return std::string(kObsWrongPasswordText);
  }
  return "OBS stängde websocket";
}

// Reads exactly `size` bytes of a frame already begun: idle time-outs are waited through until
// `deadline`; past it the frame counts as cut.
Result<void, std::string> read_rest(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  std::size_t have = 0;
  while (have < size) {
    const auto got = recv_some(fd, out + have, size - have);
    if (got.error == -1) return fail(std::string(kUnexpectedEnd));
    if (got.error != 0) {
      // The deadline is looked at only after a recv that timed out, so this relies on the short
      // idle_read time-out set once the handshake is done. With 200 ms there, a stalled frame is
      // given up at most about 200 ms past its deadline.
      if (is_time_out(got.error) && Clock::now() < deadline) continue;
      if (is_time_out(got.error)) return fail(std::string("OBS-ramen kom inte fram hel"));
      return fail(broken_text(got.error));
    }
    have += got.count;
  }
  return {};
}

// Returns a connected, blocking descriptor that the caller must close; on failure it is closed
// here. The connect is started in non-blocking mode so that poll, not the system's much longer
// default, bounds the wait.
Result<int, std::string> connect_with_time_out(const addrinfo& address, std::chrono::milliseconds time) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return fail(error_text(errno));
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int error = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
    } else {
      pollfd waiting{fd, POLLOUT, 0};
      int ready = 0;
      do {
        ready = ::poll(&waiting, 1, static_cast<int>(time.count()));
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready < 0) {
        error = errno;
      } else {
        socklen_t size = sizeof error;
        // poll reports the socket as writable when the connect fails too, so the real outcome is
        // fetched with SO_ERROR, which leaves `error` at 0 on success.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
  }
  if (error != 0) {
    ::close(fd);
    return fail(error_text(error));
  }
  // Back to blocking mode, since SO_RCVTIMEO and SO_SNDTIMEO only give a timed wait on a blocking
  // socket; otherwise recv would return at once and the read loops would spin.
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const int on = 1;
  // Sends small frames at once instead of holding them back to be gathered into larger packets.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

std::string obs_address_text(std::string_view host, std::uint16_t port) {
  // A colon marks a bare IPv6 host, which needs brackets to keep its own colons apart from the
  // port's: "::1" with 4455 gives "[::1]:4455", while "[::1]" is not bracketed twice.
  const bool bare_ipv6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
  return (bare_ipv6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

// Takes over the descriptor and leaves -1 behind, so the moved-from object's destructor does not
// close a connection that is now owned here. The id counter is loaded and stored by value because
// an atomic cannot be moved.
ObsSocket::ObsSocket(ObsSocket&& other) noexcept
    : on_event(std::move(other.on_event)),
      fd_(std::exchange(other.fd_, -1)),
      times_(other.times_),
      next_request_id_(other.next_request_id_.load()) {}

ObsSocket& ObsSocket::operator=(ObsSocket&& other) noexcept {
  // Without this check, moving an object onto itself would close its own live descriptor.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    times_ = other.times_;
    next_request_id_.store(other.next_request_id_.load());
    on_event = std::move(other.on_event);
  }
  return *this;
}

ObsSocket::~ObsSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ws_upgrade_request(std::string_view host, std::uint16_t port, std::string_view key) {
  std::string request = "GET / HTTP/1.1\r\nHost: ";
  request += host;
  request += ":" + std::to_string(port);
  request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  request += key;
  request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  return request;
}

// Hashes the key as its base64 text, not the 16 random bytes behind it. The SHA-1 digest is 20
// bytes, which gives an accept value of 28 characters.
std::string ws_expected_accept(std::string_view key) {
  std::string input(key);
  input += kAcceptGuid;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha1(), nullptr);
  return base64(digest.data(), size);
}

Result<void, std::string> ws_check_handshake_answer(std::string_view answer, std::string_view expected_accept) {
  if (answer.find("101") == std::string_view::npos) return fail(std::string("OBS websocket-handskakning misslyckades"));
  std::size_t start = 0;
  // When the answer ends in a newline, `start` reaches answer.size(); the last line is then empty,
  // no further newline is found and the loop ends.
  while (start <= answer.size()) {
    const auto end = answer.find('\n', start);
    std::string_view line = answer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Shorter lines cannot hold the header name, and skipping them keeps line[i] within bounds.
    if (line.size() >= kAcceptHeader.size()) {
      bool matches = true;
      for (std::size_t i = 0; i < kAcceptHeader.size() && matches; ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        matches = c == kAcceptHeader[i];
      }
      if (matches) {
        // The header name is matched without regard to ASCII case, but the value must match
        // exactly, since base64 is case-sensitive. The first such header decides; a wrong value is
        // not made good by a later one.
        const auto value = trim_white_space(line.substr(line.find(':') + 1));
        if (value == expected_accept) return {};
        break;
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fail(std::string("OBS websocket-accept stämde inte"));
}

Result<ObsSocket, std::string> open_obs_socket(std::string_view host, std::uint16_t port, const ObsSocketTimes& times) {
  // getaddrinfo needs NUL-terminated text, which a string_view does not promise.
  const std::string host_text(host);
  const std::string port_text = std::to_string(port);
  const std::string where = obs_address_text(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int lookup = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &found);
  if (lookup != 0) {
    const std::string text = lookup == EAI_SYSTEM ? error_text(errno) : std::string(gai_strerror(lookup));
    return fail("Hittar inte OBS-datorn " + where + " — kontrollera adressen (" + text + ")");
  }
  if (found == nullptr) return fail("Hittar inte OBS-datorn " + where + " — kontrollera adressen");
  auto connected = connect_with_time_out(*found, times.connect);
  ::freeaddrinfo(found);
  if (!connected) {
    return fail("Når inte OBS på " + where + " (" + connected.error() +
                ") — starta OBS och slå på WebSocket Server (Tools)");
  }
  // From here the socket object owns the descriptor, so every early return below, and an exception
  // from random_bytes, closes it.
  ObsSocket socket(*connected, times);
  const int fd = socket.fd();

  // Every failure from here on says, in Swedish, what OBS at its address did, the system's words after.
  const std::string named = "OBS på " + where;
  // handshake_read bounds each recv during the upgrade; it is exchanged for the shorter idle_read
  // once the answer is accepted.
  if (!set_time_out(fd, SO_RCVTIMEO, times.handshake_read) || !set_time_out(fd, SO_SNDTIMEO, times.write)) {
    return fail("Anslutningen till " + named + " gick inte att ställa in: " + error_text(errno));
  }
  std::array<unsigned char, 16> key_bytes{};
  random_bytes(key_bytes.data(), static_cast<int>(key_bytes.size()));
  const std::string key = base64(key_bytes.data(), key_bytes.size());
  if (auto written = write_all(fd, ws_upgrade_request(host, port, key)); !written) {
    return fail(named + " tog inte emot WebSocket-handskakningen: " + written.error());
  }

  std::string answer;
  // Reads one byte at a time so as to stop exactly after the blank line. A larger read could
  // swallow the start of a first frame sent right behind the answer, and ws_read_frame would then
  // begin in the middle of it.
  while (answer.size() < kMaxHandshakeAnswer && !answer.ends_with("\r\n\r\n")) {
    char byte = 0;
    const auto got = recv_some(fd, &byte, 1);
    if (got.error == -1) {
      return fail(named + " stängde anslutningen under WebSocket-handskakningen: " + std::string(kUnexpectedEnd));
    }
    if (got.error == EAGAIN || got.error == EWOULDBLOCK || got.error == ETIMEDOUT) {
      return fail(named + " svarade inte på WebSocket-handskakningen: " + error_text(got.error));
    }
    if (got.error != 0) {
      return fail(named + " stängde anslutningen under WebSocket-handskakningen: " + error_text(got.error));
    }
    answer.push_back(byte);
  }
  if (auto checked = ws_check_handshake_answer(decode_utf8_lossy(answer), ws_expected_accept(key)); !checked) {
    return fail(checked.error());
  }
  // ws_read_frame needs this short time-out to report a quiet connection, and the deadlines of its
  // callers are checked only between such reads.
  if (!set_time_out(fd, SO_RCVTIMEO, times.idle_read)) {
    return fail("Anslutningen till " + named + " gick inte att ställa in: " + error_text(errno));
  }
  return socket;
}

// Builds the whole frame in memory, ready for write_all. The high bit of the second byte says that
// the payload is masked, which a server requires of its clients. Throws when no random mask can be
// had.
std::string ws_client_frame(std::uint8_t opcode, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  const std::uint64_t length = payload.size();
  // Lengths up to 125 sit in the second byte itself: 5 gives 0x85. The values 126 and 127 announce
  // a longer field, so 300 gives 0xFE 0x01 0x2C, and 70000 gives 0xFF followed by eight big-endian
  // bytes ending in 01 11 70.
  if (length <= 125) {
    frame.push_back(static_cast<char>(0x80 | length));
  } else if (length <= 0xFFFF) {
    frame.push_back(static_cast<char>(0xFE));
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0xFF));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  std::array<unsigned char, 4> mask{};
  random_bytes(mask.data(), 4);
  frame.append(reinterpret_cast<const char*>(mask.data()), 4);
  const std::size_t start = frame.size();
  frame.append(payload);
  // The mask index counts from the start of the payload, not of the frame, as the receiver undoes
  // it the same way.
  for (std::size_t i = 0; i < payload.size(); ++i) frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i % 4]);
  return frame;
}

Result<void, std::string> ws_send_text(ObsSocket& socket, const ObsMessage& message) {
  std::string text;
  try {
    // An exception from writing the message as text becomes an ordinary failure, and nothing has
    // been sent at that point.
    text = obs_message_text(message);
  } catch (const std::exception& error) {
    return fail("meddelandet till OBS gick inte att skriva: " + std::string(error.what()));
  }
  if (auto written = write_all(socket.fd(), ws_client_frame(0x1, text)); !written) {
    return fail("kunde inte skicka till OBS: " + written.error());
  }
  return {};
}

// Reads one frame, or reports NothingYet when no byte came within the receive time-out or when the
// frame was a ping or pong. A Failed frame carries its text in `bytes`.
WsFrame ws_read_frame(ObsSocket& socket) {
  const int fd = socket.fd();
  auto failed = [](std::string text) { return WsFrame{WsFrame::Kind::Failed, std::move(text)}; };
  std::array<unsigned char, 2> head{};
  // The first byte is read alone because only here is a time-out harmless: nothing has been
  // consumed, so the next call can start afresh at a frame boundary.
  const auto first = recv_some(fd, reinterpret_cast<char*>(head.data()), 1);
  if (first.error == -1) return failed(std::string(kUnexpectedEnd));
  if (first.error != 0) {
    if (is_time_out(first.error)) return WsFrame{};
    return failed(broken_text(first.error));
  }
  // The frame has begun: its rest is read to its end or the connection counts as broken.
  const auto deadline = Clock::now() + socket.times().frame_rest;
  if (auto rest = read_rest(fd, reinterpret_cast<char*>(head.data()) + 1, 1, deadline); !rest) {
    return failed(rest.error());
  }
  const int opcode = head[0] & 0x0F;
  const bool masked = (head[1] & 0x80) != 0;
  // The low seven bits are the length itself up to 125; 126 means that two length bytes follow,
  // 127 that eight do.
  std::uint64_t length = head[1] & 0x7F;
  if (length == 126) {
    std::array<unsigned char, 2> bytes{};
    if (auto rest = read_rest(fd, reinterpret_cast<char*>(bytes.data()), 2, deadline); !rest) return failed(rest.error());
    length = (std::uint64_t{bytes[0]} << 8) | bytes[1];
  } else if (length == 127) {
    std::array<unsigned char, 8> bytes{};
    if (auto rest = read_rest(fd, reinterpret_cast<char*>(bytes.data()), 8, deadline); !rest) return failed(rest.error());
    length = 0;
    for (const auto byte : bytes) length = (length << 8) | byte;
    // Checked before the resize below, so a huge announced length cannot cause a huge allocation.
    // The two-byte form needs no check, as it ends at 65535, below the limit.
    if (length > kMaxObsFrame) return failed("OBS-ram för stor");
  }
  // Control frames carry at most 125 bytes, so the pong that echoes this payload fits the one-byte
  // length form.
  if (opcode == 0x9 && length > 125) return failed("OBS-ping för stor");
  std::array<unsigned char, 4> mask{};
  if (masked) {
    if (auto rest = read_rest(fd, reinterpret_cast<char*>(mask.data()), 4, deadline); !rest) return failed(rest.error());
  }
  std::string payload;
  if (length > 0) {
    payload.resize(static_cast<std::size_t>(length));
    if (auto rest = read_rest(fd, payload.data(), payload.size(), deadline); !rest) return failed(rest.error());
    if (masked) {
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    }
  }
  switch (opcode) {
    case 0x8:
      // A close frame is reported as a failure, so waiting callers stop at once instead of running
      // to their deadline.
      return failed(close_text(payload));
    case 0x9:
      (void)write_all(fd, ws_client_frame(0xA, payload));
      // Counted as nothing received, so the caller gets to check its deadline even if pings keep
      // coming.
      return WsFrame{};
    case 0xA:
      return WsFrame{};
    default:
      return WsFrame{WsFrame::Kind::Payload, std::move(payload)};
  }
}

// Returns the first payload that arrives, whatever message it holds. The deadline is tested only
// after a read that brought none, so even a wait of zero makes one read, and a message that comes
// slightly late is still returned.
Result<nlohmann::json, std::string> ws_recv_json(ObsSocket& socket, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    auto frame = ws_read_frame(socket);
    switch (frame.kind) {
      case WsFrame::Kind::Payload:
        try {
          // A payload that does not parse ends the call, but its frame has been read in full, so
          // the stream still stands at a frame boundary.
          return nlohmann::json::parse(frame.bytes);
        } catch (const nlohmann::json::exception& error) {
          return fail(not_json_text(error));
        }
      case WsFrame::Kind::Failed:
        return fail(std::move(frame.bytes));
      case WsFrame::Kind::NothingYet:
        if (Clock::now() >= deadline) return fail(std::string("timeout från OBS"));
        // Leaves only the switch; the loop then reads again.
        break;
    }
  }
}

Result<ObsResponse, std::string> obs_request(ObsSocket& socket, std::string_view request_type,
                                             const nlohmann::json* request_data, std::chrono::milliseconds wait,
                                             std::string* sent_id) {
  const std::string id = std::to_string(socket.take_request_id());
  // Set before anything is built or sent, so the caller has the id on every failure return.
  if (sent_id) *sent_id = id;
  const auto message =
      request_data ? build_obs_request(request_type, id, *request_data) : build_obs_request(request_type, id);
  if (auto sent = ws_send_text(socket, message); !sent) return fail(sent.error());
  // The wait is counted from after the send, so time spent writing does not shorten it.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // One frame at a time, so the session's own sending goes on while this answer is awaited.
    if (socket.on_wait) socket.on_wait();
    auto frame = ws_read_frame(socket);
    if (frame.kind == WsFrame::Kind::Failed) return fail(std::move(frame.bytes));
    if (frame.kind == WsFrame::Kind::NothingYet) {
      if (std::chrono::steady_clock::now() >= deadline) return fail(std::string("timeout från OBS"));
      continue;
    }
    nlohmann::json received;
    try {
      received = nlohmann::json::parse(frame.bytes);
    } catch (const nlohmann::json::exception& error) {
      return fail(not_json_text(error));
    }
    // Only the id is compared, so a response that reports a failed request is returned as a result
    // too, and the caller must look at its content.
    if (auto response = parse_obs_response(received); response && response->request_id == id) {
      if (socket.on_event) socket.on_event(received);  // heard; no answer the session awaits
      return *response;
    }
    // A response with another id, such as a late one to a request that has timed out, is passed on
    // here and the wait goes on.
    if ((is_obs_op(received, 5) || is_obs_op(received, 7)) && socket.on_event) socket.on_event(received);
    // Tested after a payload as well, so a steady stream of events cannot keep the request waiting
    // past its deadline.
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("timeout från OBS: inget svar på " + std::string(request_type));
    }
  }
}

}  // namespace zx::obs
