// The caption routes on the real server over loopback, read by raw-socket clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "captions/caption_routes.h"
#include "captions/caption_test_server.h"
#include "captions/live_stream.h"
#include "captions/overlay_assets.h"
#include "captions/overlay_page.h"
#include "http/query.h"
#include "http/server.h"
#include "http/testing/test_client.h"
#include "translation/caption.h"
#include "translation/event_bus.h"

namespace zx::captions {
namespace {

using namespace std::chrono_literals;

// A client that sends one GET and reads the reply head and then the chunked body piece by piece.
class SseClient {
 public:
  SseClient(std::uint16_t port, const std::string& target, const std::string& extra_headers = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{30, 0};  // a broken server fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const auto request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
    (void)::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~SseClient() { close(); }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The head (status line and headers) of the reply.
  std::string head() {
    std::size_t end;
    while ((end = raw_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return raw_;
    }
    auto head = raw_.substr(0, end + 2);
    raw_.erase(0, end + 4);
    return head;
  }

  // Decoded body text until `done` holds for it (or the connection ends); the text is taken.
  std::string body_until(const std::function<bool(const std::string&)>& done) {
    while (!done(body_)) {
      if (!decode_chunk() && !fill()) break;
    }
    return std::exchange(body_, std::string());
  }
  std::string messages(std::size_t count) {
    return body_until([count](const std::string& text) {
      std::size_t n = 0;
      for (auto pos = text.find("\n\n"); pos != std::string::npos; pos = text.find("\n\n", pos + 2)) ++n;
      return n >= count;
    });
  }
  bool ended() const { return ended_; }
  // A body of `length` bytes that is not chunked.
  std::string plain_body(std::size_t length) {
    while (raw_.size() < length) {
      if (!fill()) break;
    }
    return raw_.substr(0, length);
  }

 private:
  bool fill() {
    char data[65536];
    const auto n = ::recv(fd_, data, sizeof data, 0);
    if (n <= 0) return false;
    raw_.append(data, static_cast<std::size_t>(n));
    return true;
  }
  // Moves one whole chunk from raw_ to body_; false when none is complete yet.
  bool decode_chunk() {
    const auto eol = raw_.find("\r\n");
    if (eol == std::string::npos) return false;
    const auto size = std::stoull(raw_.substr(0, eol), nullptr, 16);
    if (raw_.size() < eol + 2 + size + 2) return false;
    body_ += raw_.substr(eol + 2, size);
    raw_.erase(0, eol + 2 + size + 2);
    if (size == 0) ended_ = true;
    return true;
  }

  int fd_ = -1;
  std::string raw_;
  std::string body_;
  bool ended_ = false;
};

std::optional<std::string> header_of(const std::string& head, std::string_view name) {
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    const auto end = head.find("\r\n", pos);
    const auto line = head.substr(pos, end - pos);
    const auto colon = line.find(':');
    if (colon != std::string::npos && equal_ignoring_ascii_case(line.substr(0, colon), name)) {
      auto value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.erase(0, 1);
      return value;
    }
  }
  return std::nullopt;
}

// The four caption routes in the live router on the real server.
struct CaptionServer : ::testing::Test {
  std::shared_ptr<zx::translation::EventBus> bus = std::make_shared<zx::translation::EventBus>();
  std::shared_ptr<CaptionStreams> streams = std::make_shared<CaptionStreams>(system_stream_timers(), 64);
  std::optional<http::HttpServerHandle> server;
  std::uint16_t port = 0;

  void SetUp() override {
    auto started = testing::start_caption_server(bus, streams);
    ASSERT_TRUE(started) << started.error();
    server.emplace(std::move(*started));
    port = server->ports()[0];
  }

  // Publishes until every stream has noticed its client left: a stream learns it when a write
  // fails, so the events pass every language filter of these tests.
  void wait_for_streams(std::size_t open) {
    for (int i = 0; i < 3000 && streams->open_streams() > open; ++i) {
      bus->publish(zx::translation::kTranslationEvent, "fa", nlohmann::json::object());
      std::this_thread::sleep_for(10ms);
    }
  }

