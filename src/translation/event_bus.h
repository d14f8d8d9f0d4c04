#pragma once
// The live event bus: what the translation produces (segments and their translations) goes to
// every caption viewer. Each event gets a running id (1 for the first, never reused), enters a
// history of the newest 50 and is broadcast to every current receiver.
//
//   auto bus = std::make_shared<EventBus>();
//   bus->publish_translation(line);                    // from the engine's threads
//   auto sub = bus->subscribe_from(last_seen_id);      // replay + receiver + cursor, one lock hold
//   auto got = sub.receiver.try_receive();             // Event, Empty, Lagged or Closed
//
// The queue holds the newest 256 events. A receiver that fell further behind is told so once
// (with the number it missed) and goes on with the oldest event still held. Publishing never
// waits for receivers and does nothing per receiver under the bus lock: receivers that asked to
// be woken are woken after the lock is released.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zx::translation {

struct CaptionLine;
struct Segment;

inline constexpr std::string_view kSegmentEvent = "segment";
inline constexpr std::string_view kTranslationEvent = "translation";
inline constexpr std::size_t kBusHistory = 50;
inline constexpr std::size_t kBusQueue = 256;

// One published event; immutable and shared by every receiver.
struct BusEvent {
  std::uint64_t id = 0;
  std::string_view kind;  // kSegmentEvent or kTranslationEvent
  std::string lang;       // the segment's language, or the translation's target language
  std::string data;       // compact JSON of the event's object, keys in byte order
};
using BusEventHandle = std::shared_ptr<const BusEvent>;

struct BusQueue;  // the broadcast queue, shared by the bus and its receivers

// What a receive gives.
struct Received {
  enum class Kind { Event, Empty, Lagged, Closed };
  Kind kind = Kind::Empty;
  BusEventHandle event;     // Event only
  std::uint64_t missed = 0;  // Lagged only: events that left the queue unread
};

// One subscription to the queue; ends when destroyed. Not shared between threads: its owner
// serialises the calls (the wake function runs on a publisher's thread, though).
class BusReceiver {
 public:
  BusReceiver() = default;
  explicit BusReceiver(std::shared_ptr<BusQueue> queue);
  BusReceiver(BusReceiver&& other) noexcept;
  BusReceiver& operator=(BusReceiver&& other) noexcept;
  ~BusReceiver();

  Received try_receive();
  // When nothing waits to be received, keeps `wake` (replacing one kept before) and returns
  // true: the next publish calls it once, from the publishing thread, with no bus lock held.
  // When something waits (or the queue ended), keeps nothing and returns false.
  bool wake_on_next(std::function<void()> wake);
  // Forgets a kept wake function.
  void stop_waiting();

 private:
  std::shared_ptr<BusQueue> queue_;
  std::uint64_t next_ = 0;   // sequence number of the next event to receive
  std::uint64_t token_ = 0;  // identifies this receiver's wake function
};

struct BusSubscription {
  std::vector<BusEventHandle> replay;  // oldest first
  BusReceiver receiver;
  std::uint64_t cursor = 0;
};

class EventBus {
 public:
  EventBus();
  ~EventBus();  // receivers see the end after the events still held
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Adds one to the session number and returns it (the first session is 1).
  std::uint64_t begin_session();
  std::uint64_t current_session() const;
  // The id of the newest event, 0 before the first.
  std::uint64_t latest_event_id() const;

  // Publishes `data` (a JSON object) under `kind` ("segment" or "translation"; anything else is
  // a program error) and `lang`. The JSON is written once, here.
  BusEventHandle publish(std::string_view kind, std::string lang, const nlohmann::json& data);
  // The "segment" event of a recognised segment, partial or final.
  BusEventHandle publish_segment(const Segment& segment);
  // The "translation" event of one caption line.
  BusEventHandle publish_translation(const CaptionLine& line);

  // The history's events with an id above the resume point, oldest first. A resume id beyond
  // the newest event (one from an earlier run) counts as 0.
  std::vector<BusEventHandle> history_after(std::uint64_t resume_id) const;
  // Replay, receiver and cursor in one hold of the bus lock, so no event is lost between the
  // replay and the receiver and none is in both. Without a resume id: no replay, and the cursor
  // is the newest id.
  BusSubscription subscribe_from(std::optional<std::uint64_t> resume_id);

 private:
  BusEventHandle publish_text(std::string_view kind, std::string lang, std::string data);

  struct State;
  std::unique_ptr<State> state_;
  std::shared_ptr<BusQueue> queue_;
};

}  // namespace zx::translation
