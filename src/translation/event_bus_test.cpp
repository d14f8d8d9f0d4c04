/*
 * Exercises the bus through its public interface: ids and replay, session numbers, the written
 * JSON, and how receivers lag, wake and end. Where the JSON is compared as a whole string, key
 * order and spacing count as much as the values; the expected HTML comes from render_fragment
 * itself, so its markup is not pinned here. Each test builds its own bus, so ids start again at 1.
 * Only the last test uses threads; the others publish and receive in a fixed order.
 */
#include "translation/event_bus.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "translation/caption.h"
#include "translation/segment.h"

namespace zx::translation {
namespace {

// Publishes `count` translation events numbered from the bus's next id.
void publish_many(EventBus& bus, int count) {
  // The "n" in the data runs from 0 to count - 1 and is independent of the event id.
  for (int i = 0; i < count; ++i) bus.publish(kTranslationEvent, "fa", nlohmann::json::object({{"n", i}}));
}

std::vector<std::uint64_t> ids_of(const std::vector<BusEventHandle>& events) {
  std::vector<std::uint64_t> ids;
  for (const auto& e : events) ids.push_back(e->id);
  return ids;
}

// Both ends are included: range(50, 51) gives 50 and 51.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> ids;
  for (auto id = from; id <= to; ++id) ids.push_back(id);
  return ids;
}

TEST(EventBus, IdsAndHistory) {
  EventBus bus;
  EXPECT_EQ(bus.latest_event_id(), 0u);
  EXPECT_EQ(bus.publish(kSegmentEvent, "sv", nlohmann::json::object())->id, 1u);
  publish_many(bus, 50);
  EXPECT_EQ(bus.latest_event_id(), 51u);
  // One segment event and 50 translation events make 51, one more than the history holds, so id 1
  // has been dropped and the replay begins at 2.
  EXPECT_EQ(ids_of(bus.history_after(0)), range(2, 51));
  EXPECT_EQ(ids_of(bus.history_after(49)), range(50, 51));
  EXPECT_TRUE(bus.history_after(51).empty());
  // an id from an earlier run of the program replays the whole history
  EXPECT_EQ(ids_of(bus.history_after(56)), range(2, 51));
}

TEST(EventBus, SubscribeFrom) {
  // Each case runs against a bus with 12 events. No resume id and resume id 12 both replay nothing
  // and leave the cursor at 12; 17 lies beyond the newest id and so behaves like 0, cursor
  // included.
  const struct {
    std::optional<std::uint64_t> resume;
    std::vector<std::uint64_t> replay;
    std::uint64_t cursor;
  } cases[] = {
      {std::nullopt, {}, 12}, {0, range(1, 12), 0}, {10, {11, 12}, 10}, {12, {}, 12}, {17, range(1, 12), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resume ? std::to_string(*c.resume) : "none");
    EventBus bus;
    publish_many(bus, 12);
    auto sub = bus.subscribe_from(c.resume);
    EXPECT_EQ(ids_of(sub.replay), c.replay);
    EXPECT_EQ(sub.cursor, c.cursor);
    // Replayed events must not come a second time through the receiver, so it is empty at first.
    // The next publish, id 13, is the first event it gives.
    EXPECT_EQ(sub.receiver.try_receive().kind, Received::Kind::Empty);
    bus.publish(kTranslationEvent, "ar", nlohmann::json::object());
    auto got = sub.receiver.try_receive();
    ASSERT_EQ(got.kind, Received::Kind::Event);
    EXPECT_EQ(got.event->id, bus.latest_event_id());
  }
}

TEST(EventBus, SessionNumbers) {
  EventBus bus;
  EXPECT_EQ(bus.current_session(), 0u);
  CaptionLine line{"fa", "x", {}, std::nullopt, 4, true, false};
  // The session number is written into the data at publishing time: the same line gives 0 before
  // the first begin_session and 1 after it.
  EXPECT_NE(bus.publish_translation(line)->data.find("\"session\":0"), std::string::npos);
  EXPECT_EQ(bus.begin_session(), 1u);
  EXPECT_EQ(bus.current_session(), 1u);
  EXPECT_NE(bus.publish_translation(line)->data.find("\"session\":1"), std::string::npos);
  EXPECT_EQ(bus.begin_session(), 2u);
}

TEST(EventBus, TranslationEventData) {
  EventBus bus;
  // The last three initialisers are the segment id, the right-to-left flag and the untranslated
  // flag. The 9 reappears as "id" in the data, although this is the first event on the bus and its
  // own id is 1.
  CaptionLine line{"fa", "خدا Joh 3:16", {}, std::nullopt, 9, true, false};
  auto event = bus.publish_translation(line);
  EXPECT_EQ(event->kind, kTranslationEvent);
  EXPECT_EQ(event->lang, "fa");
  EXPECT_EQ(event->data, R"({"dir":"rtl","html":)" + nlohmann::json(render_fragment(line)).dump() +
                             R"(,"id":9,"lang":"fa","session":0,"text":"خدا Joh 3:16","unresolved_refs":[],)"
                             R"("untranslated":false})");

  // The language is "ar" but the flag is false, and "ltr" is expected below: the direction has to
  // follow the flag.
  CaptionLine untranslated{"ar", "Gud", {"Joh 99:1", "Ps 200"}, "sv", 10, false, true};
  event = bus.publish_translation(untranslated);
  const auto value = nlohmann::json::parse(event->data);
  EXPECT_EQ(value["dir"], "ltr");
  EXPECT_EQ(value["unresolved_refs"], nlohmann::json::array({"Joh 99:1", "Ps 200"}));
  EXPECT_EQ(value["untranslated"], true);
  // the text is the generic writer's byte-ordered compact form
  EXPECT_EQ(event->data, value.dump());
}

TEST(EventBus, SegmentEventData) {
  EventBus bus;
  bus.begin_session();
  // The initialisers are id, start, end, text, language and the final flag. Start comes before end
  // here, while the JSON has "end_ms" long before "start_ms", so swapped times would show.
  auto event = bus.publish_segment(Segment{3, 1200, 4800, "Gud är god", "sv", false});
  EXPECT_EQ(event->kind, kSegmentEvent);
  EXPECT_EQ(event->lang, "sv");
  EXPECT_EQ(event->data, R"({"dir":"ltr","end_ms":4800,"final":false,"html":)" +
                             nlohmann::json(render_fragment(new_segment_caption(3, "sv", "Gud är god"))).dump() +
                             R"(,"id":3,"lang":"sv","session":1,"start_ms":1200,"text":"Gud är god"})");
  // A language tag with a region must still be recognised as right-to-left.
  event = bus.publish_segment(Segment{4, 0, 10, "سلام", "fa-IR", true});
  const auto value = nlohmann::json::parse(event->data);
  EXPECT_EQ(value["dir"], "rtl");
  EXPECT_EQ(value["final"], true);
  EXPECT_EQ(event->data, value.dump());
}

TEST(EventBus, GenericPublishWritesKeysInByteOrder) {
  EventBus bus;
  // The keys are given out of order on purpose. The generic publish asks for no fixed set of keys
  // either: this segment event has no "id" or "session" and is written as it stands.
  auto event = bus.publish(kSegmentEvent, "sv", nlohmann::json{{"text", "a b"}, {"dir", "ltr"}, {"end_ms", 5}});
  EXPECT_EQ(event->data, R"({"dir":"ltr","end_ms":5,"text":"a b"})");
  EXPECT_EQ(event->kind, kSegmentEvent);
}

// A text as the bus writes it inside its events (quotes included).
std::string bus_json_text(std::string_view text) {
  std::string out;
  zx::json::append_json_string(out, text);
  return out;
}

// The written events over every member: both directions, final or not, the references empty and
// not, translated or not, Swedish and right-to-left texts and characters that need escapes.
TEST(EventBusJson, WrittenBytes) {
  EventBus bus;
  // Two sessions make the expected number 2, which cannot be mistaken for the default 0 or for a
  // first session.
  bus.begin_session();
  bus.begin_session();
  // The cases cover empty texts, the largest 64-bit id, which would lose digits if it passed
  // through a double, and a quote, a line break and a backslash that need escapes.
  const Segment segments[] = {
      {0, 0, 0, "", "", false},
      {18446744073709551615u, 1200, 4800, "Gud är \"god\"\n\\ å", "sv", true},
      {7, 5, 6, "سلام", "fa-IR", false},
  };
  for (const auto& segment : segments) {
    SCOPED_TRACE(segment.text);
    const std::string html = render_fragment(new_segment_caption(segment.id, segment.lang, segment.text));
    EXPECT_EQ(bus.publish_segment(segment)->data,
              std::string("{\"dir\":\"") + (is_rtl_language(segment.lang) ? "rtl" : "ltr") +
                  "\",\"end_ms\":" + std::to_string(segment.end_ms) +
                  ",\"final\":" + (segment.is_final ? "true" : "false") + ",\"html\":" + bus_json_text(html) +
                  ",\"id\":" + std::to_string(segment.id) + ",\"lang\":" + bus_json_text(segment.lang) +
                  ",\"session\":2,\"start_ms\":" + std::to_string(segment.start_ms) +
                  ",\"text\":" + bus_json_text(segment.text) + "}");
  }
  // The all-empty segment again, this time against literal values, so the check does not lean on
  // is_rtl_language or std::to_string as the loop does.
  EXPECT_EQ(bus.publish_segment(segments[0])->data, R"({"dir":"ltr","end_ms":0,"final":false,"html":)" +
                                                        bus_json_text(render_fragment(new_segment_caption(0, "", ""))) +
                                                        R"(,"id":0,"lang":"","session":2,"start_ms":0,"text":""})");
  const CaptionLine lines[] = {
      {"", "", {}, std::nullopt, 0, false, false},
      {"fa", "خدا Joh 3:16", {}, std::nullopt, 9, true, false},
      {"ar", "Gud är \"god\"\t\\", {"Joh 99:1", "Ps 200", ""}, "sv", 18446744073709551615u, false, true},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line.text);
    std::string refs = "[";
    // refs starts as "[", so its size is 1 until the first reference is added and only later ones
    // get a comma. An empty reference still adds its two quotes, so the third line ends in ,""].
    for (const auto& ref : line.unresolved_refs) refs += (refs.size() > 1 ? "," : "") + bus_json_text(ref);
    refs += "]";
    EXPECT_EQ(bus.publish_translation(line)->data,
              std::string("{\"dir\":\"") + (line.rtl ? "rtl" : "ltr") +
                  "\",\"html\":" + bus_json_text(render_fragment(line)) + ",\"id\":" + std::to_string(line.segment_id) +
                  ",\"lang\":" + bus_json_text(line.lang) + ",\"session\":2,\"text\":" + bus_json_text(line.text) +
                  ",\"unresolved_refs\":" + refs + ",\"untranslated\":" + (line.untranslated ? "true" : "false") + "}");
  }
  // The line is published twice, once for the text and once to find where "id" begins. The
  // position fits both, because the data does not contain the event's own id and is the same each
  // time.
  EXPECT_EQ(bus.publish_translation(lines[2])->data.substr(bus.publish_translation(lines[2])->data.find("\"id\"")),
            R"("id":18446744073709551615,"lang":"ar","session":2,"text":"Gud är \"god\"\t\\",)"
            R"("unresolved_refs":["Joh 99:1","Ps 200",""],"untranslated":true})");
}

