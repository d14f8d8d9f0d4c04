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

#include "core/temp_dir.h"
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
// right after the client's first bytes (closed, or reset), or after the client's whole handshake
// (mid-stream, once it has acknowledged what came, or before it acknowledged anything), or answers
// in TLS (an alert) and closes, as an rtmps server does to a plain client.
class RelayTestServer {
 public:
  enum class Mode {
    Answers,
    Silent,
    Closes,
    Resets,
    ClosesMidStream,
    ResetsMidStream,
    ClosesUnacknowledged,
    AnswersInTls
  };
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
    // Kept as it comes: what the client sent first is seen at once (a TLS client's first message).
    for (std::size_t got = 0; got < 1537;) {
      const std::string piece = relay_test_read(connection_, 1);
      if (piece.empty()) break;
      keep(piece);
      got += piece.size();
    }
    if (mode_ == Mode::AnswersInTls) relay_test_send(connection_, std::string{'\x15', '\x03', '\x01', 0, 2, 2, 70});
    if (mode_ == Mode::ClosesMidStream || mode_ == Mode::ResetsMidStream || mode_ == Mode::ClosesUnacknowledged) {
      relay_test_send(connection_, relay_test_bytes(3073, 7));
      keep(relay_test_read(connection_, 1536 + 16));  // C2 and the relay's own message
      if (mode_ != Mode::ClosesUnacknowledged) relay_test_send(connection_, relay_test_ack(16));
    }
    if (mode_ != Mode::Answers && mode_ != Mode::Silent) {
      if (mode_ == Mode::Resets || mode_ == Mode::ResetsMidStream) {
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

TEST(RtmpRelay, OnlyAddressesItCanTakeApartAreRelayed) {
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
      // Encrypted: the relay speaks TLS to the server.
      {"rtmps://example.org/live/nyckel",
       RelayedAddress{"example.org", 443, "/live/nyckel", "rtmps://example.org:443/live", true}},
      {"rtmps://10.0.0.5:8443/live/k", RelayedAddress{"10.0.0.5", 8443, "/live/k", "rtmps://10.0.0.5:8443/live", true}},
      {"rtmps://user@example.org/live/nyckel", std::nullopt},
      {"http://example.org/live/nyckel", std::nullopt},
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
    EXPECT_EQ(got->tls, c.expected->tls) << c.url;
  }
}

// A server owes an answer to the handshake at once, then one per two windows; a stall is owing one
// for the whole limit.
// A server behind a link, as the judge sees it on a clock of its own: the relay takes the
// encoder's stream every tenth of a second, the server reads at the link's rate (or what was sent
// some time ago) and acknowledges as nginx-rtmp does (its count starts after the handshake, an
// answer each time another window has been read).
struct LinkCase {
  const char* name;
  double stream;                         // bytes a second from the encoder
  std::function<double(double)> reads;   // bytes a second the server reads at second t
  std::function<double(double)> behind;  // or: at second t it reads what was sent this long ago
  bool handshake_answered = true;
  double until = 60;  // seconds looked at
  // What the operator is told: the second the stall and the lag are first told (none: never), and
  // at the end whether it stalls and the lag in whole seconds.
  std::optional<std::pair<double, double>> stall_within;
  std::optional<std::pair<double, double>> lag_within;
  bool stalled_at_end = false;
  std::optional<std::int64_t> lag_at_end;
};

TEST(RtmpRelay, TheJudgeTellsAStallAndALagByTime) {
  constexpr double kAll = 1e12;
  using Within = std::pair<double, double>;
  auto rate = [](double r) { return [r](double) { return r; }; };
  auto paused = [](double from, double to) {
    return [from, to](double t) { return t >= from && t < to ? 0.0 : 1e12; };
  };
  // Falls behind slowly (a quarter of a second every second) up to `most` seconds.
  auto falling_behind = [](double most) { return [most](double t) { return std::min(most, 0.25 * t); }; };
  const std::vector<LinkCase> cases = {
      {"keeps up at full rate", 21000, rate(kAll), {}, true, 60, {}, {}, false, {}},
      {"keeps up at the test picture's rate", 1100, rate(kAll), {}, true, 60, {}, {}, false, {}},
      {"behind just under the bound", 21000, {}, falling_behind(3.8), true, 60, {}, {}, false, {}},
      {"behind just over the bound", 21000, {}, falling_behind(4.3), true, 60, {}, Within{15.5, 17.4}, false, 4},
      // 4 kB/s for a stream of 21 kB/s: the lag grows by 0.8 s a second.
      {"slow link", 21000, rate(4000), {}, true, 70, {}, Within{4.5, 6}, false, 56},
      {"slow but progressing at a low rate", 1100, rate(800), {}, true, 60, {}, Within{12, 18}, false, 16},
      {"paused at the test picture's rate", 1100, paused(20, 1000), {}, true, 60, Within{24, 30}, {}, true, {}},
      {"paused at full rate", 21000, paused(20, 1000), {}, true, 60, Within{24, 24.5}, {}, true, {}},
      {"dead: the handshake is never answered", 21000, rate(0), {}, false, 60, Within{4, 4}, {}, true, {}},
      {"paused and back", 1100, paused(20, 40), {}, true, 60, Within{24, 30}, {}, false, {}},
      {"slow and fast again",
       21000,
       [](double t) { return t < 20 ? 4000.0 : 1e12; },
       {},
       true,
       60,
       {},
       Within{4.5, 6},
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t0 = RelayClock::now();
    RtmpAnswerJudge judge(2048, 4000ms);
    auto at = [&](double t) { return t0 + std::chrono::milliseconds(static_cast<std::int64_t>(t * 1000 + 0.5)); };
    std::vector<std::pair<double, double>> taken;  // (second, bytes taken by then)
    double sent = kRtmpHandshakeBytes;
    double read = kRtmpHandshakeBytes;  // the server reads the handshake before it answers
    double acked = 0;
    judge.sent(kRtmpHandshakeBytes, at(0));
    taken.emplace_back(0, sent);
    if (c.handshake_answered) judge.answered(at(0.05));
    std::optional<double> stall_seen, lag_seen;
    std::optional<std::chrono::seconds> lag;
    bool stalled = false;
    for (int tick = 1; tick <= static_cast<int>(c.until * 10); ++tick) {
      const double t = tick / 10.0;
      sent += c.stream / 10;
      judge.sent(static_cast<std::uint64_t>(sent) - judge.sent_bytes(), at(t));
      taken.emplace_back(t, sent);
      if (c.handshake_answered) {
        if (c.reads) {
          read = std::min(sent, read + c.reads(t) / 10);
        } else {
          for (const auto& [when, bytes] : taken) {
            if (when <= t - c.behind(t)) read = std::max(read, bytes);
          }
        }
        const double counted = std::max(0.0, read - kRtmpHandshakeBytes);
        if (counted - acked >= 2048) {
          acked = counted;
          judge.acknowledged(static_cast<std::uint32_t>(counted), at(t));
        }
      }
      stalled = judge.stalled(at(t));
      lag = judge.told_lag(at(t));
      if (stalled && !stall_seen) stall_seen = t;
      if (lag && !lag_seen) lag_seen = t;
    }
    auto expect_within = [](const std::optional<double>& seen, const std::optional<Within>& within, const char* what) {
      if (!within) {
        EXPECT_FALSE(seen) << what << " told at " << seen.value_or(0);
        return;
      }
      ASSERT_TRUE(seen) << what << " never told";
      EXPECT_GE(*seen, within->first - 0.01) << what;
      EXPECT_LE(*seen, within->second + 0.01) << what;
    };
    expect_within(stall_seen, c.stall_within, "stall");
    expect_within(lag_seen, c.lag_within, "lag");
    EXPECT_EQ(stalled, c.stalled_at_end);
    EXPECT_EQ(lag ? std::optional<std::int64_t>(lag->count()) : std::nullopt, c.lag_at_end);
  }
}

// The connection's end: nothing is owed or told any more, whatever was.
TEST(RtmpRelay, AnEndedConnectionIsNeitherStalledNorLagging) {
  const auto t0 = RelayClock::now();
  for (const bool answering : {false, true}) {
    RtmpAnswerJudge judge(2048, 4000ms);
    judge.sent(kRtmpHandshakeBytes, t0);
    judge.answered(t0);
    judge.sent(100000, t0 + 1s);
    // It answers for what was taken at 1 s, at 9 s: 8 s behind; at 10 s the byte it owes an
    // answer for has waited 9 s.
    if (answering) judge.acknowledged(4096, t0 + 9s);
    EXPECT_EQ(judge.stalled(t0 + 10s), !answering);
    EXPECT_EQ(judge.told_lag(t0 + 10s), answering ? std::optional(9s) : std::nullopt);
    judge.ended();
    EXPECT_FALSE(judge.stalled(t0 + 10s));
    EXPECT_FALSE(judge.told_lag(t0 + 10s));
  }
}

// The server's acknowledgements are found in its chunks whatever their headers, after a change
// of its chunk size and across any split of what it sends.
TEST(RtmpRelay, TheAckReaderFindsTheServersAcknowledgements) {
  std::string stream = relay_test_bytes(3073, 7);
  // Set Chunk Size to 4 (a full header on chunk stream 2), then an ack on chunk stream 2 in a
  // full header, another in a type-1 header on chunk stream 3 (after a 10-byte command split into
  // chunks of 4 on that stream), and one in a type-3 header that continues the last.
  stream += std::string{'\x02', 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0} + std::string{0, 0, 0, 4};
  stream += relay_test_ack(5000);
  stream += std::string{'\x03', 0, 0, 0, 0, 0, 10, 20, 1, 0, 0, 0} + "abcd" + std::string{'\xc3'} + "efgh" +
            std::string{'\xc3'} + "ij";
  stream += std::string{'\x43', 0, 0, 0, 0, 0, 4, 3} + std::string{0, 0, 0x27, 0x10};
  stream += std::string{'\x83', 0, 0, 0} + std::string{0, 0, 0x4e, 0x20};  // type 2: same length and type
  const std::vector<std::uint32_t> expected{5000, 10000, 20000};
  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{100}, stream.size()}) {
    SCOPED_TRACE(piece);
    RtmpAckReader reader;
    std::vector<std::uint32_t> acks;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      for (const auto ack : reader.feed(std::string_view(stream).substr(at, piece))) acks.push_back(ack);
    }
    EXPECT_EQ(acks, expected);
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

// Plain, and inside TLS to a server behind a TLS front end (rtmps://), whose certificate holds.
TEST(RtmpRelay, AsksForAcknowledgementsRightAfterTheHandshakeAndPassesAllElseUnchanged) {
  const TempDir dir(*make_temp_dir("zx-relay-tls-"));
  for (const bool tls : {false, true})
    for (const auto mode : {RelayTestServer::Mode::Answers, RelayTestServer::Mode::Silent}) {
      const bool answers = mode == RelayTestServer::Mode::Answers;
      SCOPED_TRACE(std::string(tls ? "TLS, " : "plain, ") + (answers ? "answers" : "silent"));
      RelayTestServer server(mode);
      std::optional<testing::TlsFront> front;
      if (tls) front.emplace(server.port(), dir.path());
      RelayTestClock clock;
      auto relay = RtmpRelay::start("127.0.0.1", tls ? front->port() : server.port(),
                                    {.window = 4096,
                                     .tls = tls,
                                     .tls_authorities = tls ? front->authorities() : "",
                                     .stall_after = 4000ms,
                                     .poll = 20ms,
                                     .clock = clock.function()});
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

// A server that refuses, and one behind TLS whose certificate does not hold (made by nobody the
// system trusts): the relay keeps why it refused, in Swedish with what to do.
TEST(RtmpRelay, AServerThatRefusesIsARefusal) {
  const TempDir dir(*make_temp_dir("zx-relay-tls-"));
  RelayTestServer server(RelayTestServer::Mode::Answers);
  testing::TlsFront front(server.port(), dir.path());
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "untrusted certificate" : "refused");
    const std::uint16_t port = tls ? front.port() : testing::free_port();
    auto relay = RtmpRelay::start("127.0.0.1", port, {.tls = tls, .poll = 20ms});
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
    const auto refusal = (*relay)->cause();
    ASSERT_TRUE(refusal);
    const std::string server_text = "servern 127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(refusal->text.rfind(
                  server_text + (tls ? " visar ett certifikat som datorn inte litar på" : " kunde inte nås: "), 0),
              0u)
        << refusal->text;
    EXPECT_FALSE(refusal->detail.empty());
  }
}

