#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "core/diagnostics.h"
#include "core/testing/deadline.h"
#include "core/testing/temp_data_dir.h"
#include "http/body_budget.h"
#include "http/gateway.h"
#include "http/spooled_body.h"
#include "http/testing/body_rule.h"
#include "http/testing/test_client.h"

namespace zx::http {
namespace {

using namespace std::chrono_literals;
using testing::raw_request;
using testing::RawClient;

HttpServerConfig ok_config(std::string address) {
  HttpServerConfig config;
  config.address = std::move(address);
  config.report = [](std::string_view) {};
  config.body_rule = testing::sample_body_rule;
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
  // The IPv4 port of the same number is free only until another program takes it (the suite
  // runs beside others): a port taken meanwhile is tried again with another.
  std::optional<decltype(bind_ipv6_twin("0.0.0.0:0"))> held;
  std::optional<decltype(start_http_server(ok_config("")))> server;
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    held.emplace(bind_ipv6_twin("0.0.0.0:0"));
    ASSERT_TRUE(*held);
    port = (*held)->port();
    server.emplace(start_http_server(ok_config("0.0.0.0:" + std::to_string(port))));
    if (*server || server->error().find("används redan") == std::string::npos) break;
  }
  ASSERT_TRUE(*server) << (*server).error();
  EXPECT_EQ((*server)->ports(), std::vector<std::uint16_t>{port});
  EXPECT_EQ(status_of(port), 200);
  (*server)->stop();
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
    EXPECT_EQ(server.error(), address + ": adressen används redan av ett annat program");
    EXPECT_FALSE(handed_over);
  }
}

TEST(BindListener, ErrorsNameTheAddressAndTheReasonInSwedish) {
  const struct {
    std::string address;
    std::string reason;
  } cases[] = {
      {"ingen-port", "ange adressen som värd:port"},
      {"127.0.0.1:99999", "ange adressen som värd:port"},
      {"127.0.0.1:abc", "ange adressen som värd:port"},
      {"192.0.2.1:0", "adressen finns inte på den här datorn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto listener = bind_listener(c.address);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error(), c.address + ": " + c.reason);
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

// Connections to a listener nobody takes from yet that the system has completed (connect() done);
// the others wait for the system to take their opening.
std::size_t completed_connections(std::vector<int>& sockets) {
  std::vector<pollfd> polls;
  for (const int fd : sockets) polls.push_back({fd, POLLOUT, 0});
  (void)::poll(polls.data(), polls.size(), 0);
  std::size_t done = 0;
  for (const auto& p : polls) done += (p.revents & POLLOUT) != 0 ? 1 : 0;
  return done;
}

// A hall opens its connections together while the server is busy: the system must queue them all
// until the server takes them, not drop the openings beyond a short queue (their clients would try
// again only a second or more later). Both listeners, held without accepting.
TEST(BindListener, ABurstOfConnectionsIsQueuedWhileTheServerIsBusy) {
  constexpr std::size_t kBurst = 300;
  std::vector<std::pair<std::string, Listener>> listeners;
  auto main = bind_listener("127.0.0.1:0");
  ASSERT_TRUE(main) << main.error();
  listeners.emplace_back("127.0.0.1", std::move(*main));
  if (ipv6_loopback_available()) {
    auto twin = bind_ipv6_twin("0.0.0.0:0");
    ASSERT_TRUE(twin);
    listeners.emplace_back("::1", std::move(*twin));
  }
  for (auto& [host, listener] : listeners) {
    SCOPED_TRACE(host);
    std::vector<int> sockets;
    for (std::size_t i = 0; i < kBurst; ++i) {
      sockaddr_storage addr{};
      socklen_t len = 0;
      if (listener.is_ipv6()) {
        auto& a6 = reinterpret_cast<sockaddr_in6&>(addr);
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(listener.port());
        ::inet_pton(AF_INET6, host.c_str(), &a6.sin6_addr);
        len = sizeof a6;
      } else {
        auto& a4 = reinterpret_cast<sockaddr_in&>(addr);
        a4.sin_family = AF_INET;
        a4.sin_port = htons(listener.port());
        ::inet_pton(AF_INET, host.c_str(), &a4.sin_addr);
        len = sizeof a4;
      }
      const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      sockets.push_back(fd);
      const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
      ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }
    EXPECT_TRUE(zx::testing::wait_until([&] { return completed_connections(sockets) == kBurst; }, 10s))
        << completed_connections(sockets) << " of " << kBurst << " connections queued";
    for (const int fd : sockets) ::close(fd);
  }
}

// The server's I/O threads follow the cores the process may run on: a server started by a
// thread bound to one core runs one I/O thread (two would only take turns on it), and serves.
TEST(HttpServer, RunsOneIoThreadPerCoreItMayUseAtMostTwo) {
  const std::size_t cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set)) : 1u;
  }();
  EXPECT_EQ(io_thread_count(0), std::min<std::size_t>(cores, 2));
  EXPECT_EQ(io_thread_count(1), 1u);
  EXPECT_EQ(io_thread_count(5), std::min<std::size_t>(cores, 2));
  std::size_t on_one_core = 0;
  std::size_t threads_of_server = 0;
  int status = 0;
  std::thread bound([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    int first = 0;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    while (!CPU_ISSET(first, &allowed)) ++first;
    CPU_SET(first, &one);
    ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);
    on_one_core = io_thread_count(0);
    auto server = start_http_server(ok_config("127.0.0.1:0"));
    ASSERT_TRUE(server);
    threads_of_server = server->io_threads();
    status = status_of(server->ports()[0]);
    server->stop();
  });
  bound.join();
  EXPECT_EQ(on_one_core, 1u);
  EXPECT_EQ(threads_of_server, 1u);
  EXPECT_EQ(status, 200);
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

// Requests that wait inside the dispatcher until the test opens the gate, counted as they come.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t inside = 0;
  bool open = false;

  void wait_here() {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  bool wait_inside(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, zx::testing::scaled(20s), [&] { return inside == count; });
  }
  void let_all_in() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// A burst of slow requests grows the pool; once it has passed, the threads it started end.
TEST(HttpServer, BlockingThreadsEndAfterTheirIdleTime) {
  constexpr std::size_t kBurst = 6;
  auto gate = std::make_shared<Gate>();
  auto config = ok_config("127.0.0.1:0");
  config.blocking_idle_time = 100ms;
  config.dispatcher = [gate](ApiRequest) {
    gate->wait_here();
    return ApiResponse{200, kTextContentType, "ok", std::nullopt, std::nullopt};
  };
  auto server = start_http_server(std::move(config));
  ASSERT_TRUE(server);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < kBurst; ++i) {
    clients.emplace_back([port = server->ports()[0]] { EXPECT_EQ(status_of(port), 200); });
  }
  ASSERT_TRUE(gate->wait_inside(kBurst));
  EXPECT_EQ(server->blocking_threads(), kBurst);  // every request held a thread of its own
  gate->let_all_in();
  for (auto& c : clients) c.join();
  EXPECT_TRUE(zx::testing::wait_until([&] { return server->blocking_threads() == 0; }, 20s))
      << server->blocking_threads() << " threads left";
  // The pool starts threads again for the next requests.
  EXPECT_EQ(status_of(server->ports()[0]), 200);
  server->stop();
}

