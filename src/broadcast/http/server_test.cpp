#include "broadcast/http/server.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "broadcast/http/gateway.h"
#include "broadcast/http/test_client.h"
#include "core/child_process.h"
#include "core/diagnostics.h"
#include "core/testing/temp_data_dir.h"

namespace zx::broadcast::http {
namespace {

using namespace std::chrono_literals;
using testing::raw_request;
using testing::RawClient;

HttpServerConfig ok_config(std::string address) {
  HttpServerConfig config;
  config.address = std::move(address);
  config.report = [](std::string_view) {};
  config.dispatcher = [](ApiRequest) {
    return ApiResponse{200, kTextContentType, "ok", std::nullopt, std::nullopt};
  };
  return config;
}

bool ipv6_loopback_available() {
  auto probe = bind_listener("[::1]:0");
  return probe.has_value();
}

int status_of(std::uint16_t port, const char* host = "127.0.0.1") {
  RawClient client(port, host);
  client.send(raw_request("GET", "/api/state"));
  auto reply = client.read_reply();
  return reply ? reply->status : 0;
}

TEST(StartHttpServer, ASpecificHostGetsOneListener) {
  auto server = start_http_server(ok_config("127.0.0.1:0"));
  ASSERT_TRUE(server) << server.error();
  ASSERT_EQ(server->ports().size(), 1u);
  EXPECT_NE(server->ports()[0], 0);
  EXPECT_EQ(status_of(server->ports()[0]), 200);
  server->stop();
}

TEST(StartHttpServer, TheIpv4WildcardGetsAnIpv6TwinOnTheSamePort) {
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here";
  auto server = start_http_server(ok_config("0.0.0.0:0"));
  ASSERT_TRUE(server) << server.error();
  const auto ports = server->ports();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(status_of(ports[0], "127.0.0.1"), 200);
  EXPECT_EQ(status_of(ports[1], "::1"), 200);
  server->stop();
}

TEST(StartHttpServer, AnIpv6PortHeldElsewhereLeavesIpv4Alone) {
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback here";
  auto held = bind_ipv6_twin("0.0.0.0:0");
  ASSERT_TRUE(held);
  const auto port = held->port();
  auto server = start_http_server(ok_config("0.0.0.0:" + std::to_string(port)));
  ASSERT_TRUE(server) << server.error();
  EXPECT_EQ(server->ports(), std::vector<std::uint16_t>{port});
  EXPECT_EQ(status_of(port), 200);
  server->stop();
}

TEST(StartHttpServer, ATakenPortIsTheCallersErrorAndNothingIsHandedOver) {
  auto held = bind_listener("0.0.0.0:0");
  ASSERT_TRUE(held);
  const auto port = std::to_string(held->port());
  for (const std::string& address : {"0.0.0.0:" + port, "127.0.0.1:" + port}) {
    SCOPED_TRACE(address);
    bool handed_over = false;
    auto config = ok_config(address);
    config.before_start = [&] { handed_over = true; };
    auto server = start_http_server(std::move(config));
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error(), address + ": " + std::strerror(EADDRINUSE));
    EXPECT_FALSE(handed_over);
  }
}

TEST(BindListener, ErrorsNameTheAddress) {
  for (const std::string address : {"ingen-port", "127.0.0.1:99999", "127.0.0.1:abc"}) {
    SCOPED_TRACE(address);
    auto listener = bind_listener(address);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().rfind(address + ": ", 0), 0u) << listener.error();
  }
  if (ipv6_loopback_available()) {
    auto v6 = bind_listener("[::1]:0");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->is_ipv6());
  }
}

