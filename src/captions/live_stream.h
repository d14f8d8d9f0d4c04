#pragma once
// GET /live/stream: the live translation's events as server-sent events. A client may ask for
// some languages only ("lang=fa,ar"), and one that reconnects (Last-Event-ID or
// "last_event_id=") gets what it missed as far as the bus's history still holds it.
//
//   CaptionStreams streams;                              // one per server
//   HttpReply reply = streams.live_stream(bus, request); // the body is pulled by the server
//
// Body: "retry:2000", then one message per event ("id: ", "event: ", "data: "), and ": ping"
// after 15 seconds without a piece. Each open stream holds its receiver (a position in the bus's
// shared ring), a cursor and at most the 50 replayed events; nothing else per event. Open streams
// are capped in all, not per client address (a hall of phones behind one router shares one);
// beyond the cap the answer is 503.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/stream_timers.h"
#include "http/http_reply.h"
#include "http/server.h"
#include "translation/event_bus.h"

namespace zx::captions {

inline constexpr std::chrono::seconds kPingAfter{15};
// Well below the server's overall cap of connections, so the streams never take all of them.
inline constexpr std::size_t kMostCaptionStreams = 1000;
inline constexpr std::string_view kTooManyStreamsMessage =
    "för många öppna textningsströmmar just nu – försök igen om en stund";

// Language codes from a comma-separated text: trimmed, ASCII lower-cased, only 2 or 3 letters
// a–z, no repeats, at most 6, in the order of first appearance.
std::vector<std::string> parse_language_list(std::string_view text);

// What all caption streams of a server share: the keep-alive timers and the count of open
// streams.
class CaptionStreams {
 public:
  explicit CaptionStreams(std::shared_ptr<StreamTimers> timers = system_stream_timers(),
                          std::size_t most = kMostCaptionStreams);

  // GET /live/stream on `bus`. Safe to call from several threads at once.
  http::HttpReply live_stream(std::shared_ptr<zx::translation::EventBus> bus, const http::RouteRequest& request);

  // Streams open right now (from every address). A stream is counted once it is subscribed, so
  // it receives every event published after the count shows it.
  std::size_t open_streams() const;

  struct Counts;

 private:
  std::shared_ptr<StreamTimers> timers_;
  std::size_t most_;
  std::shared_ptr<Counts> counts_;
};

}  // namespace zx::captions