// The heap keeps what replies free while requests come, and gives it back once the server has been
// quiet: once after requests, not again while none come, and again after the next.
TEST(HttpServer, GivesTheHeapBackOnceQuietAfterRequests) {
  auto given = std::make_shared<std::atomic<int>>(0);
  auto config = ok_config("127.0.0.1:0");
  config.heap_kept_while_quiet = 20ms;
  config.give_back_heap = [given] { ++*given; };
  auto server = start_http_server(std::move(config));
  ASSERT_TRUE(server);
  const auto port = server->ports()[0];
  EXPECT_EQ(status_of(port), 200);
  EXPECT_TRUE(zx::testing::wait_until([&] { return *given == 1; }, 20s)) << *given;
  std::this_thread::sleep_for(200ms);  // quiet times pass with no request
  EXPECT_EQ(*given, 1);
  EXPECT_EQ(status_of(port), 200);
  EXPECT_TRUE(zx::testing::wait_until([&] { return *given == 2; }, 20s)) << *given;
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
    if (c.body) { EXPECT_TRUE(reply->body == pattern) << "body of " << reply->body.size() << " bytes differs"; }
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

// A crowd of slow reads holds at most the blocking threads not kept for changes: every kind of
// write (and a GET that changes state) is answered while they wait, and the reads beyond their
// share are answered once the others have ended.
TEST(HttpServer, EveryWriteIsAnsweredWhileSlowReadsFillTheirShareOfThreads) {
  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kKept = 1;
  constexpr std::size_t kReads = 2 * kThreads;
  auto gate = std::make_shared<Gate>();
  auto config = ok_config("127.0.0.1:0");
  config.blocking_threads = kThreads;
  config.blocking_threads_kept_for_changes = kKept;
  config.changes_state_on_get = [](std::string_view path) { return path == "/api/goto"; };
  config.dispatcher = [gate](ApiRequest request) {
    if (request.target == "/api/library/search") gate->wait_here();
    return ApiResponse{200, kTextContentType, request.method + " " + request.target, std::nullopt, std::nullopt};
  };
  auto server = start_http_server(std::move(config));
  ASSERT_TRUE(server);
  const auto port = server->ports()[0];
  std::vector<std::unique_ptr<RawClient>> readers;
  for (std::size_t i = 0; i < kReads; ++i) {
    readers.push_back(std::make_unique<RawClient>(port));
    readers.back()->send(raw_request("GET", "/api/library/search"));
  }
  ASSERT_TRUE(gate->wait_inside(kThreads - kKept));
  const struct {
    const char* method;
    const char* target;
  } writes[] = {{"POST", "/api/next"},
                {"PUT", "/api/songs/12"},
                {"DELETE", "/api/songs/12"},
                {"PATCH", "/api/theme"},
                {"GET", "/api/goto"}};
  for (const auto& write : writes) {
    SCOPED_TRACE(std::string(write.method) + " " + write.target);
    RawClient client(port);
    client.set_timeout(std::chrono::duration_cast<std::chrono::seconds>(zx::testing::scaled(20s)));
    client.send(raw_request(write.method, write.target));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply) << "a write waited behind the reads";
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, std::string(write.method) + " " + write.target);
  }
  EXPECT_TRUE(gate->wait_inside(kThreads - kKept));  // the reads beyond their share still wait
  gate->let_all_in();
  for (auto& reader : readers) {
    reader->set_timeout(std::chrono::duration_cast<std::chrono::seconds>(zx::testing::scaled(20s)));
    auto reply = reader->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  server->stop();
}

// Requests held for an answer being made elsewhere wait on no thread: a crowd of them, woken
// before the answer is there, is held again, and answered at once when woken with it there, with
// no blocking thread started. One never woken goes to the dispatcher
// after the hold time; one woken before its hold returns and one whose hold throws are answered
// too, and a server that stops with a request held stops (a later wake is harmless).
TEST(HttpServer, HeldRequestsWaitOnNoThreadUntilWoken) {
  zx::testing::TempDataDir diagnostics;
  set_diagnostics_folder(diagnostics.path());
  struct Holds {
    std::mutex mutex;
    std::vector<std::function<void()>> wakes;
    std::atomic<bool> ready{false};
    std::atomic<int> dispatched{0};
  };
  auto holds = std::make_shared<Holds>();
  auto config = ok_config("127.0.0.1:0");
  config.dispatcher = [holds](const ApiRequest&) {
    ++holds->dispatched;
    return ApiResponse{200, kTextContentType, "från poolen", std::nullopt, std::nullopt};
  };
  config.answer_at_once = [holds](const ApiRequest& request) -> std::optional<ApiResponse> {
    if (!holds->ready || (request.target != "/vantar" && request.target != "/direkt")) return std::nullopt;
    return ApiResponse{200, kTextContentType, "genast", std::nullopt, std::nullopt};
  };
  config.answer_hold_time = 200ms;
  config.hold_for_answer = [holds](const ApiRequest& request, std::function<void()> wake) {
    if (request.target == "/fel") throw std::runtime_error("trasig väntan");
    if (request.target == "/inte") return false;
    if (request.target == "/direkt") {
      holds->ready = true;
      wake();
      return true;
    }
    std::lock_guard lock(holds->mutex);
    holds->wakes.push_back(std::move(wake));
    return true;
  };
  auto started = start_http_server(std::move(config));
  ASSERT_TRUE(started);
  std::optional<HttpServerHandle> server(std::move(*started));
  const auto port = server->ports()[0];
  const auto held_count = [&] {
    std::lock_guard lock(holds->mutex);
    return holds->wakes.size();
  };

  constexpr std::size_t kCrowd = 40;
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (std::size_t i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<RawClient>(port));
    crowd.back()->set_timeout(20s);
    crowd.back()->send(raw_request("GET", "/vantar"));
  }
  ASSERT_TRUE(zx::testing::wait_until([&] { return held_count() == kCrowd; }, 20s)) << held_count();
  EXPECT_EQ(server->blocking_threads(), 0u);
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(holds->mutex);
    wakes.swap(holds->wakes);
  }
  // Woken while the answer is still not there (it changed meanwhile): each is held again.
  for (auto& wake : wakes) wake();
  ASSERT_TRUE(zx::testing::wait_until([&] { return held_count() == kCrowd; }, 20s)) << held_count();
  EXPECT_EQ(server->blocking_threads(), 0u);
  holds->ready = true;
  {
    std::lock_guard lock(holds->mutex);
    wakes.swap(holds->wakes);
  }
  for (auto& wake : wakes) wake();
  for (auto& wake : wakes) wake();  // a second wake finds nothing waiting
  for (auto& client : crowd) {
    auto reply = client->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "genast");
  }
  EXPECT_EQ(holds->dispatched, 0);
  EXPECT_EQ(server->blocking_threads(), 0u);

  const struct {
    const char* target;
    const char* body;
  } cases[] = {
      {"/glomd", "från poolen"},  // never woken: the dispatcher after the hold time
      {"/direkt", "genast"},      // woken before the hold returned
      {"/inte", "från poolen"},   // not held
      {"/fel", "från poolen"},    // the hold threw: reported, not held
  };
  RawClient client(port);
  client.set_timeout(20s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    client.send(raw_request("GET", c.target));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, c.body);
  }
  {
    std::lock_guard lock(holds->mutex);
    holds->wakes.clear();
  }

  holds->ready = false;
  RawClient last(port);
  last.send(raw_request("GET", "/vantar"));
  ASSERT_TRUE(zx::testing::wait_until([&] { return held_count() == 1; }, 20s));
  server->stop();
  server.reset();
  std::lock_guard lock(holds->mutex);
  for (auto& wake : holds->wakes) wake();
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

