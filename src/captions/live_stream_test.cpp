/*
 * These tests ask CaptionStreams for a reply and pull its body source piece by piece, while events
 * go through an EventBus. A pull is answered at once when a piece is at hand; otherwise it waits
 * until a publish or the ping timer answers it. Most tests therefore drain first, which leaves one
 * pull waiting, then publish or advance the clock, and look at what the Collector took in. Time
 * moves only through ManualStreamTimers, so the quiet periods take no real waiting.
 */
#include "captions/live_stream.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "translation/caption.h"

namespace zx::captions {
namespace {

using namespace std::chrono_literals;
using zx::translation::EventBus;

// The pieces a stream delivered, in order; a pull answered later lands here too.
class Collector {
 public:
  void pull(http::BodySource& source) {
    // The callback holds a bare pointer to the collector, which must therefore outlive any pull
    // still waiting. In these tests the replies are locals of the test body and go before the
    // fixture's members.
    source.pull([this](std::optional<std::string> piece) {
      std::lock_guard lock(mutex_);
      // The end of a stream is kept as a piece of its own, so a stream that ends too early fails
      // the comparison of pieces.
      pieces_.push_back(piece ? *piece : "<end>");
    });
  }
  // The pieces delivered so far, taken.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out(pieces_.begin(), pieces_.end());
    pieces_.clear();
    return out;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> pieces_;
};

// Pulls until the stream has nothing at hand; returns what came.
std::vector<std::string> drain(http::BodySource& source, Collector& got) {
  // This relies on a pull calling back before it returns when a piece is at hand, so an empty take
  // means that the pull is waiting. That pull stays open after the return: the next event lands in
  // `got` without another pull.
  std::vector<std::string> all;
  while (true) {
    got.pull(source);
    auto pieces = got.take();
    if (pieces.empty()) return all;  // the pull waits now
    all.insert(all.end(), pieces.begin(), pieces.end());
  }
}

http::RouteRequest stream_request(std::string target, http::HeaderList headers = {}, std::string ip = "127.0.0.1") {
  http::RouteRequest request;
  request.method = "GET";
  request.target = std::move(target);
  request.headers = std::move(headers);
  request.client.ip = std::move(ip);
  return request;
}

// The bus numbers the events itself, from 1 on a new bus: a count of 5 gives ids 1 to 5, while "n"
// runs from 0 to 4.
void publish_segments(EventBus& bus, int count, std::string lang = "sv") {
  for (int i = 0; i < count; ++i) bus.publish(zx::translation::kSegmentEvent, lang, nlohmann::json{{"n", i}});
}

// The exact text of one server-sent event; the empty line at the end is what closes it for the
// browser.
std::string message(std::uint64_t id, std::string_view kind, std::string_view data) {
  return "id: " + std::to_string(id) + "\nevent: " + std::string(kind) + "\ndata: " + std::string(data) + "\n\n";
}

// Pieces without an id, such as the retry line and the pings, are skipped. stoull stops at the
// line break, so "id: 41\nevent: ..." gives 41.
std::vector<std::uint64_t> ids_in(const std::vector<std::string>& pieces) {
  std::vector<std::uint64_t> ids;
  for (const auto& p : pieces) {
    if (p.starts_with("id: ")) ids.push_back(std::stoull(p.substr(4)));
  }
  return ids;
}

// Both ends are included: range(41, 45) is five ids.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> ids;
  for (auto id = from; id <= to; ++id) ids.push_back(id);
  return ids;
}

// The streams share the fixture's timers, so advance() moves their clock, and at most 3 may be
// open at once. Rows of a table test share `got`, so each row has to take all its pieces before
// the next one starts.
struct StreamFixture : ::testing::Test {
  std::shared_ptr<ManualStreamTimers> timers = std::make_shared<ManualStreamTimers>();
  std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
  CaptionStreams streams{timers, 3};
  Collector got;
};

// Codes are trimmed and lowercased, and only two or three ASCII letters count; "fa-IR" is dropped
// whole, not cut to "fa". Repeats go, and the list ends at six: of "a,bb,...,hh" the "a" is too
// short and "hh" would be the seventh.
TEST(ParseLanguageList, Table) {
  const struct {
    std::string_view text;
    std::vector<std::string> langs;
  } cases[] = {
      {" fa, AR ,es", {"fa", "ar", "es"}},
      {"fa,fa-IR,xx1,sv,fa", {"fa", "sv"}},
      {"a,bb,cc,dd,ee,ff,gg,hh", {"bb", "cc", "dd", "ee", "ff", "gg"}},
      {"", {}},
      {"FA, xx1", {"fa"}},
      {",,ckb,\tyi\t,abcd,é", {"ckb", "yi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_language_list(c.text), c.langs);
  }
}

TEST_F(StreamFixture, ReplyHeadersAndFraming) {
  // Without a resume id the first piece is the retry line alone, which tells the browser to wait
  // 2,000 ms before it reconnects.
  auto reply = streams.live_stream(bus, stream_request("/live/stream"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers, (http::HeaderList{{"Content-Type", "text/event-stream"},
                                             {"Cache-Control", "no-store"},
                                             {"x-accel-buffering", "no"}}));
  ASSERT_TRUE(reply.source);
  EXPECT_FALSE(reply.source_length);
  EXPECT_EQ(drain(*reply.source, got), std::vector<std::string>{"retry:2000\n\n"});
  // the pull waits; the next publish answers it from the publisher's thread
  zx::translation::CaptionLine line{"fa", "سلام", {}, std::nullopt, 1, true, false};
  auto event = bus->publish_translation(line);
  EXPECT_EQ(got.take(), std::vector<std::string>{message(1, "translation", event->data)});
}

// Events 1 to 5 came before the stream and are not replayed. Event 6 answers the pull that drain
// left waiting; event 7 finds no pull and is handed over by the next one.
TEST_F(StreamFixture, NewClientGetsOnlyLaterEvents) {
  publish_segments(*bus, 5);
  auto reply = streams.live_stream(bus, stream_request("/live/stream"));
  EXPECT_EQ(drain(*reply.source, got), std::vector<std::string>{"retry:2000\n\n"});
  publish_segments(*bus, 2);
  EXPECT_EQ(ids_in(got.take()), std::vector<std::uint64_t>{6});
  EXPECT_EQ(ids_in(drain(*reply.source, got)), std::vector<std::uint64_t>{7});
}

TEST_F(StreamFixture, LanguageFilter) {
  const struct {
    std::string target;
    std::vector<std::uint64_t> ids;
  } cases[] = {
      {"/live/stream?lang=fa", {2, 4}},
      {"/live/stream?lang=fa-IR", {1, 2, 3, 4}},  // no valid code: no filter
      {"/live/stream?lang=AR,%20fa", {2, 3, 4}},
      {"/live/stream?lang=sv&lang=fa", {1}},      // the first parameter counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // A new bus for each row starts the ids at 1 again: sv is 1, fa is 2, ar is 3 and fa is 4.
    auto bus = std::make_shared<EventBus>();
    auto reply = streams.live_stream(bus, stream_request(c.target));
    drain(*reply.source, got);
    bus->publish(zx::translation::kSegmentEvent, "sv", nlohmann::json::object());
    bus->publish(zx::translation::kTranslationEvent, "fa", nlohmann::json::object());
    bus->publish(zx::translation::kTranslationEvent, "ar", nlohmann::json::object());
    bus->publish(zx::translation::kTranslationEvent, "fa", nlohmann::json::object());
    // The first event that passes the filter answered the waiting pull; any later ones are still
    // in the stream and need pulls of their own.
    auto pieces = got.take();
    auto more = drain(*reply.source, got);
    pieces.insert(pieces.end(), more.begin(), more.end());
    EXPECT_EQ(ids_in(pieces), c.ids);
  }
}

// Replay starts after the given id: 40 with 45 published gives 41 to 45. An id ahead of the bus,
// such as 900 with 12 published, brings all the history. The header goes before the parameter even
// when it can't be read, and an unreadable id is treated as a new client.
TEST_F(StreamFixture, ResumeIds) {
  const struct {
    std::string target;
    http::HeaderList headers;
    int published;
    std::vector<std::uint64_t> replay;
  } cases[] = {
      {"/live/stream", {{"Last-Event-ID", "40"}}, 45, range(41, 45)},
      {"/live/stream", {{"last-event-id", " 42 "}}, 45, range(43, 45)},
      {"/live/stream?last_event_id=900", {}, 12, range(1, 12)},
      {"/live/stream?last_event_id=7", {{"Last-Event-ID", "abc"}}, 12, {}},  // the header counts
      {"/live/stream?last_event_id=+7", {}, 12, range(8, 12)},
      {"/live/stream?last_event_id=-1", {}, 12, {}},
      {"/live/stream", {{"Last-Event-ID", "0"}}, 60, range(11, 60)},  // the history holds 50
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + (c.headers.empty() ? "" : " " + c.headers[0].second));
    auto bus = std::make_shared<EventBus>();
    publish_segments(*bus, c.published);
    auto reply = streams.live_stream(bus, stream_request(c.target, c.headers));
    auto pieces = drain(*reply.source, got);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces[0], "retry:2000\n\n");
    EXPECT_EQ(ids_in(pieces), c.replay);
    // The replay must join the live events without a gap or a repeat, so the next id is the
    // published count plus one.
    publish_segments(*bus, 1);
    EXPECT_EQ(ids_in(got.take()), std::vector<std::uint64_t>{static_cast<std::uint64_t>(c.published) + 1});
  }
}

TEST_F(StreamFixture, PingAfterFifteenQuietSeconds) {
  auto reply = streams.live_stream(bus, stream_request("/live/stream"));
  drain(*reply.source, got);
  timers->advance(14s);
  EXPECT_TRUE(got.take().empty());
  timers->advance(1s);
  EXPECT_EQ(got.take(), std::vector<std::string>{": ping\n\n"});
  // events every few seconds: no ping
  for (int i = 0; i < 5; ++i) {
    // Each answer uses up its pull, so every round needs a new one. Fifty seconds pass in this
    // loop but never more than ten without an event; a ping would take the pull, and ids_in would
    // then find no id.
    got.pull(*reply.source);
    timers->advance(10s);
    publish_segments(*bus, 1);
    EXPECT_EQ(ids_in(got.take()).size(), 1u);
  }
  got.pull(*reply.source);
  timers->advance(14s);
  EXPECT_TRUE(got.take().empty());
  timers->advance(1s);
  EXPECT_EQ(got.take(), std::vector<std::string>{": ping\n\n"});
  // The ping answered the last pull, and with no pull waiting no timer may be left behind.
  EXPECT_EQ(timers->pending(), 0u);
}

TEST_F(StreamFixture, ALaggingViewerRecoversFromTheHistory) {
  auto reply = streams.live_stream(bus, stream_request("/live/stream"));
  drain(*reply.source, got);
  got.pull(*reply.source);
  publish_segments(*bus, 1);  // answers the waiting pull
  // the viewer stops reading while 1,000 events go by
  publish_segments(*bus, 1000);
  // One pull brings one event, so the thousand later ones don't reach the collector by themselves.
  EXPECT_EQ(ids_in(got.take()), std::vector<std::uint64_t>{1});
  // it goes on with what the history still holds, each event once and in order
  EXPECT_EQ(ids_in(drain(*reply.source, got)), range(952, 1001));
  publish_segments(*bus, 1);
  EXPECT_EQ(ids_in(got.take()), std::vector<std::uint64_t>{1002});
}

// A hall following the captions from behind one router shares one address: the streams are
// bounded in all, not per address.
TEST_F(StreamFixture, OpenStreamsAreCappedInAllNotPerAddress) {
  // A cap of 5 on a separate object; all five requests come from the default address and all are
  // let in.
  CaptionStreams hall{timers, 5};
  std::vector<http::HttpReply> phones;
  for (int i = 0; i < 5; ++i) phones.push_back(hall.live_stream(bus, stream_request("/live/stream")));
  for (const auto& phone : phones) EXPECT_EQ(phone.status, 200);
  EXPECT_EQ(hall.open_streams(), 5u);
  phones.clear();

  std::vector<http::HttpReply> open;
  // A reply takes its place when it is made, before anything is pulled from it. Three addresses
  // fill the cap of 3.
  open.push_back(streams.live_stream(bus, stream_request("/live/stream")));
  open.push_back(streams.live_stream(bus, stream_request("/live/stream", {}, "10.0.0.2")));
  open.push_back(streams.live_stream(bus, stream_request("/live/stream", {}, "10.0.0.3")));
  // One address that already has a stream and one that has none get the same refusal.
  for (const std::string address : {"127.0.0.1", "10.0.0.4"}) {
    SCOPED_TRACE(address);
    auto refused = streams.live_stream(bus, stream_request("/live/stream", {}, address));
    EXPECT_EQ(refused.status, 503);
    EXPECT_FALSE(refused.source);
    EXPECT_EQ(refused.body, R"({"error":"för många öppna textningsströmmar just nu – försök igen om en stund"})");
  }
  EXPECT_EQ(streams.open_streams(), 3u);

  // a viewer that leaves gives its place back, and no event reaches it any more
  got.pull(*open[0].source);
  got.take();
  got.pull(*open[0].source);
  open[0].source->cancel();
  EXPECT_EQ(streams.open_streams(), 2u);
  publish_segments(*bus, 1);
  EXPECT_TRUE(got.take().empty());
  // This reply is a temporary, so its stream is gone again at the end of the statement.
  EXPECT_EQ(streams.live_stream(bus, stream_request("/live/stream")).status, 200);
  // The cancelled source is destroyed here too and must not give its place back a second time.
  open.clear();
  EXPECT_EQ(streams.open_streams(), 0u);
  EXPECT_EQ(timers->pending(), 0u);
}

}  // namespace
}  // namespace zx::captions
