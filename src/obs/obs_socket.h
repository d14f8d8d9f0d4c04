#pragma once
// The client side of a WebSocket (RFC 6455) connection to OBS Studio's obs-websocket server: the
// TCP connect, the HTTP upgrade, masked text frames out, single frames in (pings answered) and
// whole JSON messages with a deadline. Used by the OBS client thread only.
//
//   auto socket = open_obs_socket("127.0.0.1", 4455);
//   if (!socket) hint = socket.error();  // "Når inte OBS på 127.0.0.1:4455 (Connection refused) — starta OBS …"
//   auto hello = ws_recv_json(*socket, std::chrono::seconds(4));
//
// Reads wait at most `idle_read` for the first byte of a frame (an idle connection is "nothing
// yet", not a failure); once a frame has begun, its rest must arrive within `frame_rest`, else
// the frame counts as cut and the read fails, so a stream is never read from the middle of a frame.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "obs/obs_messages.h"

namespace zx::obs {

struct ObsSocketTimes {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds handshake_read{4000};
  std::chrono::milliseconds write{3000};
  std::chrono::milliseconds idle_read{200};
  std::chrono::milliseconds frame_rest{4000};
};

// Frames above this size in the 64-bit length form are refused before any buffer is made.
inline constexpr std::uint64_t kMaxObsFrame = 1'000'000;
// A close frame ends a read with "OBS stängde websocket", or with this text when OBS closed because
// the password was wrong.
inline constexpr std::string_view kObsWrongPasswordText = "fel lösenord till OBS — kontrollera ZINTRA_OBS_PASSWORD";
// The handshake answer is read up to this many bytes.
inline constexpr std::size_t kMaxHandshakeAnswer = 8192;

// One open connection; closed (without a close frame) when destroyed. Move-only.
class ObsSocket {
 public:
  ObsSocket() = default;
  ObsSocket(int fd, ObsSocketTimes times) : fd_(fd), times_(times) {}
  ObsSocket(ObsSocket&& other) noexcept;
  ObsSocket& operator=(ObsSocket&& other) noexcept;
  ObsSocket(const ObsSocket&) = delete;
  ObsSocket& operator=(const ObsSocket&) = delete;
  ~ObsSocket();

  int fd() const { return fd_; }
  const ObsSocketTimes& times() const { return times_; }
  // Takes the next request id (1 on a fresh connection) and counts on.
  std::uint64_t take_request_id() { return next_request_id_.fetch_add(1); }

  // Given each event (op 5) that arrives while a request waits for its response or the session
  // reads between jobs (and, while a request waits, every other message too, its own response
  // last, so the session hears it); events are passed over without it.
  std::function<void(const nlohmann::json&)> on_event;
  // Called while a request waits for its response, between two reads (each waits at most
  // `idle_read`): the session sends what must not wait behind it (scene changes).
  std::function<void()> on_wait;

 private:
  int fd_ = -1;
  ObsSocketTimes times_;
  std::atomic<std::uint64_t> next_request_id_{1};
};

struct WsFrame {
  enum class Kind { Payload, NothingYet, Failed };
  Kind kind = Kind::NothingYet;
  std::string bytes;  // the payload, or the failure text
};

// OBS's address as the texts name it: host:port, an IPv6 host in brackets.
std::string obs_address_text(std::string_view host, std::uint16_t port);

// Connects, performs the upgrade and checks the accept value. Every failure text is a Swedish
// sentence that names OBS's address, the platform's own words after it. So are the failures of
// the reads and writes below (the platform's words after "förbindelsen med OBS bröts: " or
// "kunde inte skicka till OBS: ").
Result<ObsSocket, std::string> open_obs_socket(std::string_view host, std::uint16_t port,
                                               const ObsSocketTimes& times = {});

// The upgrade request exactly as written, and the accept value the server must answer for a key.
std::string ws_upgrade_request(std::string_view host, std::uint16_t port, std::string_view key);
std::string ws_expected_accept(std::string_view key);
// Judges a handshake answer (bytes as read) against the expected accept value.
Result<void, std::string> ws_check_handshake_answer(std::string_view answer, std::string_view expected_accept);

// A client frame: FIN and `opcode`, the payload masked with a fresh random key.
std::string ws_client_frame(std::uint8_t opcode, std::string_view payload);

Result<void, std::string> ws_send_text(ObsSocket& socket, const ObsMessage& message);
WsFrame ws_read_frame(ObsSocket& socket);
Result<nlohmann::json, std::string> ws_recv_json(ObsSocket& socket, std::chrono::milliseconds wait);
// A request and its answer. Another response than the one waited for, and every event, goes to
// the socket's `on_event`; `on_wait` runs before each frame is read. `sent_id`: the request's id,
// also when it fails.
Result<ObsResponse, std::string> obs_request(ObsSocket& socket, std::string_view request_type,
                                             const nlohmann::json* request_data,
                                             std::chrono::milliseconds wait = std::chrono::seconds(4),
                                             std::string* sent_id = nullptr);

}  // namespace zx::obs