// A body of `pieces` pieces of 256 KiB, delivered at once; `alive` is set while the source exists.
class ZeroSource : public BodySource {
 public:
  ZeroSource(std::size_t pieces, std::shared_ptr<std::atomic<bool>> alive)
      : left_(pieces), alive_(std::move(alive)) {
    *alive_ = true;
  }
  ~ZeroSource() override { *alive_ = false; }
  void pull(std::function<void(std::optional<std::string>)> deliver) override {
    if (left_ == 0) return deliver(std::nullopt);
    --left_;
    deliver(std::string(256 * 1024, '0'));
  }

 private:
  std::size_t left_;
  std::shared_ptr<std::atomic<bool>> alive_;
};

// A download made for its reader (timed) must be read within the fair time for its length: a
// reader far slower than that loses the connection at that time, and the source (with what it
// holds: an archive on disk) goes. The same body untimed (a film a player reads at its own pace)
// is not cut.
TEST(HttpServer, ATimedReplyEndsAtItsFairTimeAndGivesBackWhatItHolds) {
  for (const bool timed : {true, false}) {
    SCOPED_TRACE(timed ? "timed" : "untimed");
    auto alive = std::make_shared<std::atomic<bool>>(false);
    auto config = ok_config("127.0.0.1:0");
    config.fair_rate = 8 * 1024 * 1024;
    config.fair_margin = 0ms;
    config.dispatcher = [alive, timed](ApiRequest) {
      ApiResponse reply{200, kTextContentType, "", std::nullopt, std::nullopt};
      reply.source = std::make_shared<ZeroSource>(128, alive);  // 32 MiB: due within 4 s
      reply.source_length = 128 * 256 * 1024;
      reply.timed = timed;
      return reply;
    };
    auto server = start_http_server(std::move(config));
    ASSERT_TRUE(server) << server.error();
    RawClient slow(server->ports()[0]);
    slow.set_timeout(1s);
    slow.send(raw_request("GET", "/api/film"));
    ASSERT_TRUE(zx::testing::wait_until([&] { return alive->load(); }, 10s));
    // About 320 KiB a second: the whole would take 100 s. The loop ends when the source goes.
    const auto began = std::chrono::steady_clock::now();
    while (alive->load() && std::chrono::steady_clock::now() - began < (timed ? 60s : 8s)) {
      slow.fill();
      std::this_thread::sleep_for(200ms);
    }
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_LT(slow.pending().size(), 32u * 1024 * 1024);
    if (timed) {
      EXPECT_FALSE(alive->load()) << "the source outlived its time";
      EXPECT_GE(waited, 3500ms);
      EXPECT_LT(waited, 4s + zx::testing::scaled(10s));
    } else {
      EXPECT_TRUE(alive->load()) << "an untimed reply was cut";
    }
    server->stop();
  }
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
  // The log once it holds `part`, or as it stands after 20 s (scaled). A report may be written after the
  // client already saw its connection end: the socket closes while the handler unwinds, before
  // the I/O thread reaches its report.
  std::string log_with(std::string_view part) const {
    zx::testing::Deadline give_up(std::chrono::seconds(20));
    std::string text = log();
    while (text.find(part) == std::string::npos && !give_up.passed()) {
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

std::string chunked_request_head(std::string_view method, std::string_view path) {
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
      {"a whole trailer beyond the limit behind small chunks",
       "1\r\na\r\n2\r\nbc\r\n0\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n"},
      {"a whole chunk-size line beyond its limit", std::string(5000, '0') + "3\r\nabc\r\n0\r\n\r\n"},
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
      client->send(chunked_request_head(reads_body ? "POST" : "GET", reads_body ? "/api/import" : "/api/state") +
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

// ok_config whose dispatcher counts its calls in `calls`.
HttpServerConfig counting_config(const std::shared_ptr<std::atomic<int>>& calls) {
  auto config = ok_config("127.0.0.1:0");
  config.dispatcher = [calls](ApiRequest) {
    ++*calls;
    return ApiResponse{200, kTextContentType, "ok", std::nullopt, std::nullopt};
  };
  return config;
}

TEST_F(HostileClients, ATransferEncodingNotEndingInChunkedIsRefused) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto config = counting_config(calls);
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

std::string error_body(std::string_view message) { return write_error_reply(ErrorReply{std::string(message)}); }

TEST_F(HostileClients, AMalformedHeadIsAnsweredBeforeTheClose) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto config = counting_config(calls);
  start(std::move(config));
  std::string ranges = "bytes=0-0";
  for (int i = 1; i < 3000; ++i) ranges += "," + std::to_string(i * 10) + "-" + std::to_string(i * 10 + 1);
  const struct {
    std::string name;
    std::string request;
    int status;
    std::string_view message;
  } cases[] = {
      {"a 20 KB header", raw_request("GET", "/api/state", {{"X-Fyll", std::string(20000, 'a')}}), 431,
       kHeadTooLargeMessage},
      {"a 20 KB target", raw_request("GET", "/api/state?q=" + std::string(20000, 'a')), 414, kTargetTooLongMessage},
      {"3,000 ranges", raw_request("GET", "/media/m1", {{"Range", ranges}}), 431, kHeadTooLargeMessage},
      {"two lengths", "POST /api/alert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
       400, kMalformedRequestMessage},
      {"a length beside chunked",
       "POST /api/alert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400, kMalformedRequestMessage},
      {"chunked beside a length",
       "POST /api/alert HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400, kMalformedRequestMessage},
      {"a negative length", "POST /api/alert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n", 400,
       kMalformedRequestMessage},
      {"a signed length", "POST /api/alert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: +3\r\n\r\nabc", 400,
       kMalformedRequestMessage},
      {"a 23-digit length",
       "POST /api/alert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 12345678901234567890123\r\n\r\n", 400,
       kMalformedRequestMessage},
      {"a broken request line", "GET\r\n\r\n", 400, kMalformedRequestMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    client.set_timeout(10s);
    client.send(c.request);
    auto reply = client.read_reply();
    ASSERT_TRUE(reply) << "no reply; timed out: " << client.timed_out();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->header("Connection"), "close");
    EXPECT_EQ(reply->body, error_body(c.message));
    expect_closed_by_server(client);
  }
  EXPECT_EQ(calls->load(), 0);
  EXPECT_EQ(status_of(port_), 200);
}

// A request naming a host that is not this machine: a page elsewhere whose name was made to lead
// here (DNS rebinding) would pass the cross-site test with its own name in Host and Origin.
TEST_F(HostileClients, OnlyHostNamesOfThisMachineAreServed) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto config = counting_config(calls);
  config.accepts_host_name = [](std::string_view host) { return host == "kyrkan.example"; };
  Router live;
  live.claims = [](std::string_view path) { return path.starts_with("/api/live/"); };
  live.handle = [calls](RouteRequest) {
    ++*calls;
    return to_http_response(ApiResponse{200, kTextContentType, "ok", std::nullopt, std::nullopt});
  };
  config.routers.push_back(live);
  start(std::move(config));
  const auto port = std::to_string(port_);
  const auto machine = read_machine_names();
  std::vector<std::string> own = {"127.0.0.1:" + port, "127.0.0.1", "localhost:" + port, "LOCALHOST.:" + port,
                                  "projektor.localhost:" + port, "[::1]:" + port, "kyrkan.example:" + port};
  for (const auto& address : machine.addresses) {
    own.push_back((address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + port);
  }
  if (!machine.host_name.empty()) {
    own.push_back(machine.host_name + ":" + port);
    own.push_back(machine.host_name + ".local:" + port);
  }
  for (const auto& host : own) {
    SCOPED_TRACE(host);
    for (const std::string path : {"/api/next", "/api/live/start"}) {
      RawClient client(port_);
      client.send("POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                  "\r\nContent-Length: 2\r\n\r\n{}");
      auto reply = client.read_reply();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200) << reply->body;
    }
  }
  const auto before = calls->load();
  const std::vector<std::string> foreign = {"evil.example:" + port,          "evil.example",
                                            "8.8.8.8:" + port,               "127.0.0.1.evil.example",
                                            "localhost.evil.example:" + port, "[2001:db8::1]:" + port};
  for (const auto& host : foreign) {
    SCOPED_TRACE(host);
    for (const std::string method : {"POST", "GET"}) {
      for (const std::string path : {"/api/next", "/api/live/start"}) {
        RawClient client(port_);
        client.set_timeout(10s);
        client.send(method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                    "\r\nContent-Length: 2\r\n\r\n{}");
        auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 421);
        EXPECT_EQ(reply->body, error_body(kUnknownHostMessage));
      }
    }
  }
  EXPECT_EQ(calls->load(), before);
}

// A browser that opens a page by a name this machine does not know is told, in Swedish, which
// addresses work; the JSON error stays for every other client.
TEST_F(HostileClients, AnUnknownHostNameGivesABrowserThePageOfTheAddressesThatWork) {
  start(ok_config("127.0.0.1:0"));
  const auto port = std::to_string(port_);
  RawClient client(port_);
  client.send("GET /projector HTTP/1.1\r\nHost: okand.example:" + port +
              "\r\nAccept: text/html,application/xhtml+xml,*/*;q=0.8\r\n\r\n");
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 421);
  EXPECT_EQ(reply->header("content-type"), "text/html; charset=utf-8");
  for (const std::string& part : std::vector<std::string>{"<html lang=\"sv\">", "Okänt värdnamn", "<a href=\"http://localhost:" + port + "/\">"}) {
    EXPECT_NE(reply->body.find(part), std::string::npos) << part << " not in " << reply->body;
  }
  RawClient api(port_);
  api.send("GET /api/state HTTP/1.1\r\nHost: okand.example:" + port + "\r\nAccept: application/json\r\n\r\n");
  reply = api.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 421);
  EXPECT_EQ(reply->body, error_body(kUnknownHostMessage));
}

// Many clients behind one address (phones behind the church's router, a reverse proxy) that send
// whole requests are all served, kept alive and fresh, and so is the operator beside them; also
// when hundreds open their connections at once before any has sent a byte (a QR code scanned
// together, a Wi-Fi coming back). Heads that never end still count against the address once they
// have had their grace, and the oldest of them give way, in the same run.
TEST_F(HostileClients, AHallBehindOneAddressIsServed) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 4096 && limit.rlim_max > limit.rlim_cur) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  const auto grace = zx::testing::scaled(2s);
  auto config = ok_config("127.0.0.1:0");
  config.connections_per_loopback_address = 8;
  config.connection_head_grace = grace;
  config.header_timeout = 120s;  // only the share ends the silent heads below
  start(std::move(config));
  std::vector<std::unique_ptr<RawClient>> phones;
  for (int i = 0; i < 40; ++i) {
    phones.push_back(std::make_unique<RawClient>(port_));
    phones.back()->send(raw_request("GET", "/api/state"));
    auto reply = phones.back()->read_reply();
    ASSERT_TRUE(reply) << "phone " << i;
    ASSERT_EQ(reply->status, 200) << "phone " << i << ": " << reply->body;
  }
  for (int round = 0; round < 2; ++round) {
    for (auto& phone : phones) ASSERT_TRUE(phone->send(raw_request("GET", "/api/state")));
    for (auto& phone : phones) {
      auto reply = phone->read_reply();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200);
    }
  }
  // A burst: 300 connections opened at once, then their requests.
  std::vector<std::unique_ptr<RawClient>> burst;
  for (int i = 0; i < 300; ++i) burst.push_back(std::make_unique<RawClient>(port_));
  for (auto& phone : burst) phone->set_timeout(20s);
  for (auto& phone : burst) ASSERT_TRUE(phone->send(raw_request("GET", "/api/state")));
  std::map<int, int> statuses;
  for (auto& phone : burst) {
    auto reply = phone->read_reply();
    ++statuses[reply ? reply->status : 0];
  }
  EXPECT_EQ(statuses, (std::map<int, int>{{200, 300}}));

  // Heads that never end, from the same address: once past their grace the oldest give way to
  // the next connection, down to the share; the phones kept alive meanwhile are untouched.
  std::vector<std::unique_ptr<RawClient>> half;
  for (int i = 0; i < 30; ++i) {
    half.push_back(std::make_unique<RawClient>(port_));
    half.back()->set_timeout(20s);
    half.back()->send("GET /api/st");
  }
  std::this_thread::sleep_for(grace + 200ms);
  RawClient operator_client(port_);
  operator_client.send(raw_request("POST", "/api/next", {}, std::string("{}")));
  auto reply = operator_client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  for (int i = 0; i < 23; ++i) {
    SCOPED_TRACE(i);
    auto refused = half[i]->read_reply();
    ASSERT_TRUE(refused) << "timed out: " << half[i]->timed_out();
    EXPECT_EQ(refused->status, 503);
  }
  half.back()->send("ate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto last = half.back()->read_reply();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
  for (auto* group : {&phones, &burst}) {
    for (auto& phone : *group) ASSERT_TRUE(phone->send(raw_request("GET", "/api/state")));
    for (auto& phone : *group) {
      auto again = phone->read_reply();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->status, 200);
    }
  }
}

