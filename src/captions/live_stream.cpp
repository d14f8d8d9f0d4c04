#include "captions/live_stream.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>
#include <variant>

#include "captions/live_router.h"
#include "core/unicode.h"
#include "http/api_response.h"
#include "http/query.h"

namespace zx::captions {

using zx::translation::BusEventHandle;
using zx::translation::BusReceiver;
using zx::translation::EventBus;
using zx::translation::Received;

struct CaptionStreams::Counts {
  mutable std::mutex mutex;
  std::size_t total = 0;
};

namespace {

constexpr std::string_view kRetryMessage = "retry:2000\n\n";
constexpr std::string_view kPingComment = ": ping\n\n";

// One open stream's place in the count, given back when the stream ends.
class StreamSlot {
 public:
  explicit StreamSlot(std::shared_ptr<CaptionStreams::Counts> counts) : counts_(std::move(counts)) {}
  StreamSlot(const StreamSlot&) = delete;
  StreamSlot& operator=(const StreamSlot&) = delete;
  ~StreamSlot() {
    std::lock_guard lock(counts_->mutex);
    --counts_->total;
  }

 private:
  std::shared_ptr<CaptionStreams::Counts> counts_;
};

// The SSE message of an event: its id, its kind and its data, one "data: " field per line.
std::string event_message(const zx::translation::BusEvent& event) {
  std::string out;
  out.reserve(event.data.size() + event.kind.size() + 40);
  out += "id: ";
  out += std::to_string(event.id);
  out += "\nevent: ";
  out += event.kind;
  out += '\n';
  std::string_view data = event.data;
  while (true) {
    const auto end = data.find('\n');
    out += "data: ";
    out += data.substr(0, end);
    out += '\n';
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  out += '\n';
  return out;
}

// The body of one stream. The server pulls one piece at a time; when no event waits, the pull
// is answered later: by the publisher's wake, by the keep-alive timer, or never after cancel.
class LiveEvents final : public http::BodySource, public std::enable_shared_from_this<LiveEvents> {
 public:
  using Deliver = std::function<void(std::optional<std::string>)>;

  LiveEvents(std::shared_ptr<EventBus> bus, zx::translation::BusSubscription sub, std::vector<std::string> filter,
             std::shared_ptr<StreamTimers> timers, std::unique_ptr<StreamSlot> slot)
      : bus_(std::move(bus)),
        receiver_(std::move(sub.receiver)),
        replay_(sub.replay.begin(), sub.replay.end()),
        cursor_(sub.cursor),
        filter_(std::move(filter)),
        timers_(std::move(timers)),
        slot_(std::move(slot)),
        last_piece_(timers_->now()) {}

  ~LiveEvents() override {
    if (timer_ != 0) timers_->cancel(timer_);
  }

  void pull(Deliver deliver) override {
    std::optional<std::string> piece;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      auto next = next_or_wait();
      if (!next) {
        waiting_ = std::move(deliver);
        if (timer_ == 0) {
          std::weak_ptr<LiveEvents> weak = weak_from_this();
          const auto round = ++timer_round_;
          timer_ = timers_->schedule(last_piece_ + kPingAfter, [weak, round] {
            if (auto self = weak.lock()) self->on_ping(round);
          });
        }
        return;
      }
      piece = std::move(*next);
      last_piece_ = timers_->now();
    }
    deliver(std::move(piece));
  }

  void cancel() override {
    BusReceiver ended;
    std::unique_ptr<StreamSlot> slot;
    Deliver dropped;
    std::uint64_t timer = 0;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      ended = std::move(receiver_);
      replay_.clear();
      slot = std::move(slot_);
      dropped = std::move(waiting_);
      std::swap(timer, timer_);
    }
    if (timer != 0) timers_->cancel(timer);
  }

 private:
  // Under mutex_. The next piece; an inner none ends the body; an outer none: nothing yet.
  std::optional<std::optional<std::string>> next_piece() {
    if (!retry_sent_) {
      retry_sent_ = true;
      return std::optional<std::string>(std::string(kRetryMessage));
    }
    while (true) {
      BusEventHandle event;
      if (!replay_.empty()) {
        event = std::move(replay_.front());
        replay_.pop_front();
      } else {
        auto got = receiver_.try_receive();
        switch (got.kind) {
          case Received::Kind::Event:
            event = std::move(got.event);
            break;
          case Received::Kind::Lagged: {
            // Whatever the history still holds after the cursor; older events are lost.
            auto again = bus_->history_after(cursor_);
            replay_.assign(again.begin(), again.end());
            continue;
          }
          case Received::Kind::Closed:
            return std::optional<std::string>();
          case Received::Kind::Empty:
            return std::nullopt;
        }
      }
      if (event->id <= cursor_) continue;  // seen already (replay and receiver overlap)
      cursor_ = event->id;
      if (!filter_.empty() && std::find(filter_.begin(), filter_.end(), event->lang) == filter_.end()) continue;
      return std::optional<std::string>(event_message(*event));
    }
  }

