/*
 * Turns segments, caption lines and ready JSON into numbered, immutable events and stores each in
 * two places: a short history for replay and a ring for live receivers. Every publish ends in
 * publish_text, which adds the event to both under the bus lock and calls the wake functions once
 * both locks are released. subscribe_from copies the history and places a receiver at the end of
 * the ring under that same bus lock, so the two join without a gap. From then on a receiver
 * touches only the ring, which it co-owns and can still read after the bus is gone.
 */
#include "translation/event_bus.h"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/panic.h"
#include "translation/caption.h"
#include "translation/segment.h"

namespace zx::translation {

// The broadcast queue: a ring of the newest kBusQueue events, numbered by how many were sent
// before them. Receivers keep their own position; the ring is shared. Its lock is taken inside
// the bus lock (publish, subscribe) or alone (receivers), never the other way round.
struct BusQueue {
  std::mutex mutex;
  std::array<BusEventHandle, kBusQueue> ring;
  // Event number n sits in slot n % kBusQueue. With sent = 300 the ring holds numbers 44 to 299,
  // and number 256 is in slot 0. A number is one less than the event's id, because publish_text
  // advances both together.
  std::uint64_t sent = 0;
  bool closed = false;
  std::uint64_t next_token = 1;
  std::unordered_map<std::uint64_t, std::function<void()>> waiting;

  // Under `mutex`: the wake functions to call once the locks are released.
  std::vector<std::function<void()>> take_waiting() {
    std::vector<std::function<void()>> out;
    out.reserve(waiting.size());
    // Moving the functions out and clearing the map makes each one fire at most once per
    // registration; a receiver must call wake_on_next again to be woken again.
    for (auto& [token, wake] : waiting) out.push_back(std::move(wake));
    waiting.clear();
    return out;
  }
};

struct EventBus::State {
  mutable std::mutex mutex;  // the bus lock
  std::deque<BusEventHandle> history;
  // Starts at 1 so that next_id - 1 is the newest id and gives 0 while nothing has been published.
  std::uint64_t next_id = 1;
  std::uint64_t session = 0;
};

namespace {

// Call with neither lock held: a wake function may call back into the bus, and std::mutex cannot
// be locked twice by one thread. Empty functions are skipped because calling one would throw.
void wake_all(std::vector<std::function<void()>>& wakes) {
  for (auto& wake : wakes) {
    if (wake) wake();
  }
}

}  // namespace

BusReceiver::BusReceiver(std::shared_ptr<BusQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  // Starting at `sent` means that the receiver gets only events published from now on; older ones
  // have to come from the replay.
  next_ = queue_->sent;
  token_ = queue_->next_token++;
}

BusReceiver::BusReceiver(BusReceiver&& other) noexcept
    : queue_(std::move(other.queue_)), next_(other.next_), token_(other.token_) {
  // The token moves along, so a kept wake function stays registered for the new object. The source
  // must end without a queue, or its destructor would remove that function through the shared
  // token.
  other.queue_.reset();
}

BusReceiver& BusReceiver::operator=(BusReceiver&& other) noexcept {
  if (this != &other) {
    // Must come before queue_ and token_ are overwritten, since both are needed to find the wake
    // function kept for the old subscription.
    stop_waiting();
    queue_ = std::move(other.queue_);
    other.queue_.reset();
    next_ = other.next_;
    token_ = other.token_;
  }
  return *this;
}

BusReceiver::~BusReceiver() { stop_waiting(); }

Received BusReceiver::try_receive() {
  if (!queue_) return {Received::Kind::Closed, nullptr, 0};
  std::lock_guard lock(queue_->mutex);
  const auto sent = queue_->sent;
  // next_ never passes sent, so the unsigned difference cannot wrap. With sent = 1000 and next_ =
  // 700 the receiver is 300 behind: oldest is 744, 44 events are missed and reading goes on at
  // 744. Being exactly 256 behind is no lag, as that slot is not yet overwritten.
  if (sent - next_ > kBusQueue) {
    const auto oldest = sent - kBusQueue;
    const auto missed = oldest - next_;
    next_ = oldest;
    return {Received::Kind::Lagged, nullptr, missed};
  }
  if (next_ < sent) {
    auto event = queue_->ring[next_ % kBusQueue];
    ++next_;
    return {Received::Kind::Event, std::move(event), 0};
  }
  // Closed is looked at only after the ring is drained, so events still held are delivered before
  // the end is reported.
  return {queue_->closed ? Received::Kind::Closed : Received::Kind::Empty, nullptr, 0};
}

bool BusReceiver::wake_on_next(std::function<void()> wake) {
  if (!queue_) return false;
  std::lock_guard lock(queue_->mutex);
  // The check and the registration share one lock hold. publish_text advances `sent` and takes the
  // waiting functions under the same lock, so no event can slip in between and leave the receiver
  // asleep.
  if (next_ < queue_->sent || queue_->closed) return false;
  queue_->waiting[token_] = std::move(wake);
  return true;
}

void BusReceiver::stop_waiting() {
  if (!queue_) return;
  std::function<void()> dropped;  // destroyed after the lock is released
  std::lock_guard lock(queue_->mutex);
  // A function that a publish has already taken is no longer in the map, so it may still run after
  // this call returns.
  if (const auto it = queue_->waiting.find(token_); it != queue_->waiting.end()) {
    dropped = std::move(it->second);
    queue_->waiting.erase(it);
  }
}

EventBus::EventBus() : state_(std::make_unique<State>()), queue_(std::make_shared<BusQueue>()) {}

EventBus::~EventBus() {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    // Taken in the same hold that sets `closed`: a receiver either registered earlier and is woken
    // now, or sees the closed queue and is refused.
    wakes = queue_->take_waiting();
  }
  wake_all(wakes);
}