  void TearDown() override {
    wait_for_streams(0);
    EXPECT_EQ(streams->open_streams(), 0u);
    server->stop();
  }
};

// A hall that opens its caption streams together from one address (behind the church's router):
// 300 connections opened at once, then their requests, are all served; none counts against the
// address before it has had time to speak.
struct CaptionServerForAHall : CaptionServer {
  CaptionServerForAHall() { streams = std::make_shared<CaptionStreams>(system_stream_timers(), 1000); }
};

TEST_F(CaptionServerForAHall, StreamsOpenedAtOnceFromOneAddressAreAllServed) {
  std::vector<std::unique_ptr<http::testing::RawClient>> viewers;
  for (int i = 0; i < 300; ++i) viewers.push_back(std::make_unique<http::testing::RawClient>(port));
  for (auto& viewer : viewers) viewer->set_timeout(20s);
  for (auto& viewer : viewers) ASSERT_TRUE(viewer->send("GET /live/stream?lang=fa HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::map<std::string, int> statuses;
  for (auto& viewer : viewers) {
    while (viewer->pending().find("\r\n\r\n") == std::string::npos && viewer->fill()) {
    }
    ++statuses[viewer->pending().substr(0, viewer->pending().find("\r\n"))];
  }
  EXPECT_EQ(statuses, (std::map<std::string, int>{{"HTTP/1.1 200 OK", 300}}));
  EXPECT_EQ(streams->open_streams(), 300u);
  viewers.clear();
}

TEST_F(CaptionServer, StreamFramingFilterAndResume) {
  for (int i = 0; i < 3; ++i) {
    bus->publish_translation({"fa", "خط " + std::to_string(i), {}, std::nullopt, 1, true, false});
  }
  {
    SseClient client(port, "/live/stream?lang=fa", "Last-Event-ID: 1\r\n");
    const auto head = client.head();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_EQ(header_of(head, "Content-Type"), "text/event-stream");
    EXPECT_EQ(header_of(head, "Cache-Control"), "no-store");
    EXPECT_EQ(header_of(head, "x-accel-buffering"), "no");
    EXPECT_EQ(header_of(head, "Transfer-Encoding"), "chunked");
    const auto replay = client.messages(3);
    const auto e2 = bus->history_after(1)[0];
    const auto e3 = bus->history_after(2)[0];
    EXPECT_EQ(replay, "retry:2000\n\nid: 2\nevent: translation\ndata: " + e2->data + "\n\nid: 3\nevent: translation\ndata: " +
                          e3->data + "\n\n");
    bus->publish(zx::translation::kSegmentEvent, "sv", nlohmann::json::object());  // filtered out
    auto e5 = bus->publish_translation({"fa", "نو", {}, std::nullopt, 2, true, false});
    EXPECT_EQ(client.messages(1), "id: 5\nevent: translation\ndata: " + e5->data + "\n\n");
  }
  wait_for_streams(0);

  // a viewer from an earlier run of the program: the whole history, then live events
  const auto history = bus->history_after(0);
  SseClient again(port, "/live/stream?last_event_id=900");
  again.head();
  const auto replay = again.messages(history.size() + 1);
  EXPECT_TRUE(replay.starts_with("retry:2000\n\nid: " + std::to_string(history.front()->id) + "\n")) << replay;
  EXPECT_TRUE(replay.ends_with(history.back()->data + "\n\n"));
  const auto live = bus->publish(zx::translation::kSegmentEvent, "sv", nlohmann::json::object());
  EXPECT_EQ(again.messages(1), "id: " + std::to_string(live->id) + "\nevent: segment\ndata: {}\n\n");
}

TEST_F(CaptionServer, AStalledViewerNeitherStopsOthersNorTheServer) {
  SseClient stalled(port, "/live/stream");
  stalled.head();  // then never reads again
  SseClient reader(port, "/live/stream");
  reader.head();
  reader.messages(1);
  const std::string text(2000, 'x');  // large events fill the stalled socket quickly
  for (int i = 0; i < 1000; ++i) {
    bus->publish_translation({"es", text, {}, std::nullopt, static_cast<std::uint64_t>(i), false, false});
  }
  // it may lag behind and skip to the history, but it reaches the newest event
  const auto got = reader.body_until([](const std::string& t) { return t.find("id: 1000\n") != std::string::npos; });
  EXPECT_NE(got.find("id: 1000\n"), std::string::npos);
  // the server still answers
  SseClient page(port, "/overlay/live");
  EXPECT_TRUE(page.head().starts_with("HTTP/1.1 200"));
  stalled.close();
  reader.close();
}

TEST_F(CaptionServer, ViewersLeavingMidStream) {
  std::vector<std::unique_ptr<SseClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<SseClient>(port, "/live/stream"));
    clients.back()->head();
    clients.back()->messages(1);
  }
  EXPECT_EQ(streams->open_streams(), 20u);
  for (int i = 0; i < 20; i += 2) clients[i].reset();
  wait_for_streams(10);
  EXPECT_EQ(streams->open_streams(), 10u);
  auto event = bus->publish(zx::translation::kTranslationEvent, "ar", nlohmann::json::object());
  for (int i = 1; i < 20; i += 2) {
    const auto text = clients[i]->body_until([&](const std::string& t) {
      return t.find("id: " + std::to_string(event->id) + "\n") != std::string::npos;
    });
    EXPECT_NE(text.find("event: translation"), std::string::npos);
  }
  clients.clear();
}

TEST_F(CaptionServer, PageScriptAndFonts) {
  const struct {
    std::string target;
    int status;
    std::string_view type;
    std::string_view cache;
  } cases[] = {
      {"/overlay/live?lang=FA,%20xx1", 200, "text/html; charset=utf-8", "no-store"},
      {"/overlay/live.js", 200, "text/javascript; charset=utf-8", "no-cache"},
      {"/fonts/Vazirmatn-Regular.ttf", 200, "font/ttf", "public, max-age=31536000, immutable"},
      {"/fonts/NotoNaskhArabic-Regular.ttf", 200, "font/ttf", "public, max-age=31536000, immutable"},
      {"/fonts/vazirmatn-regular.ttf", 404, "application/json; charset=utf-8", "no-store"},
      {"/fonts/..%2Fserver.cpp", 404, "application/json; charset=utf-8", "no-store"},
      {"/fonts/Vazirmatn%2DRegular.ttf", 200, "font/ttf", "public, max-age=31536000, immutable"},
      {"/fonts/%FF.ttf", 400, "application/json; charset=utf-8", "no-store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    SseClient client(port, c.target, "Connection: close\r\n");
    const auto head = client.head();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 " + std::to_string(c.status))) << head;
    EXPECT_EQ(header_of(head, "Content-Type"), c.type);
    EXPECT_EQ(header_of(head, "Cache-Control"), c.cache);
    if (c.status == 400) {
      EXPECT_EQ(client.plain_body(std::stoull(header_of(head, "Content-Length").value_or("0"))),
                R"({"error":"ogiltigt filnamn"})");
    }
    if (c.status == 404) {
      EXPECT_EQ(client.plain_body(std::stoull(header_of(head, "Content-Length").value_or("0"))),
                R"({"error":"okänt typsnitt"})");
    }
  }
  SseClient page(port, "/overlay/live", "Connection: close\r\n");
  const auto head = page.head();
  EXPECT_EQ(header_of(head, "Content-Security-Policy"), std::string(kOverlayPolicy));
  EXPECT_EQ(header_of(head, "Referrer-Policy"), "no-referrer");
}

}  // namespace
}  // namespace zx::captions