// Heads that never end count against their address: beyond its share the oldest gives way with
// 503, while a whole request from that address and every other address are served.
TEST_F(HostileClients, HalfSentHeadsOfOneAddressLockNoOneOut) {
  auto config = ok_config("127.0.0.1:0");
  config.connections_per_loopback_address = 8;
  config.header_timeout = 120s;  // only the share ends them here
  config.connection_head_grace = 200ms;
  start(std::move(config));
  std::vector<std::unique_ptr<RawClient>> half;
  for (int i = 0; i < 30; ++i) {
    half.push_back(std::make_unique<RawClient>(port_));
    half.back()->set_timeout(20s);
    half.back()->send("GET /api/st");
  }
  std::this_thread::sleep_for(300ms);  // past their grace: now they count
  for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(from);
    RawClient whole(port_, "127.0.0.1", from);
    whole.set_timeout(20s);
    whole.send(raw_request("GET", "/api/state"));
    auto reply = whole.read_reply();
    ASSERT_TRUE(reply) << "timed out: " << whole.timed_out();
    EXPECT_EQ(reply->status, 200);
  }
  // The oldest gave way: 22 to the later heads, one to the whole request.
  for (int i = 0; i < 23; ++i) {
    SCOPED_TRACE(i);
    auto reply = half[i]->read_reply();
    ASSERT_TRUE(reply) << "timed out: " << half[i]->timed_out();
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->body, error_body(kTooManyConnectionsMessage));
    expect_closed_by_server(*half[i]);
  }
  // The youngest still wait for the rest of their heads.
  half.back()->send("ate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto last = half.back()->read_reply();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
}