TEST(BindIpv6Twin, OnlyForTheIpv4WildcardWithAValidPort) {
  for (const std::string address :
       {"127.0.0.1:4316", "0.0.0.0", "0.0.0.0:abc", "0.0.0.0:99999", "0.0.0.0:+80", "0.0.0.0:", "[::]:4316",
        "00.0.0.0:4316", "localhost:4316"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(bind_ipv6_twin(address));
  }
}

TEST(HttpServer, RunsOnTwoIoThreadsAndNamedBlockingThreads) {
  struct Seen {
    std::mutex mutex;
    std::set<std::thread::id> io_threads;
    std::set<std::string> names;
  };
  auto seen = std::make_shared<Seen>();
  auto note = [seen](bool io) {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::lock_guard lock(seen->mutex);
    if (io) seen->io_threads.insert(std::this_thread::get_id());
    seen->names.insert(name);
  };
  auto config = ok_config("127.0.0.1:0");
  Router probe;
  probe.claims = [note](std::string_view) {  // asked on the I/O threads for every request
    note(true);
    return false;
  };
  config.routers.push_back(probe);
  config.dispatcher = [note](ApiRequest) {
    note(false);
    return ApiResponse{200, kTextContentType, "ok", std::nullopt, std::nullopt};
  };
  auto server = start_http_server(std::move(config));
  ASSERT_TRUE(server);
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([port = server->ports()[0]] {
      for (int i = 0; i < 20; ++i) EXPECT_EQ(status_of(port), 200);
    });
  }
  for (auto& c : clients) c.join();
  std::lock_guard lock(seen->mutex);
  EXPECT_LE(seen->io_threads.size(), 2u);
  EXPECT_EQ(seen->names, std::set<std::string>{"zintra-http"});
  // Threads are reused: 160 requests from 8 clients need only a few. A thread marks itself idle
  // just after its reply has gone out, so a busy machine may start some beyond one per client;
  // the bound leaves room for that while still showing reuse.
  EXPECT_LE(server->blocking_threads(), 32u);
  server->stop();
}

// A body shared with other replies goes out whole behind its head, also when it is larger than
// the socket takes at once, and the next reply on the connection is framed right after it.
TEST(HttpServer, ASharedBodyGoesOutWholeFromWhereItLies) {
  std::string pattern(8 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 23);
  const auto shared = std::make_shared<const std::string>(pattern);
  auto config = ok_config("127.0.0.1:0");
  config.dispatcher = [shared](ApiRequest request) {
    ApiResponse response;
    response.content_type = "image/bmp";
    response.status = request.target == "/tomt" ? 204 : 200;
    response.shared_body = shared;
    return response;
  };
  Router routed;
  routed.claims = [](std::string_view path) { return path == "/styrd"; };
  routed.handle = [shared](RouteRequest) {
    HttpReply reply;
    reply.shared_body = shared;
    return reply;
  };
  config.routers.push_back(routed);
  auto server = start_http_server(std::move(config));
  ASSERT_TRUE(server);
  const struct {
    const char* method;
    const char* target;
    int status;
    bool body;
  } cases[] = {
      {"GET", "/bild", 200, true},  {"HEAD", "/bild", 200, false}, {"GET", "/styrd", 200, true},
      {"HEAD", "/styrd", 200, false}, {"GET", "/tomt", 204, false},  {"GET", "/bild", 200, true},
  };
  RawClient client(server->ports()[0]);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    ASSERT_TRUE(client.send(raw_request(c.method, c.target)));
    auto reply = client.read_reply(std::string_view(c.method) == "HEAD");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 204) {  // no body, so none is sent
      EXPECT_TRUE(reply->body.empty());
      continue;
    }
    EXPECT_EQ(reply->header("Content-Length"), std::to_string(pattern.size()));
    if (c.body) EXPECT_TRUE(reply->body == pattern) << "body of " << reply->body.size() << " bytes differs";
  }
  EXPECT_EQ(*shared, pattern);
  server->stop();
}

// Answers at once need no blocking thread: with the only one held by a slow request they still go
// out, while the requests it declines wait for the dispatcher. One that throws is a 500 and the
// server goes on.
TEST(HttpServer, AnswersAtOnceGoOutWhileTheBlockingThreadsAreBusy) {
  zx::testing::TempDataDir diagnostics;
  set_diagnostics_folder(diagnostics.path());
  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto config = ok_config("127.0.0.1:0");
  config.blocking_threads = 1;
  config.dispatcher = [entered, released](ApiRequest request) {
    if (request.target == "/slow") {
      entered->set_value();
      released.wait();
    }
    return ApiResponse{200, kTextContentType, "från poolen", std::nullopt, std::nullopt};
  };
  config.answer_at_once = [](const ApiRequest& request) -> std::optional<ApiResponse> {
    if (request.target == "/fel") throw std::runtime_error("trasigt svar");
    if (request.target != "/snabb" || request.method != "GET") return std::nullopt;
    return ApiResponse{200, kTextContentType, "genast", std::nullopt, std::nullopt};
  };
  auto server = start_http_server(std::move(config));
  ASSERT_TRUE(server);
  const auto port = server->ports()[0];
  RawClient slow(port);
  slow.send(raw_request("GET", "/slow"));
  entered->get_future().wait();

  RawClient client(port);
  client.set_timeout(10s);
  const struct {
    const char* target;
    int status;
    std::string body;
  } at_once[] = {
      {"/snabb", 200, "genast"},
      {"/fel", 500, write_error_reply(ErrorReply{std::string(kInternalErrorMessage)})},
      {"/snabb", 200, "genast"},
  };
  for (const auto& c : at_once) {
    SCOPED_TRACE(c.target);
    client.send(raw_request("GET", c.target));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply) << "no answer while the blocking thread is busy";
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
  }
  release->set_value();
  auto held = slow.read_reply();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, "från poolen");
  for (const char* method : {"GET", "POST"}) {  // declined: the dispatcher answers
    client.send(raw_request(method, std::string_view(method) == "GET" ? "/annat" : "/snabb"));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "från poolen") << method;
  }
  server->stop();
  set_diagnostics_folder(std::nullopt);
}

