#pragma once
// A relay on loopback between ffmpeg's RTMP output and the stream server, which asks the server
// to acknowledge what it receives and judges it by those answers. A server whose program has
// stopped reading (paused, hung) still has its system acknowledge the bytes and even widen its
// window, at a low bit rate for minutes, so the connection's counts tell nothing; the server's own
// RTMP acknowledgements stop at once. ffmpeg never asks for them, so the relay does: right after
// the handshake it sends the server one "Window Acknowledgement Size" message of its own, and the
// server then answers every `window` bytes it has read.
//
//   auto address = relayable_rtmp_address("rtmps://example.org/live/key");
//   auto relay = RtmpRelay::start(address->host, address->port, {.window = 2048, .tls = address->tls});
//   ffmpeg ... -f flv -rtmp_tcurl <address->tc_url> rtmp://127.0.0.1:<relay->port()><address->path>
//   if (relay->stalled()) ...   // the server has not answered for a while what it was sent
//   if (auto lag = relay->lag()) ...   // it answers, but is `*lag` behind what it was sent
//
// A server that refuses, cannot be reached, fails the TLS handshake (a certificate that does not
// hold) or leaves it unanswered is passed on as a refusal (or, once ffmpeg is connected, as a
// reset); a server that closes or resets its connection closes or resets ffmpeg's. Each end keeps
// its cause (cause()). The relay buffers a bounded amount each way and stops reading from ffmpeg when
// the server takes nothing, as the server itself would. Its thread and sockets end with the relay.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/worker.h"
#include "video/progress_watch.h"

namespace zx::video {

// The client's handshake before its first chunk: C0, C1 and C2.
inline constexpr std::size_t kRtmpHandshakeBytes = 1 + 1536 + 1536;

// A "Window Acknowledgement Size" message (type 5) as one chunk with a full header on chunk
// stream 2, message stream 0, timestamp 0: 16 bytes.
std::string window_ack_size_message(std::uint32_t window);

// A plain rtmp:// address taken apart for the relay: where the server is, the path ffmpeg is given
// behind the relay's own address, and the tcUrl ffmpeg would have sent the server itself.
struct RelayedAddress {
  std::string host;
  std::uint16_t port = 1935;  // 443 for rtmps://
  std::string path;           // "/live/key", with any query
  std::string tc_url;         // "rtmp://example.org:1935/live", "rtmps://example.org:443/live"
  bool tls = false;           // rtmps://: the relay speaks TLS to the server
};
// None for what it cannot take apart (a user in the address, an IPv6 host, no application).
std::optional<RelayedAddress> relayable_rtmp_address(std::string_view url);

// How far behind what it was sent a stream server may fall before it is told as lagging, and
// how close it must come again for that to leave.
inline constexpr std::chrono::milliseconds kLagToldFrom{4000};
inline constexpr std::chrono::milliseconds kLagGoneBelow{2000};

// The stream server's "Acknowledgement" messages (type 3) among what it sends: its handshake
// (S0+S1+S2) is passed over, then its chunks are read as far as their headers go, with the chunk
// size its own "Set Chunk Size" messages give. Every message but those two is skipped unread.
class RtmpAckReader {
 public:
  // Feeds what came next from the server; the acknowledged counts in it, in order.
  std::vector<std::uint32_t> feed(std::string_view bytes);

 private:
  struct ChunkStream {
    std::uint32_t length = 0;
    std::uint8_t type = 0;
    std::uint32_t left = 0;  // of the message, still to come
    bool extended = false;   // its timestamp is extended (4 more bytes, also in a type-3 header)
    std::string payload;     // of a control message, as it comes
  };
  std::size_t handshake_left_ = 1 + 1536 + 1536;
  std::uint32_t chunk_size_ = 128;
  std::string header_;                  // of the chunk being read, as far as it came
  std::optional<std::size_t> current_;  // in streams_: whose chunk's payload is being read
  std::uint32_t chunk_left_ = 0;        // of that payload
  std::vector<std::pair<std::uint32_t, ChunkStream>> streams_;
};

// Judges a server by its answers, by time (an injected clock). It is told what goes to the server
// as the relay takes it from the client (positions in the server's byte stream, the client's
// handshake first), when the server first answered (its handshake) and each acknowledgement: the
// server counts what it has read after the handshake and answers each time another `window` bytes
// came. It owes an answer when nothing came back yet to what was sent, or when `window` bytes
// beyond its last acknowledgement have been taken; it stalls when it has owed one for `limit`,
// counted from when the byte that made it owe was taken or from its last answer, whichever came
// later: at any bit rate a paused server is told `limit` after one window's time, never after
// more than two windows have gone unanswered. It lags by how long the data it acknowledged last
// had waited since the relay took it, or by how long the byte it owes an answer for has waited;
// the lag is told (in whole seconds) from `lag_told` and until it is below `lag_gone`.
class RtmpAnswerJudge {
 public:
  using Clock = std::chrono::steady_clock;
  RtmpAnswerJudge(std::uint32_t window, std::chrono::milliseconds limit,
                  std::chrono::milliseconds lag_told = kLagToldFrom, std::chrono::milliseconds lag_gone = kLagGoneBelow)
      : window_(window), limit_(limit), lag_told_from_(lag_told), lag_gone_below_(lag_gone) {}
  // `bytes` more taken for the server at `now`.
  void sent(std::uint64_t bytes, Clock::time_point now);
  // The server's first bytes (its handshake) came at `now`.
  void answered(Clock::time_point now);
  // An acknowledgement of `sequence` bytes read after the handshake came at `now`.
  void acknowledged(std::uint32_t sequence, Clock::time_point now);
  // The connection has ended: nothing is owed any more.
  void ended();
  bool stalled(Clock::time_point now) const;
  // How far the server is behind now (none before its handshake's answer or after the end).
  std::optional<Clock::duration> lag(Clock::time_point now) const;
  // The lag as it is told: whole seconds while it is told, none otherwise.
  std::optional<std::chrono::seconds> told_lag(Clock::time_point now);
  std::uint64_t sent_bytes() const { return sent_; }