std::uint64_t EventBus::begin_session() {
  std::lock_guard lock(state_->mutex);
  return ++state_->session;
}

std::uint64_t EventBus::current_session() const {
  std::lock_guard lock(state_->mutex);
  return state_->session;
}

std::uint64_t EventBus::latest_event_id() const {
  std::lock_guard lock(state_->mutex);
  return state_->next_id - 1;
}

BusEventHandle EventBus::publish(std::string_view kind, std::string lang, const nlohmann::json& data) {
  return publish_text(kind, std::move(lang), json::write_json(data));
}

BusEventHandle EventBus::publish_text(std::string_view kind, std::string lang, std::string data) {
  // The event stores a view, so it must point at one of the constants and not at the caller's
  // text, which may be gone long before the event is.
  std::string_view static_kind;
  if (kind == kSegmentEvent) {
    static_kind = kSegmentEvent;
  } else if (kind == kTranslationEvent) {
    static_kind = kTranslationEvent;
  } else {
    panic("okänd händelse på bussen: " + std::string(kind));
  }
  std::vector<std::function<void()>> wakes;
  BusEventHandle handle;
  {
    std::lock_guard lock(state_->mutex);
    auto event = std::make_shared<BusEvent>();
    event->id = state_->next_id++;
    event->kind = static_kind;
    event->lang = std::move(lang);
    event->data = std::move(data);
    handle = std::move(event);
    // Dropping the oldest first keeps the size at kBusHistory or below: after 51 events the
    // history holds ids 2 to 51.
    if (state_->history.size() == kBusHistory) state_->history.pop_front();
    state_->history.push_back(handle);
    // Taken while the bus lock is still held, so concurrent publishers fill the ring in id order
    // and a subscriber never sees an event in just one of the two stores.
    std::lock_guard queue_lock(queue_->mutex);
    queue_->ring[queue_->sent % kBusQueue] = handle;
    ++queue_->sent;
    if (!queue_->waiting.empty()) wakes = queue_->take_waiting();
  }
  wake_all(wakes);
  return handle;
}