  // Under mutex_. The next piece, or none after asking the receiver for a wake on the next event.
  std::optional<std::optional<std::string>> next_or_wait() {
    while (true) {
      if (auto next = next_piece()) return next;
      // False: an event arrived after the look (or the bus ended); look again.
      if (receiver_.wake_on_next(wake_function())) return std::nullopt;
    }
  }

  void on_wake() {
    Deliver deliver;
    std::optional<std::string> piece;
    std::uint64_t timer = 0;
    {
      std::lock_guard lock(mutex_);
      if (!waiting_) return;
      auto next = next_or_wait();
      if (!next) return;  // only events the filter drops: wait on
      piece = std::move(*next);
      deliver = std::move(waiting_);
      waiting_ = nullptr;
      last_piece_ = timers_->now();
      std::swap(timer, timer_);
    }
    if (timer != 0) timers_->cancel(timer);
    deliver(std::move(piece));
  }

  // `round` tells a timer that was cancelled too late from the current one.
  void on_ping(std::uint64_t round) {
    Deliver deliver;
    {
      std::lock_guard lock(mutex_);
      if (round != timer_round_ || timer_ == 0) return;
      timer_ = 0;
      if (!waiting_) return;
      deliver = std::move(waiting_);
      waiting_ = nullptr;
      receiver_.stop_waiting();
      last_piece_ = timers_->now();
    }
    deliver(std::string(kPingComment));
  }

  std::function<void()> wake_function() {
    std::weak_ptr<LiveEvents> weak = weak_from_this();
    return [weak] {
      if (auto self = weak.lock()) self->on_wake();
    };
  }

  std::mutex mutex_;
  std::shared_ptr<EventBus> bus_;
  BusReceiver receiver_;
  std::deque<BusEventHandle> replay_;
  std::uint64_t cursor_;
  std::vector<std::string> filter_;
  std::shared_ptr<StreamTimers> timers_;
  std::unique_ptr<StreamSlot> slot_;
  StreamTimers::Clock::time_point last_piece_;
  Deliver waiting_;
  std::uint64_t timer_ = 0;
  std::uint64_t timer_round_ = 0;
  bool retry_sent_ = false;
  bool cancelled_ = false;
};

}  // namespace

std::vector<std::string> parse_language_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size() && out.size() < 6) {
    auto end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string piece(trim_white_space(text.substr(start, end - start)));
    start = end + 1;
    for (char& c : piece) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const bool valid = (piece.size() == 2 || piece.size() == 3) &&
                       std::all_of(piece.begin(), piece.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (valid && std::find(out.begin(), out.end(), piece) == out.end()) out.push_back(std::move(piece));
  }
  return out;
}

CaptionStreams::CaptionStreams(std::shared_ptr<StreamTimers> timers, std::size_t most)
    : timers_(std::move(timers)), most_(most), counts_(std::make_shared<Counts>()) {}

std::size_t CaptionStreams::open_streams() const {
  std::lock_guard lock(counts_->mutex);
  return counts_->total;
}

http::HttpReply CaptionStreams::live_stream(std::shared_ptr<EventBus> bus, const http::RouteRequest& request) {
  const auto query = http::target_query(request.target);
  std::vector<std::string> filter;
  if (const auto lang = http::find_query_param(query, "lang")) filter = parse_language_list(*lang);
  // Subscribed before it is counted: a stream counted as open receives every event published
  // after that.
  auto sub = bus->subscribe_from(read_resume_id(request.headers, query));
  {
    std::lock_guard lock(counts_->mutex);
    if (counts_->total >= most_) return http::to_http_response(http::error_response(503, kTooManyStreamsMessage));
    ++counts_->total;
  }
  auto slot = std::make_unique<StreamSlot>(counts_);
  auto events = std::make_shared<LiveEvents>(bus, std::move(sub), std::move(filter), timers_, std::move(slot));

  http::HttpReply reply;
  reply.status = 200;
  reply.headers.emplace_back("Content-Type", "text/event-stream");
  reply = http::insert_headers(std::move(reply), {{"Cache-Control", "no-store"}, {"x-accel-buffering", "no"}});
  reply.source = std::move(events);
  return reply;
}

}  // namespace zx::captions