// Half a request line and then nothing ends at the header time, while a connection idling
// between requests keeps the keep-alive time.
TEST_F(HostileClients, AStalledHeadEndsAtTheHeaderTime) {
  auto config = ok_config("127.0.0.1:0");
  config.header_timeout = 500ms;
  start(std::move(config));
  RawClient idle(port_);
  idle.send(raw_request("GET", "/api/state"));
  ASSERT_EQ(idle.read_reply()->status, 200);
  for (const std::string part : {"GET /api/st", ""}) {
    SCOPED_TRACE(part.empty() ? "nothing sent" : part);
    RawClient stalled(port_);
    stalled.set_timeout(20s);
    if (!part.empty()) stalled.send(part);
    expect_closed_by_server(stalled);
  }
  // Begun on a kept-alive connection, a head has the header time as well.
  RawClient second(port_);
  second.send(raw_request("GET", "/api/state"));
  ASSERT_EQ(second.read_reply()->status, 200);
  second.set_timeout(20s);
  second.send("GET /api/st");
  expect_closed_by_server(second);
  // The idle connection outlived them all.
  idle.send(raw_request("GET", "/api/state"));
  auto reply = idle.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

// ---------------------------------------------------------------- large uploads

// What the dispatcher saw of each upload, and a gate that holds it until the test opens it.
struct SeenUploads {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> bodies;      // kept in memory
  std::vector<std::string> spooled;     // read back from the spooled file
  std::vector<std::size_t> entries;     // named entries in the spool folder during the handler
  int waiting = 0;
  bool open = true;
};

class LargeUploads : public HostileClients {
 protected:
  HttpServerConfig spooling_config() {
    auto config = ok_config("127.0.0.1:0");
    config.spool_dir = spool_.path();
    config.spool_threshold = 64 * 1024;
    config.dispatcher = [seen = seen_, folder = spool_.path()](ApiRequest request) {
      std::unique_lock lock(seen->mutex);
      seen->bodies.push_back(request.body);
      if (request.spooled) {
        auto content = request.spooled->read_all(1ull << 30);
        seen->spooled.push_back(content ? *content : "(unreadable)");
      }
      seen->entries.push_back(static_cast<std::size_t>(
          std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator())));
      ++seen->waiting;
      seen->changed.notify_all();
      seen->changed.wait(lock, [&] { return seen->open; });
      --seen->waiting;
      return ApiResponse{200, kTextContentType, "ok", std::nullopt, std::nullopt};
    };
    return config;
  }
  void wait_for_waiting(int n) {
    std::unique_lock lock(seen_->mutex);
    ASSERT_TRUE(seen_->changed.wait_for(lock, 60s, [&] { return seen_->waiting == n; }));
  }
  void set_open(bool open) {
    std::lock_guard lock(seen_->mutex);
    seen_->open = open;
    seen_->changed.notify_all();
  }

  zx::testing::TempDataDir spool_;
  std::shared_ptr<SeenUploads> seen_ = std::make_shared<SeenUploads>();
};

std::string upload_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
  return bytes;
}

std::string chunked(std::string_view bytes, std::size_t piece) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const auto part = bytes.substr(at, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out.append(size).append(part).append("\r\n");
  }
  return out + "0\r\n\r\n";
}

TEST_F(LargeUploads, ABodyBeyondTheThresholdWaitsInAnUnnamedFile) {
  start(spooling_config());
  const auto big = upload_bytes(3 * 1024 * 1024 + 17);
  const auto small = upload_bytes(1000);
  // By length and chunked; a small one and a control request stay in memory.
  EXPECT_EQ(status_of(port_), 200);
  for (const bool by_length : {true, false}) {
    RawClient client(port_);
    if (by_length) {
      client.send(raw_request("POST", "/api/import", {}, big));
    } else {
      client.send(chunked_request_head("POST", "/api/import") + chunked(big, 100000));
    }
    auto reply = client.read_reply();
    ASSERT_TRUE(reply) << (by_length ? "by length" : "chunked") << ", timed out " << client.timed_out() << ": "
                       << client.pending().substr(0, 200) << "\n" << log();
    EXPECT_EQ(reply->status, 200) << reply->body;
  }
  RawClient client(port_);
  client.send(raw_request("POST", "/api/import", {}, small));
  ASSERT_EQ(client.read_reply()->status, 200);
  std::lock_guard lock(seen_->mutex);
  ASSERT_EQ(seen_->bodies.size(), 4u);  // the status poll first
  EXPECT_EQ(seen_->bodies[1], "");
  EXPECT_EQ(seen_->bodies[2], "");
  EXPECT_EQ(seen_->bodies[3], small);
  ASSERT_EQ(seen_->spooled.size(), 2u);
  EXPECT_TRUE(seen_->spooled[0] == big);
  EXPECT_TRUE(seen_->spooled[1] == big);
  // The spool file has no name, not even while the handler runs, and nothing stays behind.
  EXPECT_EQ(seen_->entries, (std::vector<std::size_t>{0, 0, 0, 0}));
  EXPECT_TRUE(std::filesystem::is_empty(spool_.path()));
}