TEST(HttpServer, AcceptGoesOnAfterRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers open a pipe for each check of whether memory can be read; with every descriptor
  // taken they report readable objects as broken.
  GTEST_SKIP() << "the sanitizers need descriptors of their own while this test holds them all";
#endif
  auto server = start_http_server(ok_config("127.0.0.1:0"));
  ASSERT_TRUE(server);
  const auto port = server->ports()[0];
  EXPECT_EQ(status_of(port), 200);

  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  lowered.rlim_cur = std::min<rlim_t>(original.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  std::vector<int> filler;
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::this_thread::sleep_for(300ms);  // the server meets EMFILE while the table is full
  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &original);

  const auto request = raw_request("GET", "/api/state", {{"Connection", "close"}});
  ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  timeval tv{30, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  char data[4096];
  for (ssize_t n; (n = ::recv(client, data, sizeof data, 0)) > 0;) reply.append(data, static_cast<std::size_t>(n));
  ::close(client);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_EQ(status_of(port), 200);
  server->stop();
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

// An event stream with nothing to say: its pull never delivers.
class SilentSource : public BodySource {
 public:
  explicit SilentSource(std::shared_ptr<std::atomic<int>> cancels) : cancels_(std::move(cancels)) {}
  void pull(std::function<void(std::optional<std::string>)> deliver) override { kept_ = std::move(deliver); }
  void cancel() override { ++*cancels_; }

 private:
  std::shared_ptr<std::atomic<int>> cancels_;
  std::function<void(std::optional<std::string>)> kept_;
};

TEST(HttpServer, StopClosesTheListenersAndEndsEveryConnectionBeforeItReturns) {
  auto cancels = std::make_shared<std::atomic<int>>(0);
  std::size_t descriptors_before = 0;  // after the first round, which sets up the clients' own
  std::uint16_t port = 0;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round == 1) descriptors_before = open_descriptors();
    auto config = ok_config("127.0.0.1:" + std::to_string(port));
    Router events;
    events.claims = [](std::string_view path) { return path == "/live/stream"; };
    events.handle = [cancels](RouteRequest) {
      HttpReply reply;
      reply.source = std::make_shared<SilentSource>(cancels);
      return reply;
    };
    config.routers.push_back(events);
    auto server = start_http_server(std::move(config));
    ASSERT_TRUE(server) << server.error();  // the same port as the round before
    port = server->ports()[0];

    RawClient kept(port);  // kept alive after a reply
    kept.send(raw_request("GET", "/api/state"));
    ASSERT_TRUE(kept.read_reply());
    RawClient partial(port);  // half a head
    partial.send("GET /api/st");
    RawClient stream(port);  // an event stream waiting for its next piece
    stream.send(raw_request("GET", "/live/stream"));
    ASSERT_TRUE(stream.read_reply(true));

    server->stop();
    EXPECT_FALSE(accepts_connections(port));
    for (RawClient* client : {&kept, &partial, &stream}) {
      client->set_timeout(10s);
      while (client->fill()) {
      }
      EXPECT_FALSE(client->timed_out()) << "a connection outlived stop()";
    }
  }
  EXPECT_EQ(cancels->load(), 50);
  EXPECT_LE(open_descriptors(), descriptors_before + 2);  // one leaked per round would be 49
  EXPECT_TRUE(bind_listener("127.0.0.1:" + std::to_string(port)));
}

// The sockets ("socket:[inode]") among the descriptors in a /proc/<pid>/fd folder.
std::set<std::string> sockets_in(const std::string& fd_folder) {
  std::set<std::string> sockets;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fd_folder, ec)) {
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.starts_with("socket:")) sockets.insert(target);
  }
  return sockets;
}