 private:
  // When the byte at `position` (counted from 0) was taken; none when it has not been.
  std::optional<Clock::time_point> taken_at(std::uint64_t position) const;
  // Since when an answer is owed; none when none is.
  std::optional<Clock::time_point> owed_since() const;

  std::uint64_t window_;
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds lag_told_from_;
  std::chrono::milliseconds lag_gone_below_;
  std::uint64_t sent_ = 0;
  std::optional<Clock::time_point> first_sent_;
  std::optional<Clock::time_point> answered_at_;  // the server's last answer
  std::uint64_t acked_ = 0;                       // position up to which the server has read
  std::uint32_t last_sequence_ = 0;
  std::uint64_t sequence_base_ = 0;  // what the server counted before its count wrapped
  Clock::duration lag_at_answer_{};
  bool lag_told_ = false;
  bool ended_ = false;
  // Where what was taken ends and when it was taken: the marks after the acknowledged position
  // (one per tenth of a second at most).
  std::deque<std::pair<std::uint64_t, Clock::time_point>> marks_;
};

class RtmpRelay;
// What ffmpeg's lines name the relay by and the server it stands for, {"127.0.0.1:48667",
// "example.org:1935"}, so its log names the server; nothing without a relay.
std::vector<std::pair<std::string, std::string>> relay_renames(const RtmpRelay* relay);

struct RtmpRelayOptions {
  std::uint32_t window = 4096;  // what the server is asked to acknowledge in one answer
  // TLS to the server (rtmps://), its certificate checked against the system's authorities (or
  // those in `tls_authorities`, a PEM file) and the server's name or address; ffmpeg still speaks
  // plain RTMP to the relay, which then sees the server's answers inside.
  bool tls = false;
  std::string tls_authorities{};
  // How long the server may owe an answer, and leave the TLS handshake unanswered.
  std::chrono::milliseconds stall_after = kStandStillAfter;
  std::chrono::milliseconds poll{100};  // how soon a stop is seen
  std::function<RtmpAnswerJudge::Clock::time_point()> clock = [] { return RtmpAnswerJudge::Clock::now(); };
};

class RtmpRelay {
 public:
  // Listens on a free loopback port at once; the server is looked up and connected on the relay's
  // own thread. Fails with the system's reason when no port can be had.
  static Result<std::shared_ptr<RtmpRelay>, std::string> start(std::string host, std::uint16_t port,
                                                               RtmpRelayOptions options = {});
  ~RtmpRelay();
  RtmpRelay(const RtmpRelay&) = delete;
  RtmpRelay& operator=(const RtmpRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // Whether the server owes an answer for longer than the limit (RtmpAnswerJudge).
  bool stalled() const;
  // How many whole seconds the server is behind what it was sent, while that is told.
  std::optional<std::chrono::seconds> lag() const;
  // What has gone to the server so far, the relay's own message included.
  std::uint64_t sent_bytes() const;
  // Why the relay ended ffmpeg's connection, whatever ended it, before ffmpeg came or after: the
  // server could not be reached, its TLS check failed or its TLS handshake went unanswered, or it
  // closed or reset the connection (in the RTMP handshake or mid-stream). The cause in Swedish with
  // what to do (a certificate for another name, one not trusted, an address of the wrong kind), and
  // the system's or OpenSSL's own words. Set before ffmpeg's connection is refused, closed or reset,
  // so it is there when ffmpeg says its connection failed. None while nothing has ended it, or when
  // ffmpeg ended it itself.
  struct Cause {
    std::string text;
    std::string detail;
  };
  std::optional<Cause> cause() const;
  // The server as the causes name it: "example.org:443".
  const std::string& server() const { return server_; }
  // Ends the relay: its thread closes every socket; waits up to `limit` for that, and tells
  // whether it came.
  bool stop(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

  struct State;

 private:
  RtmpRelay() = default;
  std::uint16_t port_ = 0;
  std::string server_;
  std::shared_ptr<State> state_;
  Worker thread_;
};

}  // namespace zx::video