TEST_F(LargeUploads, OneMoreThanTheBoundIsRefusedAt503) {
  auto config = spooling_config();
  config.spooled_uploads = 2;
  start(std::move(config));
  set_open(false);
  const auto big = upload_bytes(200 * 1024);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<RawClient>(port_));
    held.back()->send(raw_request("POST", "/api/import", {}, big));
  }
  wait_for_waiting(2);
  // Announced: refused before the body is read. Chunked: refused when it passes the threshold.
  for (const bool by_length : {true, false}) {
    RawClient client(port_);
    client.set_timeout(10s);
    client.send(by_length ? raw_request("POST", "/api/import", {{"Content-Length", std::to_string(big.size())}})
                          : chunked_request_head("POST", "/api/import") + chunked(big, 50000));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->body, error_body(kTooManyUploadsMessage));
  }
  // A small upload is no large one: it passes meanwhile.
  RawClient small(port_);
  small.send(raw_request("POST", "/api/import", {}, upload_bytes(100)));
  wait_for_waiting(3);
  set_open(true);
  for (auto& client : held) EXPECT_EQ(client->read_reply()->status, 200);
  EXPECT_EQ(small.read_reply()->status, 200);
  // The places are free again.
  RawClient again(port_);
  again.send(raw_request("POST", "/api/import", {}, big));
  EXPECT_EQ(again.read_reply()->status, 200);
}

TEST_F(LargeUploads, AnUploadThatWouldFillTheDiskIsRefusedAt507) {
  auto config = spooling_config();
  const auto free = free_disk_bytes(spool_.path());
  ASSERT_TRUE(free);
  // A margin above what is free, by more than other work on this disk could free meanwhile: the
  // threshold's worth is already too much.
  config.spool_free_margin = *free + (std::uint64_t{1} << 40);
  start(std::move(config));
  const auto big = upload_bytes(200 * 1024);
  for (const bool by_length : {true, false}) {
    SCOPED_TRACE(by_length ? "announced" : "chunked");
    RawClient client(port_);
    client.set_timeout(10s);
    client.send(by_length ? raw_request("POST", "/api/import", {{"Content-Length", std::to_string(big.size())}})
                          : chunked_request_head("POST", "/api/import") + chunked(big, 50000));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 507);
    EXPECT_EQ(reply->body, error_body(kDiskFullMessage));
  }
  std::lock_guard lock(seen_->mutex);
  EXPECT_TRUE(seen_->bodies.empty());
  EXPECT_TRUE(std::filesystem::is_empty(spool_.path()));
}

// Framing and names a proxy in front could read otherwise than this server: refused, never
// served on a guess.
TEST_F(HostileClients, FramingAndNamesAProxyCouldReadOtherwiseAreRefused) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto targets = std::make_shared<std::vector<std::string>>();
  auto config = ok_config("127.0.0.1:0");
  config.dispatcher = [calls, targets](ApiRequest request) {
    ++*calls;
    targets->push_back(request.target);
    return ApiResponse{200, kTextContentType, "ok", std::nullopt, std::nullopt};
  };
  start(std::move(config));
  const auto here = "127.0.0.1:" + std::to_string(port_);
  const std::string smuggled = raw_request("GET", "/api/state");
  const std::string chunked_body = "3\r\nabc\r\n0\r\n\r\n";
  const struct {
    std::string name;
    std::string request;
    int status;
    std::string_view message;
    bool closes;
  } cases[] = {
      {"chunked in HTTP/1.0",
       "POST /api/next HTTP/1.0\r\nHost: " + here + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body + smuggled,
       400, kMalformedRequestMessage, true},
      {"gzip before chunked",
       "POST /api/import HTTP/1.1\r\nHost: " + here + "\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunked_body,
       501, kUnsupportedCodingMessage, true},
      {"gzip and chunked in two fields",
       "POST /api/next HTTP/1.1\r\nHost: " + here +
           "\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body,
       501, kUnsupportedCodingMessage, true},
      {"chunked twice", "POST /api/next HTTP/1.1\r\nHost: " + here + "\r\nTransfer-Encoding: chunked, chunked\r\n\r\n" +
                            chunked_body,
       400, kBrokenOffMessage, true},
      {"absolute form naming another host",
       "POST http://evil.example/api/next HTTP/1.1\r\nHost: " + here + "\r\nContent-Length: 0\r\n\r\n", 400,
       kMalformedRequestMessage, false},
      {"absolute form naming another host in both",
       "POST http://evil.example/api/next HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 0\r\n\r\n", 400,
       kMalformedRequestMessage, false},
      {"absolute form naming this machine, Host another of its names",
       "POST http://" + here + "/api/next HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
           "\r\nContent-Length: 0\r\n\r\n",
       400, kMalformedRequestMessage, false},
      {"absolute form without Host",
       "POST http://" + here + "/api/next HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400, kMalformedRequestMessage,
       false},
      {"absolute form with user information",
       "POST http://operator@" + here + "/api/next HTTP/1.1\r\nHost: operator@" + here + "\r\nContent-Length: 0\r\n\r\n",
       400, kMalformedRequestMessage, false},
      {"absolute form of another scheme",
       "GET ftp://" + here + "/api/state HTTP/1.1\r\nHost: " + here + "\r\n\r\n", 400, kMalformedRequestMessage, false},
      {"a Host with a byte beyond ASCII", "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\xc3\xa9\r\n\r\n", 400,
       kMalformedRequestMessage, false},
      {"a Host with a control byte", "POST /api/next HTTP/1.1\r\nHost: evil.example\x01\r\nContent-Length: 0\r\n\r\n",
       400, kMalformedRequestMessage, false},
      {"a write whose Origin has a byte beyond ASCII",
       "POST /api/next HTTP/1.1\r\nHost: " + here + "\r\nOrigin: http://" + here +
           "\xc3\xa9\r\nContent-Length: 0\r\n\r\n",
       403, kCrossSiteMessage, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    client.set_timeout(10s);
    client.send(c.request);
    auto reply = client.read_reply();
    ASSERT_TRUE(reply) << "timed out: " << client.timed_out();
    EXPECT_EQ(reply->status, c.status) << reply->body;
    EXPECT_EQ(reply->body, error_body(c.message));
    if (c.closes) expect_closed_by_server(client);
  }
  EXPECT_EQ(calls->load(), 0);
  // Served: absolute form naming this machine as its Host does, as the origin form; a read with an
  // unreadable Origin; chunked in HTTP/1.1.
  const struct {
    std::string name;
    std::string request;
    std::string target;
  } served[] = {
      {"absolute form of this machine",
       "POST http://" + here + "/api/next?x=1 HTTP/1.1\r\nHost: " + here + "\r\nContent-Length: 0\r\n\r\n",
       "/api/next?x=1"},
      {"a read whose Origin has a byte beyond ASCII",
       "GET /api/state HTTP/1.1\r\nHost: " + here + "\r\nOrigin: http://\xc3\xa9\r\n\r\n", "/api/state"},
      {"chunked in HTTP/1.1",
       "POST /api/import HTTP/1.1\r\nHost: " + here + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body,
       "/api/import"},
  };
  for (const auto& c : served) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    client.send(c.request);
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    ASSERT_FALSE(targets->empty());
    EXPECT_EQ(targets->back(), c.target);
  }
  EXPECT_EQ(calls->load(), 3);
}