// Whatever way the server ends the connection, the relay ends the client's the same way and keeps
// why: in the handshake (where an rtmp:// address may be an rtmps server's) or mid-stream.
TEST(RtmpRelay, AServerThatClosesOrResetsDoesTheSameToTheClientAndIsNamedWithItsCause) {
  using Mode = RelayTestServer::Mode;
  const std::string check = " — kontrollera adressen (en rtmps-server behöver rtmps://)";
  const struct {
    Mode mode;
    bool resets;
    std::string cause;
    std::string detail;
  } rows[] = {
      {Mode::Closes, false, " stängde anslutningen under handskakningen" + check, "closed by the server"},
      {Mode::Resets, true, " bröt anslutningen under handskakningen" + check, "Connection reset by peer"},
      {Mode::AnswersInTls, false, " svarar med TLS — adressen ska börja med rtmps://", "closed by the server"},
      {Mode::ClosesMidStream, false, " stängde anslutningen", "closed by the server"},
      {Mode::ClosesUnacknowledged, false,
       " stängde anslutningen innan strömmen kom i gång — kontrollera adressen och strömnyckeln",
       "closed by the server"},
      {Mode::ResetsMidStream, true, " bröt anslutningen", "Connection reset by peer"},
  };
  for (const auto& row : rows) {
    const bool resets = row.resets;
    SCOPED_TRACE(row.cause);
    RelayTestServer server(row.mode);
    auto relay = RtmpRelay::start("127.0.0.1", server.port(), {.poll = 20ms});
    ASSERT_TRUE(relay);
    const int fd = relay_test_connect((*relay)->port());
    ASSERT_GE(fd, 0);
    relay_test_send(fd, relay_test_bytes(1537, 1));
    if (row.mode == Mode::ClosesMidStream || row.mode == Mode::ResetsMidStream ||
        row.mode == Mode::ClosesUnacknowledged) {
      EXPECT_EQ(relay_test_read(fd, 3073).size(), 3073u);
      relay_test_send(fd, relay_test_bytes(1536, 2));
    } else if (row.mode == Mode::AnswersInTls) {
      EXPECT_EQ(relay_test_read(fd, 7).size(), 7u);  // what it said is passed on
    }
    char byte = 0;
    ssize_t n = 0;
    do {  // to the end, past what the server said before it (an acknowledgement)
      n = ::recv(fd, &byte, 1, 0);
    } while (n > 0 || (n < 0 && errno == EINTR));
    const int error = errno;
    if (resets) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(error, ECONNRESET);
    } else {
      EXPECT_EQ(n, 0);
    }
    ::close(fd);
    EXPECT_FALSE((*relay)->stalled());
    const auto cause = (*relay)->cause();
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->text, "servern 127.0.0.1:" + std::to_string(server.port()) + row.cause);
    EXPECT_EQ(cause->detail, row.detail);
  }
}

