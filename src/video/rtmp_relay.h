#pragma once
// A relay on loopback between ffmpeg's RTMP output and the stream server, which asks the server
// to acknowledge what it receives and judges it by those answers. A server whose program has
// stopped reading (paused, hung) still has its system acknowledge the bytes and even widen its
// window, at a low bit rate for minutes, so the connection's counts tell nothing; the server's own
// RTMP acknowledgements stop at once. ffmpeg never asks for them, so the relay does: right after
// the handshake it sends the server one "Window Acknowledgement Size" message of its own, and the
// server then answers every `window` bytes it has read.
//
//   auto address = relayable_rtmp_address("rtmp://example.org/live/key");    // none for rtmps://
//   auto relay = RtmpRelay::start(address->host, address->port, {.window = 2048});
//   ffmpeg ... -f flv -rtmp_tcurl <address->tc_url> rtmp://127.0.0.1:<relay->port()><address->path>
//   if (relay->stalled()) ...   // the server has not answered for a while what it was sent
//
// A server that refuses or cannot be reached is passed on as a refusal (or, once ffmpeg is
// connected, as a reset); a server that closes or resets its connection closes or resets
// ffmpeg's. The relay buffers a bounded amount each way and stops reading from ffmpeg when the
// server takes nothing, as the server itself would. Its thread and sockets end with the relay.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  std::uint16_t port = 1935;
  std::string path;    // "/live/key", with any query
  std::string tc_url;  // "rtmp://example.org:1935/live"
};
// None for rtmps:// (the relay cannot see inside) and for what it cannot take apart (a user in
// the address, an IPv6 host, no application).
std::optional<RelayedAddress> relayable_rtmp_address(std::string_view url);

// Judges a server by its answers. It owes one when the client has sent something and nothing
// came back yet (the handshake), or when more than two windows have been sent since its last
// answer; it stalls when it has owed one for `limit`.
class RtmpAnswerJudge {
 public:
  using Clock = std::chrono::steady_clock;
  RtmpAnswerJudge(std::uint32_t window, std::chrono::milliseconds limit) : window_(window), limit_(limit) {}
  void sent(std::uint64_t bytes, Clock::time_point now);
  void answered();
  // The connection has ended: nothing is owed any more.
  void ended();
  bool stalled(Clock::time_point now) const;
  std::uint64_t sent_bytes() const { return sent_; }

 private:
  std::uint64_t window_;
  std::chrono::milliseconds limit_;
  std::uint64_t sent_ = 0;
  std::uint64_t sent_at_answer_ = 0;
  bool any_answer_ = false;
  bool ended_ = false;
  std::optional<Clock::time_point> owed_since_;
};

struct RtmpRelayOptions {
  std::uint32_t window = 4096;  // what the server is asked to acknowledge in one answer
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
  // What has gone to the server so far, the relay's own message included.
  std::uint64_t sent_bytes() const;
  // Ends the relay: its thread closes every socket; waits up to `limit` for that, and tells
  // whether it came.
  bool stop(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

  struct State;

 private:
  RtmpRelay() = default;
  std::uint16_t port_ = 0;
  std::shared_ptr<State> state_;
  Worker thread_;
};

}  // namespace zx::video
