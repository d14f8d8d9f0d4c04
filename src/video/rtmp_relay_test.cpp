#include "video/rtmp_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "video/test_support.h"

namespace zx::video {
namespace {

using namespace std::chrono_literals;
using RelayClock = RtmpAnswerJudge::Clock;

// A loopback TCP connection to `port`, blocking, with reads that give up after a while.
int relay_test_connect(std::uint16_t port, int* error = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const timeval wait{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (error) *error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Exactly `count` bytes, or fewer when the connection ended or failed first.
std::string relay_test_read(int fd, std::size_t count) {
  std::string got;
  char buffer[8192];
  while (got.size() < count) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

void relay_test_send(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

std::string relay_test_bytes(std::size_t count, int seed) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) & 0xff);
  return bytes;
}

// An "Acknowledgement" message (type 3) on chunk stream 2 with the bytes read so far.
std::string relay_test_ack(std::uint32_t received) {
  std::string message{'\x02', 0, 0, 0, 0, 0, 4, 3, 0, 0, 0, 0};
  for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((received >> shift) & 0xff);
  return message;
}

// The server's side of RTMP, as far as the relay sees it: it answers the handshake, then reads
// what comes and (in Answers) acknowledges each read with the bytes read so far; or it ends the connection
// right after the client's first bytes (closed, or reset).
class RelayTestServer {
 public:
  enum class Mode { Answers, Silent, Closes, Resets };
  explicit RelayTestServer(Mode mode) : mode_(mode) {
    listener_ = testing::loopback_listener(4, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~RelayTestServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    if (connection_ >= 0) ::close(connection_);
  }
  std::uint16_t port() const { return port_; }
  // Everything read from the client, handshake included.
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) return;
    const timeval wait{30, 0};
    ::setsockopt(connection_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    keep(relay_test_read(connection_, 1537));
    if (mode_ == Mode::Closes || mode_ == Mode::Resets) {
      if (mode_ == Mode::Resets) {
        const linger now{1, 0};
        ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      }
      ::close(connection_);
      connection_ = -1;
      return;
    }
    relay_test_send(connection_, relay_test_bytes(3073, 7));
    std::uint64_t acked = 0;
    std::uint64_t total = 1537;
    for (;;) {
      char buffer[4096];
      const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      keep(std::string(buffer, static_cast<std::size_t>(n)));
      total += static_cast<std::uint64_t>(n);
      if (mode_ == Mode::Answers && total > acked) {  // it answers every read
        acked = total;
        relay_test_send(connection_, relay_test_ack(static_cast<std::uint32_t>(total)));
      }
    }
  }
  void keep(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    received_ += bytes;
  }

  Mode mode_;
  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// A clock the test moves by hand.
struct RelayTestClock {
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  RelayClock::time_point base = RelayClock::now();
  std::function<RelayClock::time_point()> function() const {
    return [ms = ms, base = base] { return base + std::chrono::milliseconds(ms->load()); };
  }
  void advance(std::chrono::milliseconds by) { ms->fetch_add(by.count()); }
};

TEST(RtmpRelay, TheWindowMessageIsOneFullChunkOfTypeFiveOnChunkStreamTwo) {
  const std::string message = window_ack_size_message(0x01020304);
  EXPECT_EQ(message, std::string("\x02\x00\x00\x00\x00\x00\x04\x05\x00\x00\x00\x00\x01\x02\x03\x04", 16));
}

TEST(RtmpRelay, OnlyPlainAddressesItCanTakeApartAreRelayed) {
  struct Case {
    std::string url;
    std::optional<RelayedAddress> expected;
  };
  const std::vector<Case> cases = {
      {"rtmp://example.org/live/nyckel",
       RelayedAddress{"example.org", 1935, "/live/nyckel", "rtmp://example.org:1935/live"}},
      {"rtmp://10.0.0.5:1940/live/a?b=c", RelayedAddress{"10.0.0.5", 1940, "/live/a?b=c", "rtmp://10.0.0.5:1940/live"}},
      {"rtmp://h/app/inst/stream", RelayedAddress{"h", 1935, "/app/inst/stream", "rtmp://h:1935/app/inst"}},
      {"rtmp://h/app/mp4:a/b", RelayedAddress{"h", 1935, "/app/mp4:a/b", "rtmp://h:1935/app"}},
      {"rtmps://example.org/live/nyckel", std::nullopt},  // encrypted: judged by its connection
      {"rtmp://user@example.org/live/nyckel", std::nullopt},
      {"rtmp://[::1]:1935/live/nyckel", std::nullopt},
      {"rtmp://example.org/nyckel", std::nullopt},
      {"rtmp://example.org:0/live/nyckel", std::nullopt},
      {"rtmp://example.org:x/live/nyckel", std::nullopt},
      {"rtmp:///live/nyckel", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = relayable_rtmp_address(c.url);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.url;
    if (!got) continue;
    EXPECT_EQ(got->host, c.expected->host) << c.url;
    EXPECT_EQ(got->port, c.expected->port) << c.url;
    EXPECT_EQ(got->path, c.expected->path) << c.url;
    EXPECT_EQ(got->tc_url, c.expected->tc_url) << c.url;
  }
}

// A server owes an answer to the handshake at once, then one per two windows; a stall is owing one
// for the whole limit.
TEST(RtmpRelay, TheJudgeCountsWhatTheServerOwes) {
  const auto t0 = RelayClock::now();
  struct Step {
    std::string name;
    std::function<void(RtmpAnswerJudge&)> events;
    std::chrono::milliseconds looked_at;
    bool stalled;
  };
  const std::vector<Step> steps = {
      {"nothing sent", [](RtmpAnswerJudge&) {}, 60000ms, false},
      {"handshake unanswered, just short", [&](RtmpAnswerJudge& j) { j.sent(1537, t0); }, 3999ms, false},
      {"handshake unanswered", [&](RtmpAnswerJudge& j) { j.sent(1537, t0); }, 4000ms, true},
      {"handshake answered",
       [&](RtmpAnswerJudge& j) {
         j.sent(1537, t0);
         j.answered();
       },
       60000ms, false},
      {"two windows unanswered",
       [&](RtmpAnswerJudge& j) {
         j.sent(1537, t0);
         j.answered();
         j.sent(2000, t0);
         j.sent(2000, t0 + 1000ms);
       },
       60000ms, false},
      {"more than two windows unanswered",
       [&](RtmpAnswerJudge& j) {
         j.sent(1537, t0);
         j.answered();
         j.sent(4000, t0);
         j.sent(200, t0 + 1000ms);
       },
       4999ms, false},
      {"more than two windows unanswered for the limit",
       [&](RtmpAnswerJudge& j) {
         j.sent(1537, t0);
         j.answered();
         j.sent(4000, t0);
         j.sent(200, t0 + 1000ms);
       },
       5000ms, true},
      {"answered again",
       [&](RtmpAnswerJudge& j) {
         j.sent(1537, t0);
         j.answered();
         j.sent(9000, t0);
         j.answered();
       },
       60000ms, false},
      {"connection ended",
       [&](RtmpAnswerJudge& j) {
         j.sent(1537, t0);
         j.ended();
         j.sent(9000, t0);
       },
       60000ms, false},
  };
  for (const auto& step : steps) {
    RtmpAnswerJudge judge(2048, 4000ms);
    step.events(judge);
    EXPECT_EQ(judge.stalled(t0 + step.looked_at), step.stalled) << step.name;
  }
}

struct RelayTestRun {
  std::vector<std::string> sent;  // what the client sent: C0+C1, then C2 and the stream
  std::string answered;           // what came back to it
};

// A client's handshake and `stream` bytes through `relay`, as ffmpeg sends them.
RelayTestRun relay_test_publish(int fd, std::size_t stream) {
  RelayTestRun run;
  run.sent.push_back(relay_test_bytes(1537, 1));
  relay_test_send(fd, run.sent.back());
  run.answered = relay_test_read(fd, 3073);
  run.sent.push_back(relay_test_bytes(1536 + stream, 2));
  relay_test_send(fd, run.sent.back());
  return run;
}

TEST(RtmpRelay, AsksForAcknowledgementsRightAfterTheHandshakeAndPassesAllElseUnchanged) {
  for (const auto mode : {RelayTestServer::Mode::Answers, RelayTestServer::Mode::Silent}) {
    const bool answers = mode == RelayTestServer::Mode::Answers;
    SCOPED_TRACE(answers ? "answers" : "silent");
    RelayTestServer server(mode);
    RelayTestClock clock;
    auto relay = RtmpRelay::start("127.0.0.1", server.port(),
                                  {.window = 4096, .stall_after = 4000ms, .poll = 20ms, .clock = clock.function()});
    ASSERT_TRUE(relay);
    const int fd = relay_test_connect((*relay)->port());
    ASSERT_GE(fd, 0);
    const RelayTestRun run = relay_test_publish(fd, 20000);
    EXPECT_EQ(run.answered, relay_test_bytes(3073, 7));
    const std::string expected =
        run.sent[0] + run.sent[1].substr(0, 1536) + window_ack_size_message(4096) + run.sent[1].substr(1536);
    ASSERT_TRUE(testing::eventually([&] { return server.received().size() >= expected.size(); }, 30s));
    EXPECT_EQ(server.received(), expected);
    ASSERT_TRUE(testing::eventually([&] { return (*relay)->sent_bytes() == expected.size(); }, 30s));
    if (answers) {
      // Every acknowledgement comes back to the client unchanged, up to the one of the last byte.
      std::string last;
      while ((last = relay_test_read(fd, 16)).size() == 16 &&
             last != relay_test_ack(static_cast<std::uint32_t>(expected.size()))) {
        EXPECT_EQ(last.substr(0, 12), relay_test_ack(0).substr(0, 12));
      }
      EXPECT_EQ(last, relay_test_ack(static_cast<std::uint32_t>(expected.size())));
    }
    EXPECT_FALSE((*relay)->stalled());
    clock.advance(3999ms);
    EXPECT_FALSE((*relay)->stalled());
    clock.advance(1ms);
    EXPECT_EQ((*relay)->stalled(), !answers);
    ::close(fd);
    // ffmpeg's end closes the server's connection, and nothing is owed any more.
    EXPECT_TRUE(testing::eventually([&] { return !(*relay)->stalled(); }, 30s));
  }
}

TEST(RtmpRelay, AServerThatRefusesIsARefusal) {
  auto relay = RtmpRelay::start("127.0.0.1", testing::free_port(), {.poll = 20ms});
  ASSERT_TRUE(relay);
  // A connection that came before the relay heard the refusal is reset; after it, none is taken.
  int error = 0;
  EXPECT_TRUE(testing::eventually(
      [&] {
        const int fd = relay_test_connect((*relay)->port(), &error);
        if (fd < 0) return error == ECONNREFUSED;
        relay_test_send(fd, relay_test_bytes(1537, 1));
        EXPECT_EQ(relay_test_read(fd, 1), "");
        ::close(fd);
        return false;
      },
      30s));
  EXPECT_FALSE((*relay)->stalled());
}

TEST(RtmpRelay, AServerThatClosesOrResetsDoesTheSameToTheClient) {
  for (const auto mode : {RelayTestServer::Mode::Closes, RelayTestServer::Mode::Resets}) {
    const bool resets = mode == RelayTestServer::Mode::Resets;
    SCOPED_TRACE(resets ? "resets" : "closes");
    RelayTestServer server(mode);
    auto relay = RtmpRelay::start("127.0.0.1", server.port(), {.poll = 20ms});
    ASSERT_TRUE(relay);
    const int fd = relay_test_connect((*relay)->port());
    ASSERT_GE(fd, 0);
    relay_test_send(fd, relay_test_bytes(1537, 1));
    char byte = 0;
    ssize_t n = 0;
    do {
      n = ::recv(fd, &byte, 1, 0);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    if (resets) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(error, ECONNRESET);
    } else {
      EXPECT_EQ(n, 0);
    }
    ::close(fd);
    EXPECT_FALSE((*relay)->stalled());
  }
}

TEST(RtmpRelay, AStopEndsItsThreadAndClosesBothConnections) {
  RelayTestServer server(RelayTestServer::Mode::Silent);
  auto relay = RtmpRelay::start("127.0.0.1", server.port(), {.poll = 20ms});
  ASSERT_TRUE(relay);
  const int fd = relay_test_connect((*relay)->port());
  ASSERT_GE(fd, 0);
  (void)relay_test_publish(fd, 100);
  EXPECT_TRUE((*relay)->stop(zx::testing::scaled(10000ms)));
  EXPECT_EQ(relay_test_read(fd, 1), "");
  ::close(fd);
}

}  // namespace
}  // namespace zx::video
