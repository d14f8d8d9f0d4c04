#pragma once
// The idle watch of a connection's reads: a timer that bounds each read by its due time without
// being set again for every read. Internal to the http library.
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "http/detail/server_core.h"

namespace zx::http::detail {

// Its timer waits for the due time of the read under way and is set again only when that time
// comes earlier, not for every read: when it fires during a read whose due time has moved on, it
// waits again for that time; past it, it cancels the read (the socket stays open, so a reply such
// as 408 can still go out) and marks the watch `fired`. Between reads it does nothing, so a
// firing that comes after the last read leaves the connection alone.
struct IdleWatch {
  explicit IdleWatch(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  std::chrono::steady_clock::time_point due;                   // of the read under way
  std::optional<std::chrono::steady_clock::time_point> armed;  // what the timer waits for
  bool reading = false;
  bool fired = false;
};

// The watch over the read of `stream` about to begin, due at `due`; the caller clears `reading`
// once the read is done.
void watch_read(beast::tcp_stream& stream, const std::shared_ptr<IdleWatch>& watch,
                std::chrono::steady_clock::time_point due);

// Ends the watch however its reads end: no wait outlives it.
class WatchEnd {
 public:
  explicit WatchEnd(std::shared_ptr<IdleWatch> watch) : watch_(std::move(watch)) {}
  WatchEnd(const WatchEnd&) = delete;
  ~WatchEnd() {
    watch_->reading = false;
    watch_->timer.cancel();
  }

 private:
  std::shared_ptr<IdleWatch> watch_;
};

}  // namespace zx::http::detail