TEST(HttpServer, ChildrenOfTheProgramHoldNeitherTheListenerNorAConnection) {
  const auto before = sockets_in("/proc/self/fd");
  auto server = start_http_server(ok_config("127.0.0.1:0"));
  ASSERT_TRUE(server) << server.error();
  const auto port = server->ports()[0];
  // A connection the server has accepted and answered; the test's own end is kept from the child.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const auto request = raw_request("GET", "/api/state");
  ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string reply;
  char data[4096];
  for (ssize_t n; !reply.ends_with("\r\n\r\nok") && (n = ::recv(client, data, sizeof data, 0)) > 0;) {
    reply.append(data, static_cast<std::size_t>(n));
  }
  ASSERT_TRUE(reply.ends_with("ok")) << reply;

  // ffmpeg, the recorder and the program encoder are started like this and run for hours.
  auto child = ChildProcess::spawn("sleep", {"60"});
  ASSERT_TRUE(child);
  std::vector<std::string> inherited;
  for (const auto& socket : sockets_in("/proc/" + std::to_string(child->pid()) + "/fd")) {
    if (!before.contains(socket)) inherited.push_back(socket);
  }
  EXPECT_TRUE(inherited.empty()) << inherited.size() << " of the server's sockets live on in the child";

  server->stop();
  // A program started again binds its port while the child still runs.
  EXPECT_TRUE(bind_listener("127.0.0.1:" + std::to_string(port)));
  ::close(client);
}

// ---------------------------------------------------------------- hostile clients

// A server whose failures go to a temporary diagnostics folder.
class HostileClients : public ::testing::Test {
 protected:
  void SetUp() override { set_diagnostics_folder(diagnostics_.path()); }
  void TearDown() override {
    if (server_) server_->stop();
    set_diagnostics_folder(std::nullopt);
  }
  void start(HttpServerConfig config) {
    auto server = start_http_server(std::move(config));
    ASSERT_TRUE(server) << server.error();
    server_.emplace(std::move(*server));
    port_ = server_->ports().front();
  }
  std::string log() const {
    const auto file = diagnostics_.path() / "diagnos.txt";
    return std::filesystem::exists(file) ? zx::testing::TempDataDir::read(file) : std::string();
  }
  // The log once it holds `part`, or as it stands after 20 s. A report may be written after the
  // client already saw its connection end: the socket closes while the handler unwinds, before
  // the I/O thread reaches its report.
  std::string log_with(std::string_view part) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text = log();
    while (text.find(part) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      text = log();
    }
    return text;
  }
  // The server ended the connection itself (the client saw the end of the stream, not a time-out).
  static void expect_closed_by_server(RawClient& client) {
    while (client.fill()) {
    }
    EXPECT_FALSE(client.timed_out()) << "the server neither answered nor closed";
  }

  // Sends `request` `times` over, each on a connection of its own that the server must end;
  // a connection opened before, and a new one, are served all the while.
  void expect_only_its_connection_ends(const std::string& request, int times) {
    RawClient bystander(port_);
    bystander.send(raw_request("GET", "/api/state"));
    ASSERT_TRUE(bystander.read_reply());
    for (int i = 0; i < times; ++i) {
      RawClient client(port_);
      client.set_timeout(10s);
      client.send(request);
      expect_closed_by_server(client);
    }
    EXPECT_EQ(status_of(port_), 200);
    bystander.send(raw_request("GET", "/api/state"));
    auto reply = bystander.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }

  zx::testing::TempDataDir diagnostics_;
  std::optional<HttpServerHandle> server_;
  std::uint16_t port_ = 0;
};

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string chunked_get_with_trailer(std::size_t trailer_bytes) {
  return "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n0\r\nX-Pad: " +
         std::string(trailer_bytes, 'a') + "\r\n\r\n";
}

TEST_F(HostileClients, AnOversizedTrailerEndsOnlyItsOwnConnection) {
  start(ok_config("127.0.0.1:0"));
  // Twice: once for each I/O thread.
  expect_only_its_connection_ends(chunked_get_with_trailer(65600), 2);
}

// A body source whose pull throws: the exception escapes into the runtime, not into a coroutine.
class ThrowingSource : public BodySource {
 public:
  void pull(std::function<void(std::optional<std::string>)>) override { throw std::runtime_error("trasig källa"); }
};

TEST_F(HostileClients, AnExceptionEscapingIntoTheRuntimeIsReportedOnceAndEndsOnlyItsConnection) {
  auto config = ok_config("127.0.0.1:0");
  Router broken;
  broken.claims = [](std::string_view path) { return path == "/trasig"; };
  broken.handle = [](RouteRequest) {
    HttpReply reply;
    reply.source = std::make_shared<ThrowingSource>();
    return reply;
  };
  config.routers.push_back(broken);
  start(std::move(config));
  expect_only_its_connection_ends(raw_request("GET", "/trasig"), 3);
  const auto text = log_with("trasig källa");
  EXPECT_EQ(occurrences(text, "trasig källa"), 1u) << text;
  EXPECT_NE(text.find("zintra-http"), std::string::npos) << text;
}