// rtmps:// to a server that takes the connection and never answers TLS (a plain RTMP server waits
// for a handshake of its own): once the handshake has gone unanswered for the stall's bound, the
// client's connection is reset and the relay keeps why; not a moment before.
TEST(RtmpRelay, AnUnansweredTlsHandshakeIsARefusalWithItsCause) {
  RelayTestServer server(RelayTestServer::Mode::Silent);
  RelayTestClock clock;
  auto relay = RtmpRelay::start("127.0.0.1", server.port(),
                                {.tls = true, .stall_after = 4000ms, .poll = 20ms, .clock = clock.function()});
  ASSERT_TRUE(relay);
  const int fd = relay_test_connect((*relay)->port());
  ASSERT_GE(fd, 0);
  relay_test_send(fd, relay_test_bytes(1537, 1));
  // The server's side is connected and has the relay's first TLS message.
  ASSERT_TRUE(testing::eventually([&] { return !server.received().empty(); }, 30s));
  clock.advance(3999ms);
  std::this_thread::sleep_for(100ms);  // a few of the relay's looks
  EXPECT_FALSE((*relay)->cause());
  clock.advance(1ms);
  ASSERT_TRUE(testing::eventually([&] { return (*relay)->cause().has_value(); }, 30s));
  EXPECT_EQ((*relay)->cause()->text,
            "servern 127.0.0.1:" + std::to_string(server.port()) +
                ": TLS-handskakningen misslyckades — kontrollera att adressen är en rtmps-server");
  EXPECT_EQ((*relay)->cause()->detail, "TLS handshake unanswered");
  EXPECT_EQ(relay_test_read(fd, 1), "");
  ::close(fd);
  EXPECT_FALSE((*relay)->stalled());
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
