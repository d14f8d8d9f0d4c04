#include "http/detail/idle_watch.h"

namespace zx::http::detail {

namespace {

struct IdleHandler {
  beast::tcp_stream* stream;
  std::shared_ptr<IdleWatch> watch;

  void operator()(const boost::system::error_code& ec) const {
    if (ec) return;  // a wait for another time took its place
    watch->armed.reset();
    if (!watch->reading) return;
    if (std::chrono::steady_clock::now() < watch->due) {
      watch->armed = watch->due;
      watch->timer.expires_at(watch->due);
      watch->timer.async_wait(*this);
      return;
    }
    watch->fired = true;
    boost::system::error_code ignored;
    stream->socket().cancel(ignored);
  }
};

}  // namespace

void watch_read(beast::tcp_stream& stream, const std::shared_ptr<IdleWatch>& watch,
                std::chrono::steady_clock::time_point due) {
  watch->due = due;
  watch->reading = true;
  if (watch->armed && *watch->armed <= due) return;
  watch->armed = due;
  watch->timer.expires_at(due);  // a wait for a later time ends as cancelled
  watch->timer.async_wait(IdleHandler{&stream, watch});
}

}  // namespace zx::http::detail