// One address holds at most its share of the upload places, so slow uploads from it cannot keep
// every other address's uploads out.
TEST_F(LargeUploads, OneAddressHoldsAtMostItsShareOfThePlaces) {
  auto config = spooling_config();
  config.spooled_uploads = 8;
  config.spooled_uploads_per_loopback_address = 2;
  config.give_way_after = std::chrono::hours(1);  // the share alone: nobody lags enough to give way
  start(std::move(config));
  const auto big = upload_bytes(200 * 1024);
  // Two uploads from 127.0.0.1 that stop half-way and hold their places.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<RawClient>(port_));
    held.back()->send(raw_request("POST", "/api/import", {{"Content-Length", std::to_string(3 * big.size())}}) + big);
  }
  for (int i = 0; i < 2000 && server_->spooled_uploads() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server_->spooled_uploads(), 2u);
  // A third from that address is refused, announced before its body and chunked once it spools.
  {
    RawClient third(port_);
    third.set_timeout(20s);
    third.send(raw_request("POST", "/api/import", {{"Content-Length", std::to_string(big.size())}}));
    auto reply = third.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->body, error_body(kTooManyUploadsFromAddressMessage));
  }
  {
    RawClient chunked_third(port_);
    chunked_third.set_timeout(20s);
    chunked_third.send(chunked_request_head("POST", "/api/import") + chunked(big, 50000));
    auto reply = chunked_third.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->body, error_body(kTooManyUploadsFromAddressMessage));
  }
  // Other addresses upload meanwhile.
  for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
    RawClient other(port_, "127.0.0.1", from);
    other.send(raw_request("POST", "/api/import", {}, big));
    auto reply = other.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << from;
  }
  // Gone, they give their places back.
  held.clear();
  std::optional<testing::RawReply> again;
  for (int i = 0; i < 2000 && !(again && again->status == 200); ++i) {
    RawClient client(port_);
    client.send(raw_request("POST", "/api/import", {}, big));
    again = client.read_reply();
    if (!again || again->status != 200) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

// Holders that declare a large upload and then stall take every place; real uploads still get
// theirs: the holder furthest behind its pace gives way (told so), whatever size it declared.
TEST_F(LargeUploads, StalledHoldersDeclaringLargeBodiesGiveTheirPlacesToRealUploads) {
  auto config = spooling_config();
  config.spooled_uploads = 4;
  config.spooled_uploads_per_loopback_address = 1;
  config.give_way_after = 200ms;
  start(std::move(config));
  const auto big = upload_bytes(200 * 1024);
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 4; ++i) {
    const std::string from = "127.0.0." + std::to_string(10 + i);
    holders.push_back(std::make_unique<RawClient>(port_, "127.0.0.1", from.c_str()));
    holders.back()->send(raw_request("POST", "/api/import", {{"Content-Length", std::to_string(256ull << 20)}}) + big);
  }
  ASSERT_TRUE(zx::testing::wait_until([&] { return server_->spooled_uploads() == 4; }, 30s));
  // Behind by at least their give-way margin (more on a busy machine, never less).
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 4; ++i) {
    const std::string from = "127.0.0." + std::to_string(20 + i);
    RawClient real(port_, "127.0.0.1", from.c_str());
    real.set_timeout(60s);
    real.send(raw_request("POST", "/api/import", {}, big));
    auto reply = real.read_reply();
    ASSERT_TRUE(reply) << from;
    EXPECT_EQ(reply->status, 200) << from << ": " << reply->body;
  }
  int gave_way = 0;
  for (auto& holder : holders) {
    holder->set_timeout(1s);
    const auto reply = holder->read_reply();
    if (reply && reply->status == 503 && reply->body == error_body(kGaveWayMessage)) ++gave_way;
  }
  EXPECT_GE(gave_way, 1);
}

// An upload that trickles (a byte now and then, never idle for the idle time-out) loses its
// place one idle bound after its last fair share; one that keeps moving goes on.
TEST_F(LargeUploads, ATricklingUploadEndsAndGivesItsPlaceBack) {
  auto config = spooling_config();
  config.spooled_uploads = 1;
  config.body_idle_timeout = 5s;
  config.body_pace_window = 2s;
  config.body_pace_bytes = 16 * 1024;
  start(std::move(config));
  const auto big = upload_bytes(200 * 1024);
  RawClient trickling(port_);
  trickling.set_timeout(30s);
  trickling.send(raw_request("POST", "/api/import", {{"Content-Length", std::to_string(3 * big.size())}}) + big);
  std::atomic<bool> done{false};
  std::thread drip([&] {
    while (!done && trickling.send("x")) std::this_thread::sleep_for(100ms);
  });
  auto reply = trickling.read_reply();
  done = true;
  drip.join();
  ASSERT_TRUE(reply) << "timed out: " << trickling.timed_out();
  EXPECT_EQ(reply->status, 408);
  EXPECT_EQ(reply->body, error_body(kStalledMessage));

  // The only place is free again, and an upload at a modest but steady pace is served.
  RawClient steady(port_);
  steady.set_timeout(60s);
  const auto body = upload_bytes(1024 * 1024);
  steady.send(raw_request("POST", "/api/import", {{"Content-Length", std::to_string(body.size())}}));
  for (std::size_t at = 0; at < body.size(); at += 64 * 1024) {
    ASSERT_TRUE(steady.send(std::string_view(body).substr(at, 64 * 1024)));
    std::this_thread::sleep_for(100ms);
  }
  auto served = steady.read_reply();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200) << served->body;
  std::lock_guard lock(seen_->mutex);
  ASSERT_EQ(seen_->spooled.size(), 1u);
  EXPECT_TRUE(seen_->spooled[0] == body);
}