// The process's resident memory in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::string chunked_head(std::string_view method, std::string_view path) {
  return std::string(method) + " " + std::string(path) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
}

TEST_F(HostileClients, ChunkFramingCannotGrowAConnectionsMemory) {
  start(ok_config("127.0.0.1:0"));
  constexpr std::size_t kMiB = 1024 * 1024;
  std::string many_fields;
  while (many_fields.size() < kMiB) many_fields += "X-Fält: ett värde\r\n";
  const struct {
    std::string name;
    std::string framing;  // sent after the head
  } shapes[] = {
      {"unterminated trailer", "3\r\nabc\r\n0\r\nX-Pad: " + std::string(kMiB, 'a')},
      {"trailer of many fields", "3\r\nabc\r\n0\r\n" + many_fields},
      {"chunk extension", "3;namn=" + std::string(kMiB, 'x')},
      {"leading zeros in a chunk size", std::string(kMiB, '0')},
      {"a whole chunk line with a long extension", "3;namn=" + std::string(10000, 'x') + "\r\nabc\r\n0\r\n\r\n"},
      {"a whole trailer beyond the head limit", "3\r\nabc\r\n0\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n"},
  };
  const auto before = resident_bytes();
  struct Open {
    std::string name;
    bool reads_body;
    std::unique_ptr<RawClient> client;
  };
  std::vector<Open> open;
  for (const auto& shape : shapes) {
    // The upload path reads the body and answers 400; the GET's unread body is drained and
    // the connection ends.
    for (const bool reads_body : {true, false}) {
      auto client = std::make_unique<RawClient>(port_);
      client->set_timeout(10s);
      client->send(chunked_head(reads_body ? "POST" : "GET", reads_body ? "/api/import" : "/api/state") +
                   shape.framing);
      open.push_back({shape.name, reads_body, std::move(client)});
    }
  }
#if !defined(__SANITIZE_ADDRESS__)
  // While every connection is still open on the client's side: a few buffers' worth at most.
  const auto after = resident_bytes();
  EXPECT_LT(after, before + 8 * kMiB) << "resident memory grew by " << (after - before) / 1024 << " KiB";
#endif
  for (auto& o : open) {
    SCOPED_TRACE(o.name + (o.reads_body ? " (upload)" : " (drained)"));
    if (o.reads_body) {
      auto reply = o.client->read_reply();
      ASSERT_TRUE(reply) << "timed out: " << o.client->timed_out();
      EXPECT_EQ(reply->status, 400);
      EXPECT_EQ(reply->body, write_error_reply(ErrorReply{std::string(kBrokenOffMessage)}));
    }
    expect_closed_by_server(*o.client);
  }
  EXPECT_EQ(status_of(port_), 200);
}

TEST_F(HostileClients, ATransferEncodingNotEndingInChunkedIsRefused) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto config = ok_config("127.0.0.1:0");
  config.dispatcher = [calls](ApiRequest) {
    ++*calls;
    return ApiResponse{200, kTextContentType, "ok", std::nullopt, std::nullopt};
  };
  start(std::move(config));
  // The body is a whole request: read as the next one, it would get a reply of its own.
  const auto smuggled = raw_request("GET", "/api/state");
  for (const std::string coding : {"chunked, gzip", "gzip", "identity", "xchunked"}) {
    SCOPED_TRACE(coding);
    for (const std::string path : {"/api/next", "/api/import"}) {
      SCOPED_TRACE(path);
      RawClient client(port_);
      client.set_timeout(10s);
      client.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: " + coding + "\r\n\r\n" +
                  smuggled);
      auto reply = client.read_reply();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 400);
      EXPECT_EQ(reply->header("Connection"), "close");
      EXPECT_EQ(reply->body, write_error_reply(ErrorReply{std::string(kBrokenOffMessage)}));
      expect_closed_by_server(client);
    }
  }
  EXPECT_EQ(calls->load(), 0);
  // Chunked as the last coding frames the body.
  RawClient client(port_);
  client.send("POST /api/import HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
              smuggled);
  for (int i = 0; i < 2; ++i) {
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  EXPECT_EQ(calls->load(), 2);
}

}  // namespace
}  // namespace zx::broadcast::http