namespace {

// What a segment event and a translation event carry: keys in byte order, as every object of the
// bus; "dir" is "rtl" or "ltr", "html" the line as the caption pages show it.
struct SegmentEventData {
  std::string dir;
  std::uint64_t end_ms = 0;
  bool is_final = false;
  std::string html;
  std::uint64_t id = 0;
  std::string lang;
  std::uint64_t session = 0;
  std::uint64_t start_ms = 0;
  std::string text;
};

auto json_record(json::Tag<SegmentEventData>) {
  using D = SegmentEventData;
  // The keys stand in byte order, which differs from the member names: is_final is written as
  // "final" and so comes before "html". A new key belongs in its sorted place.
  return json::sorted_record<D>(json::required("dir", &D::dir), json::required("end_ms", &D::end_ms),
                                json::required("final", &D::is_final), json::required("html", &D::html),
                                json::required("id", &D::id), json::required("lang", &D::lang),
                                json::required("session", &D::session), json::required("start_ms", &D::start_ms),
                                json::required("text", &D::text));
}

struct TranslationEventData {
  std::string dir;
  std::string html;
  std::uint64_t id = 0;
  std::string lang;
  std::uint64_t session = 0;
  std::string text;
  std::vector<std::string> unresolved_refs;
  bool untranslated = false;
};

auto json_record(json::Tag<TranslationEventData>) {
  using D = TranslationEventData;
  return json::sorted_record<D>(
      json::required("dir", &D::dir), json::required("html", &D::html), json::required("id", &D::id),
      json::required("lang", &D::lang), json::required("session", &D::session), json::required("text", &D::text),
      json::required("unresolved_refs", &D::unresolved_refs), json::required("untranslated", &D::untranslated));
}

}  // namespace

BusEventHandle EventBus::publish_segment(const Segment& segment) {
  // Initialised by position, so the order must follow the members of SegmentEventData.
  // current_session() takes and releases the bus lock itself, so the caller must not hold it.
  const SegmentEventData data{is_rtl_language(segment.lang) ? "rtl" : "ltr",
                              segment.end_ms,
                              segment.is_final,
                              render_fragment(new_segment_caption(segment.id, segment.lang, segment.text)),
                              segment.id,
                              segment.lang,
                              current_session(),
                              segment.start_ms,
                              segment.text};
  return publish_text(kSegmentEvent, segment.lang, json::write_record(data));
}

BusEventHandle EventBus::publish_translation(const CaptionLine& line) {
  // The direction comes from the line's own flag and not from its language. The "id" in the data
  // is the segment's id, not the id of the event.
  const TranslationEventData data{
      line.rtl ? "rtl" : "ltr", render_fragment(line), line.segment_id, line.lang, current_session(), line.text,
      line.unresolved_refs,     line.untranslated};
  return publish_text(kTranslationEvent, line.lang, json::write_record(data));
}

namespace {

std::vector<BusEventHandle> events_after(const std::deque<BusEventHandle>& history, std::uint64_t point) {
  std::vector<BusEventHandle> out;
  for (const auto& event : history) {
    if (event->id > point) out.push_back(event);
  }
  return out;
}

// The resume id, or 0 when it lies beyond the newest event.
std::uint64_t effective_resume_point(std::uint64_t resume_id, std::uint64_t latest) {
  // With 12 as the newest id, resume id 17 becomes 0 and brings the whole history, while 12 stays
  // 12 and brings nothing.
  return resume_id > latest ? 0 : resume_id;
}

}  // namespace

std::vector<BusEventHandle> EventBus::history_after(std::uint64_t resume_id) const {
  std::lock_guard lock(state_->mutex);
  return events_after(state_->history, effective_resume_point(resume_id, state_->next_id - 1));
}

BusSubscription EventBus::subscribe_from(std::optional<std::uint64_t> resume_id) {
  std::lock_guard lock(state_->mutex);
  BusSubscription sub;
  sub.receiver = BusReceiver(queue_);
  const auto latest = state_->next_id - 1;
  if (resume_id) {
    sub.cursor = effective_resume_point(*resume_id, latest);
    // After 100 events and resume id 10 the replay is 51 to 100, since older events have left the
    // history; the cursor still says 10. The receiver then starts with id 101.
    sub.replay = events_after(state_->history, sub.cursor);
  } else {
    sub.cursor = latest;
  }
  return sub;
}

}  // namespace zx::translation