// Time, not only pace: an upload that keeps the pace but would take longer than the fair time for
// the size it announced (or, chunked, for its limit) ends with 408 at that time and gives its place
// back.
TEST_F(LargeUploads, AnUploadSlowerThanItsFairTimeEndsAndGivesItsPlaceBack) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "announced");
    auto config = spooling_config();
    config.spooled_uploads = 1;
    config.body_pace_window = 2s;
    config.body_pace_bytes = 16 * 1024;
    config.fair_rate = 256 * 1024;
    config.fair_margin = 0ms;
    // A chunked body counts as its limit: a rule of 1 MiB for this one path.
    config.body_rule = [](std::string_view method, std::string_view target) {
      if (target == "/api/import?chunked") return std::optional<BodyRule>(BodyRule{1024 * 1024, kTooLargeMessage});
      return testing::sample_body_rule(method, target);
    };
    start(std::move(config));
    // 1 MiB is due within 4 s; 32 KiB every 200 ms keeps the pace but needs 6.4 s.
    const auto body = upload_bytes(1024 * 1024);
    RawClient slow(port_);
    slow.set_timeout(60s);
    if (chunked) {
      slow.send(raw_request("POST", "/api/import?chunked", {{"Transfer-Encoding", "chunked"}}));
    } else {
      slow.send(raw_request("POST", "/api/import", {{"Content-Length", std::to_string(body.size())}}));
    }
    const auto began = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::thread sender([&] {
      for (std::size_t at = 0; at < body.size() && !done; at += 32 * 1024) {
        const auto piece = std::string_view(body).substr(at, 32 * 1024);
        char head[24];
        std::snprintf(head, sizeof head, "%zx\r\n", piece.size());
        const bool sent = chunked ? slow.send(head + std::string(piece) + "\r\n") : slow.send(piece);
        if (!sent) break;
        std::this_thread::sleep_for(200ms);
      }
    });
    auto reply = slow.read_reply();
    done = true;
    sender.join();
    ASSERT_TRUE(reply) << "timed out: " << slow.timed_out();
    EXPECT_EQ(reply->status, 408);
    EXPECT_EQ(reply->body, error_body(kStalledMessage));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 3500ms);
    // The place is given back.
    EXPECT_TRUE(zx::testing::wait_until([&] { return server_->spooled_uploads() == 0; }, 10s));
    {
      std::lock_guard lock(seen_->mutex);
      EXPECT_TRUE(seen_->spooled.empty());
    }
    server_->stop();
    server_.reset();
  }
}

// The overall cap counts what clients hold: idle connections give way first, then unfinished
// heads, so whole requests are still served; only when every connection is busy with a request is
// a new one refused.
TEST_F(HostileClients, AtTheOverallCapWholeRequestsAreServedWhilePossible) {
  auto gate = std::make_shared<SeenUploads>();
  auto config = ok_config("127.0.0.1:0");
  config.max_connections = 6;
  config.header_timeout = 120s;
  // The order of giving way at the cap, heads counted from their first moment (their grace is
  // AHallBehindOneAddressIsServed's).
  config.connection_head_grace = 0ms;
  config.dispatcher = [gate](ApiRequest request) {
    if (request.target == "/api/wait") {
      std::unique_lock lock(gate->mutex);
      ++gate->waiting;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->open; });
      --gate->waiting;
    }
    return ApiResponse{200, kTextContentType, "ok", std::nullopt, std::nullopt};
  };
  start(std::move(config));
  auto from = [](int n) { return "127.0.0." + std::to_string(n); };
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(std::make_unique<RawClient>(port_, "127.0.0.1", from(10 + i).c_str()));
    idle.back()->set_timeout(20s);
    idle.back()->send(raw_request("GET", "/api/state"));
    ASSERT_EQ(idle.back()->read_reply()->status, 200);
  }
  {
    RawClient fresh(port_, "127.0.0.1", from(30).c_str());
    fresh.send(raw_request("GET", "/api/state"));
    auto reply = fresh.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  // The one idle longest gave way, without a reply. Which one that is the server decides by when
  // each connection turned idle after its reply, and a busy machine may turn them idle in another
  // order than their replies arrived here; the order itself is the connection table's own test.
  std::size_t gave_way_at = idle.size();
  zx::testing::Deadline give_up(20s);
  while (gave_way_at == idle.size() && !give_up.passed()) {
    for (std::size_t i = 0; i < idle.size() && gave_way_at == idle.size(); ++i) {
      idle[i]->set_timeout(1s);
      if (!idle[i]->fill() && !idle[i]->timed_out()) gave_way_at = i;
      idle[i]->set_timeout(20s);
    }
  }
  ASSERT_LT(gave_way_at, idle.size()) << "no idle connection gave way";
  EXPECT_EQ(idle[gave_way_at]->pending(), "");
  idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(gave_way_at));
  // Heads that never end, from as many addresses: the oldest gives way to a whole request.
  // Seven: the idle ones left (and the fresh one, should its close not have been seen yet) give
  // way first, then the first head.
  std::vector<std::unique_ptr<RawClient>> heads;
  for (int i = 0; i < 7; ++i) {
    heads.push_back(std::make_unique<RawClient>(port_, "127.0.0.1", from(40 + i).c_str()));
    heads.back()->set_timeout(20s);
    heads.back()->send("GET /api/st");
  }
  {
    RawClient fresh(port_, "127.0.0.1", from(31).c_str());
    fresh.send(raw_request("GET", "/api/state"));
    auto reply = fresh.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  auto gave_way = heads.front()->read_reply();
  ASSERT_TRUE(gave_way);
  EXPECT_EQ(gave_way->status, 503);
  heads.clear();
  idle.clear();
  // Every place busy with a request: a new connection is refused at once.
  {
    std::lock_guard lock(gate->mutex);
    gate->open = false;
  }
  // Places of the closed connections come back once the server has seen them close; until then a
  // new one may be refused.
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    busy.push_back(std::make_unique<RawClient>(port_, "127.0.0.1", from(50 + attempt % 100).c_str()));
    busy.back()->send(raw_request("GET", "/api/wait"));
    std::unique_lock lock(gate->mutex);
    if (gate->changed.wait_for(lock, 100ms, [&] { return gate->waiting == 6; })) break;
  }
  {
    std::lock_guard lock(gate->mutex);
    ASSERT_EQ(gate->waiting, 6);
  }
  RawClient surplus(port_, "127.0.0.1", from(60).c_str());
  surplus.set_timeout(20s);
  surplus.send(raw_request("GET", "/api/state"));
  auto refused = surplus.read_reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, error_body(kServerFullMessage));
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  }
  int served = 0;
  for (auto& client : busy) {
    auto reply = client->read_reply();
    served += reply && reply->status == 200;
  }
  EXPECT_EQ(served, 6);
}

TEST(HttpServerConfig, HeadsHaveLessTimeThanAnIdleConnectionAndAddressesAShare) {
  const HttpServerConfig config;
  EXPECT_GE(config.header_timeout, 10s);
  EXPECT_LE(config.header_timeout, 20s);
  EXPECT_EQ(config.connections_per_address, 64u);
}

}  // namespace
}  // namespace zx::http