TEST(BusReceiver, LagReportsMissedEventsThenGoesOn) {
  EventBus bus;
  auto sub = bus.subscribe_from(std::nullopt);
  // The receiver starts at number 0 and 300 events follow, but the ring holds 256. So 300 - 256 =
  // 44 are lost, ids 1 to 44, and the first one still readable is id 45.
  publish_many(bus, 300);
  auto got = sub.receiver.try_receive();
  ASSERT_EQ(got.kind, Received::Kind::Lagged);
  EXPECT_EQ(got.missed, 44u);
  got = sub.receiver.try_receive();
  ASSERT_EQ(got.kind, Received::Kind::Event);
  EXPECT_EQ(got.event->id, 45u);
  // The lag is reported only once: the other 255 held events follow without a gap, and then the
  // receiver is empty.
  for (std::uint64_t id = 46; id <= 300; ++id) {
    got = sub.receiver.try_receive();
    ASSERT_EQ(got.kind, Received::Kind::Event);
    ASSERT_EQ(got.event->id, id);
  }
  EXPECT_EQ(sub.receiver.try_receive().kind, Received::Kind::Empty);
}

TEST(BusReceiver, WakesOnceAfterThePublishAndEndsWithTheBus) {
  auto bus = std::make_unique<EventBus>();
  auto sub = bus->subscribe_from(std::nullopt);
  int woken = 0;
  EXPECT_TRUE(sub.receiver.wake_on_next([&] {
    // Runs inside the first publish, when the history holds just that event. It would block here
    // if the publisher still held the bus lock.
    ++woken;
    // the bus lock is free again: the woken side may read the bus
    EXPECT_EQ(bus->history_after(0).size(), 1u);
  }));
  bus->publish(kSegmentEvent, "sv", nlohmann::json::object());
  // The first publish used up the wake function, so this one finds none and the count stays at 1.
  bus->publish(kSegmentEvent, "sv", nlohmann::json::object());
  EXPECT_EQ(woken, 1);
  // something waits: no wake function is kept
  EXPECT_FALSE(sub.receiver.wake_on_next([&] { ++woken; }));
  // Both waiting events must be received before wake_on_next accepts a function again.
  sub.receiver.try_receive();
  sub.receiver.try_receive();
  EXPECT_TRUE(sub.receiver.wake_on_next([&] { ++woken; }));
  sub.receiver.stop_waiting();
  bus->publish(kSegmentEvent, "sv", nlohmann::json::object());
  EXPECT_EQ(woken, 1);
  // Takes the event published after stop_waiting; left unread, it would make the next wake_on_next
  // return false.
  sub.receiver.try_receive();

  EXPECT_TRUE(sub.receiver.wake_on_next([&] { ++woken; }));
  // This publish takes the function and raises the count to 2. Destroying the bus then finds
  // nobody waiting, so the count stays there.
  bus->publish(kSegmentEvent, "sv", nlohmann::json::object());
  bus.reset();
  EXPECT_EQ(woken, 2);
  // The receiver shares ownership of the queue, so it outlives the bus: it first gives the event
  // still held, then reports the end, and after that refuses to keep a wake function.
  EXPECT_EQ(sub.receiver.try_receive().kind, Received::Kind::Event);
  EXPECT_EQ(sub.receiver.try_receive().kind, Received::Kind::Closed);
  EXPECT_FALSE(sub.receiver.wake_on_next([] {}));
}

TEST(EventBus, ConcurrentPublishersAndSubscribersKeepOneOrder) {
  EventBus bus;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] { publish_many(bus, 2000); });
  }
  // Each subscriber sees replay and received ids rising by one, without gaps until it lags.
  std::atomic<int> failures{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!done) {
        // The newest id is read twice while the publishers run, but it only grows, so the
        // subtraction cannot go below 1. Until more than 5 events exist the subscription has no
        // replay.
        auto sub = bus.subscribe_from(bus.latest_event_id() > 5 ? std::optional<std::uint64_t>(bus.latest_event_id() - 5)
                                                                 : std::nullopt);
        auto last = sub.cursor;
        bool first = true;  // the history may have moved past the cursor meanwhile
        for (const auto& e : sub.replay) {
          // If the cursor is 100 and the newest id has reached 200 by the time of subscribing, the
          // history holds 151 to 200. So the first replayed id only has to be above the cursor,
          // and each later one must be exactly one higher.
          if (first ? e->id <= last : e->id != last + 1) ++failures;
          first = false;
          last = e->id;
        }
        // An empty receive uses up one of the 50 tries as well, so the loop ends even when nothing
        // is published. A lag breaks it, since the ids then jump, and a new subscription starts.
        for (int i = 0; i < 50; ++i) {
          auto got = sub.receiver.try_receive();
          if (got.kind == Received::Kind::Lagged) break;
          if (got.kind != Received::Kind::Event) continue;
          // For the first received event this checks the seam: it must directly follow the last
          // replayed id, or the cursor when there was no replay.
          if (got.event->id != last + 1) ++failures;
          last = got.event->id;
        }
      }
    });
  }
  // The publishers are the first two threads. They are joined before `done` is set, so the
  // subscribers keep running for the whole of the publishing; without the flag the joins that
  // follow would never return.
  threads[0].join();
  threads[1].join();
  done = true;
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(failures, 0);
  // Two publishers with 2000 events each: no id was skipped or given twice.
  EXPECT_EQ(bus.latest_event_id(), 4000u);
}

}  // namespace
}  // namespace zx::translation
