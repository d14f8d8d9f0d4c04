/*
 * Tests the request rules in two ways: first the plain functions on tables of inputs, then a
 * running server on a loopback port, reached through raw sockets. GatewayServer::start sets up a
 * dispatcher that records what it is called with, and the tests compare the reply a client reads
 * with what the Recorder holds, so a refusal shows both in its status and in a dispatcher that was
 * not called. The dispatcher runs on the server's threads, which is why the Recorder has a lock.
 * start must come before exchange or a RawClient, since it sets port_.
 */
#include "http/gateway.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/diagnostics.h"
#include "core/memory_allowance.h"
#include "core/testing/deadline.h"
#include "core/testing/temp_data_dir.h"
#include "http/server.h"
#include "http/testing/body_rule.h"
#include "http/testing/test_client.h"

namespace zx::http {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::raw_request;
using testing::RawClient;
using Headers = std::vector<std::pair<std::string, std::string>>;

// start hands this token to the server's OperatorAuth and kBearer presents it, so both are built
// from the one constant.
constexpr const char* kToken = "ratt-token-1234567890";
const std::pair<std::string, std::string> kBearer{"Authorization", std::string("Bearer ") + kToken};

// Builds the expected body with write_error_reply, so a test names only the message and does not
// depend on how the JSON is laid out.
std::string error_json(std::string_view message) { return write_error_reply(ErrorReply{std::string(message)}); }

// ---------------------------------------------------------------- the rules alone

TEST(IsCrossSiteRequest, OriginAgainstHost) {
  using O = std::optional<std::string_view>;
  // The rows follow the order of the checks: safe methods pass before the Origin is looked at, a
  // missing Origin passes, and an Origin without a Host is refused. The second row needs all the
  // tidying at once: the scheme and both trailing slashes come off, the spaces round the host are
  // trimmed, and case is ignored. The port takes part in the comparison, so 4317 against 4316 is
  // another site.
  const struct {
    std::string_view method;
    O origin, host;
    bool cross;
  } cases[] = {
      {"POST", "http://127.0.0.1:4316", "127.0.0.1:4316", false},
      {"POST", "http://KYRKAN.local:4316//", " kyrkan.local:4316 ", false},
      {"POST", "http://127.0.0.1:4317", "127.0.0.1:4316", true},
      {"POST", "http://annan.example", "127.0.0.1:4316", true},
      {"POST", "null", "127.0.0.1:4316", true},
      {"post", "http://annan.example", "127.0.0.1", true},
      {"POST", "http://127.0.0.1", std::nullopt, true},
      {"POST", std::nullopt, std::nullopt, false},
      {"GET", "http://annan.example", "127.0.0.1", false},
      {"head", "http://annan.example", "127.0.0.1", false},
      {"Options", "http://annan.example", "127.0.0.1", false},
      {"DELETE", "http://annan.example", "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, since the rows share one assertion.
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.origin.value_or("-")));
    EXPECT_EQ(is_cross_site_request(c.method, c.origin, c.host), c.cross);
  }
}

// The form the live routes use: an Origin or Host that cannot be read makes a write cross-site.
TEST(IsCrossSiteRequest, OnHeadersAnUnreadableOriginOrHostIsNeverAbsent) {
  // The bytes \xc3\xa9 are not visible ASCII, so those writes are settled before any comparison.
  // The third row has no Origin at all and would pass if its unreadable Host were taken for a
  // missing one. The GET passes because the method is checked first.
  const struct {
    std::string_view method;
    HeaderList headers;
    bool cross;
  } cases[] = {
      {"POST", {{"Host", "127.0.0.1:4316"}, {"Origin", "http://127.0.0.1:4316"}}, false},
      {"POST", {{"Host", "127.0.0.1:4316"}, {"Origin", "http://127.0.0.1:4316\xc3\xa9"}}, true},
      {"POST", {{"Host", "127.0.0.1:4316\xc3\xa9"}}, true},
      {"POST", {{"Host", "127.0.0.1:4316"}, {"origin", "http://annan.example"}}, true},
      {"POST", {{"Host", "127.0.0.1:4316"}}, false},
      {"GET", {{"Host", "127.0.0.1:4316"}, {"Origin", "http://\xc3\xa9"}}, false},
  };
  for (const auto& c : cases) {
    // Needs at least one header in each row, as back() on an empty list is undefined.
    SCOPED_TRACE(std::string(c.method) + " " + c.headers.back().second);
    EXPECT_EQ(is_cross_site_request(c.method, c.headers), c.cross);
  }
}

// Several fields and one comma list are read as the same sequence, so "gzip, chunked" and the pair
// "gzip", "chunked" give the same answer. No field at all is None, but a field holding the empty
// text is Unframed: a coding was announced, and nothing in it tells where the body ends.
TEST(ReadTransferCodings, OnlyAPlainChunkedIsServed) {
  using V = std::vector<std::string_view>;
  const struct {
    V fields;
    TransferCodings read;
  } cases[] = {
      {{}, TransferCodings::None},
      {{"chunked"}, TransferCodings::Chunked},
      {{" Chunked "}, TransferCodings::Chunked},
      {{"chunked,"}, TransferCodings::Chunked},
      {{"gzip, chunked"}, TransferCodings::Unsupported},
      {{"gzip", "chunked"}, TransferCodings::Unsupported},
      {{"chunked, gzip"}, TransferCodings::Unframed},
      {{"chunked, chunked"}, TransferCodings::Unframed},
      {{"chunked", "chunked"}, TransferCodings::Unframed},
      {{"identity"}, TransferCodings::Unframed},
      {{""}, TransferCodings::Unframed},
  };
  for (const auto& c : cases) {
    // The first row has no fields, and front() on an empty vector is undefined.
    SCOPED_TRACE(c.fields.empty() ? "-" : std::string(c.fields.front()));
    EXPECT_EQ(read_transfer_codings(c.fields), c.read);
  }
}

TEST(AbsoluteFormAuthority, OnlyPlainHttpWithAHost) {
  using O = std::optional<std::string>;
  const struct {
    std::string_view target;
    O authority;
  } cases[] = {
      {"/api/next", std::nullopt},
      {"*", std::nullopt},
      {"127.0.0.1:4316", std::nullopt},
      {"http://127.0.0.1:4316/api/next", "127.0.0.1:4316"},
      {"HTTP://Kyrkan.local?x=1", "Kyrkan.local"},
      {"http://[::1]:4316/", "[::1]:4316"},
      {"https://127.0.0.1/api/next", ""},
      {"http://operator@127.0.0.1/api/next", ""},
      {"http:///api/next", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(absolute_form_authority(c.target), c.authority);
  }
}

// Tests the two steps apart: first host_of_header on raw header values, then names_this_machine on
// hosts already in the form that the first step gives.
TEST(HostNames, AHostHeaderNamesThisMachineOnlyByItsAddressesAndNames) {
  // " Kyrkan.Local.:4316 " is trimmed, loses its port, then its trailing dot, and is lower-cased
  // last; the dot is at the end only once the port is gone. "fe80::1" keeps its last group,
  // because with several colons and no brackets none of them is taken for the start of a port.
  const struct {
    std::string_view header;
    std::string_view host;
  } hosts[] = {
      {"127.0.0.1:4316", "127.0.0.1"},     {" Kyrkan.Local.:4316 ", "kyrkan.local"},
      {"[::1]:4316", "::1"},               {"[::FFFF:127.0.0.1]", "127.0.0.1"},
      {"fe80::1", "fe80::1"},              {"localhost", "localhost"},
      {"[0:0::1]", "::1"},                 {"", ""},
  };
  for (const auto& h : hosts) {
    SCOPED_TRACE(std::string(h.header));
    EXPECT_EQ(host_of_header(h.header), h.host);
  }
  // The host name has a domain, so both the full name and its first label "kyrkan" must match. The
  // listening member keeps its default, as names_this_machine does not read it.
  const MachineNames machine{{"192.168.1.20", "fe80::1"}, "kyrkan.forsamling.se"};
  // Many refused rows are an accepted name with something added at one end, such as
  // "localhost.evil", "xkyrkan.local" or "192.168.1.20.evil". "0x7f000001" is no address to
  // inet_pton, which takes dotted decimal only, so it is tried as a host name and matches none.
  const struct {
    std::string_view host;
    bool own;
  } cases[] = {
      {"127.0.0.1", true},         {"127.8.9.10", true},       {"::1", true},
      {"192.168.1.20", true},      {"fe80::1", true},          {"10.0.0.7", true},  // where it arrived
      {"localhost", true},         {"tv.localhost", true},     {"kyrkan.forsamling.se", true},
      {"kyrkan", true},            {"kyrkan.local", true},     {"kyrkan.forsamling.se.local", true},
      {"", true},                  {"192.168.1.21", false},    {"evil.example", false},
      {"localhost.evil", false},   {"kyrkan.evil", false},     {"xkyrkan.local", false},
      {"0x7f000001", false},       {"127.0.0.1.evil", false},  {"192.168.1.20.evil", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host));
    EXPECT_EQ(names_this_machine(c.host, machine, "10.0.0.7"), c.own);
  }
}

// The function cuts text and decodes nothing, so %41 stays as sent. An absolute target without a
// path gives "/", while "kyrkan:443", which has no "://", gives the empty text.
TEST(RequestTargetText, PathAndQueryAsReceived) {
  const struct {
    std::string_view raw, target;
  } cases[] = {{"/api/state?x=%41", "/api/state?x=%41"}, {"", "/"},
               {"*", "*"},
               {"http://kyrkan:4316/a/b?c=d", "/a/b?c=d"},
               {"http://kyrkan:4316", "/"},
               {"http://kyrkan:4316?x", "/?x"},
               {"kyrkan:443", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.raw));
    EXPECT_EQ(request_target_text(c.raw), c.target);
  }
}

// ---------------------------------------------------------------- against the server

// More than a socket buffer takes at once, so part of it is written after the dispatcher returns.
std::string big_body() {
  // 6 MiB of a repeating run of 23 letters, 'a' to 'w'. 23 has no factor in common with a power of
  // two, so a piece moved by such a size shifts the pattern and a comparison with the original
  // fails.
  std::string body(6 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  return body;
}

// What the dispatcher was called with, in the order the calls were recorded; requests and
// thread_names grow together. Server threads write here while the test's thread reads, so access
// to either vector needs the mutex.
struct Recorder {
  std::mutex mutex;
  std::vector<ApiRequest> requests;
  std::vector<std::string> thread_names;

  // Gives back a copy, which stays valid after the lock is released even if a later request makes
  // the vector grow.
  std::optional<ApiRequest> last() {
    std::lock_guard lock(mutex);
    if (requests.empty()) return std::nullopt;
    return requests.back();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
};

// Runs one server per test, started by the test itself with the settings it needs. handle_ is
// empty until start has succeeded.
class GatewayServer : public ::testing::Test {
 protected:
  // `adjust` runs after the defaults are set and before the server starts, so a test can replace
  // any setting, the dispatcher included. A failed ASSERT leaves only this function, not the test
  // that called it; port_ then stays 0.
  void start(bool required, const std::function<void(HttpServerConfig&)>& adjust = {}) {
    set_diagnostics_folder(diagnostics_.path());
    // With the manual clock the throttling test can let a minute pass without sleeping.
    auth_ = new_operator_auth(kToken, required, clock_.clock());
    HttpServerConfig config;
    // Port 0 lets the system choose a free port; the chosen one is read back from the handle
    // below.
    config.address = "127.0.0.1:0";
    config.auth = auth_;
    // Tests whose outcome hangs on a pause set their own time through `adjust`.
    config.body_idle_timeout = 2s;
    config.report = [](std::string_view) {};
    config.body_rule = testing::sample_body_rule;
    // Captures the shared pointer by value, so the dispatcher keeps the recorder alive itself and
    // does not reach it through the fixture.
    config.dispatcher = [recorder = recorder_](ApiRequest request) {
      // A Linux thread name has at most 15 characters and a terminator, and pthread_getname_np
      // wants room for all 16.
      char name[16] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      {
        // Held for this block only, so a large reply below is not built under the lock.
        std::lock_guard lock(recorder->mutex);
        // Recorded before the throw below, so a request for /boom counts as one that reached the
        // dispatcher.
        recorder->requests.push_back(request);
        recorder->thread_names.emplace_back(name);
      }
      if (request.target == "/boom") throw std::runtime_error("trasig hanterare");
      if (request.target == "/big") return ApiResponse{200, kTextContentType, big_body(), std::nullopt, std::nullopt};
      return ApiResponse{200, kJsonContentType, "{\"ok\":true}", std::nullopt, std::nullopt};
    };
    if (adjust) adjust(config);
    auto handle = start_http_server(std::move(config));
    ASSERT_TRUE(handle) << handle.error();
    handle_.emplace(std::move(*handle));
    port_ = handle_->ports().front();
  }
  // The server is stopped first, so a failure logged while it winds down still has the test's
  // folder to go to. The check is for a test whose start failed and left no handle.
  void TearDown() override {
    if (handle_) handle_->stop();
    set_diagnostics_folder(std::nullopt);
  }

  // Gives one request a connection of its own. Tests about what happens next on the same
  // connection hold a RawClient themselves.
  std::optional<testing::RawReply> exchange(const std::string& request) {
    RawClient client(port_);
    client.send(request);
    return client.read_reply();
  }

  // Members are destroyed in reverse order, so the server's handle goes before the recorder, the
  // clock and this folder.
  zx::testing::TempDataDir diagnostics_;
  ManualClock clock_;
  std::shared_ptr<OperatorAuth> auth_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::optional<HttpServerHandle> handle_;
  std::uint16_t port_ = 0;
};

// Checks one refusal or pass per row, each on a fresh connection: the status, the headers, the
// body, and whether the dispatcher was called.
TEST_F(GatewayServer, RepliesOfTheGateway) {
  start(true);
  const std::pair<std::string, std::string> evil{"Origin", "http://annan.example"};
  // The token is required here, so a row without one passes only as a read the server leaves open.
  // The rows also show which refusal wins: a cross-site write with the right token still gets 403.
  // The oversize rows announce a length and give no body, so their 413 rests on the announcement
  // alone.
  const struct {
    std::string name;
    std::string request;
    int status;
    std::optional<std::string_view> error;  // none: the dispatcher answered
  } cases[] = {
      {"cross-site write, even with the token",
       raw_request("POST", "/api/theme", {evil, kBearer}, "{}"), 403, kCrossSiteMessage},
      {"cross-site origin on a GET passes", raw_request("GET", "/api/theme", {evil}), 200, std::nullopt},
      {"origin without host", raw_request("POST", "/api/next", {evil, kBearer}, std::nullopt, false), 403,
       kCrossSiteMessage},
      {"neither origin nor host", raw_request("POST", "/api/next", {kBearer}, std::nullopt, false), 200,
       std::nullopt},
      {"own origin with a trailing slash",
       raw_request("POST", "/api/next", {{"Origin", "http://127.0.0.1/"}, kBearer}), 200, std::nullopt},
      {"read without token", raw_request("GET", "/api/state"), 200, std::nullopt},
      {"backup download without token", raw_request("GET", "/api/backup"), 401, kWrongTokenMessage},
      {"write without token", raw_request("POST", "/api/next"), 401, kWrongTokenMessage},
      {"lower-case post is a write", raw_request("post", "/api/theme", {}, "{}"), 401, kWrongTokenMessage},
      {"unknown method is a write", raw_request("FOO", "/api/next"), 401, kWrongTokenMessage},
      {"options passes", raw_request("OPTIONS", "/api/next"), 200, std::nullopt},
      {"write with a wrong token", raw_request("POST", "/api/next", {{"Authorization", "Bearer fel"}}), 401,
       kWrongTokenMessage},
      {"a token in the query does not count", raw_request("POST", std::string("/api/next?token=") + kToken), 401,
       kWrongTokenMessage},
      {"token as cookie", raw_request("POST", "/api/next", {{"Cookie", std::string("zintra_token=") + kToken}}),
       200, std::nullopt},
      {"announced oversize body", raw_request("POST", "/api/alert", {kBearer, {"Content-Length", "70000"}}), 413,
       kTooLargeMessage},
      {"announced oversize subtitles name their own limit",
       raw_request("POST", "/api/media/subtitle", {kBearer, {"Content-Length", "2097153"}}), 413,
       kSubtitleTooLargeMessage},
      // The HTTP parser refuses a signed Content-Length itself, before the gateway.
      {"announced oversize with a plus", raw_request("POST", "/api/alert", {kBearer, {"Content-Length", "+70000"}}),
       400, kMalformedRequestMessage},
      {"handler throws", raw_request("GET", "/boom"), 500, kInternalErrorMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each row, since the recorder keeps the requests of the rows before it.
    const auto before = recorder_->count();
    auto reply = exchange(c.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    // Asked of refusals and dispatched answers alike.
    EXPECT_EQ(reply->header("Cache-Control"), "no-store");
    if (c.error) {
      EXPECT_EQ(reply->body, error_json(*c.error));
      EXPECT_EQ(reply->header("Content-Type"), "application/json; charset=utf-8");
      // A refusal must not reach the dispatcher. The one error here that does is the 500, whose
      // request is recorded before the handler throws.
      EXPECT_EQ(recorder_->count(), before + (c.status == 500 ? 1 : 0));
    } else {
      EXPECT_EQ(reply->body, "{\"ok\":true}");
      EXPECT_EQ(recorder_->count(), before + 1);
    }
    // HTTP requires a 401 to name the way to authenticate.
    if (c.status == 401) {
      EXPECT_EQ(reply->header("WWW-Authenticate"), "Bearer");
    }
  }
}

// What a request's handler holds in memory besides its body (an archive it inflates) is counted
// in the budget the bodies share: the handler's thread has the body's place lent, a take past the
// budget is refused, what it gives back is free again, and all of it goes with the answer.
TEST_F(GatewayServer, AHandlersMemoryIsCountedInTheBodiesBudget) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // The starting values are the failing ones, so the checks at the end hold only if the dispatcher
  // really ran. They are atomic because a server thread writes them and the test's thread reads
  // them.
  std::atomic<bool> past_budget{true};
  std::atomic<bool> within{false};
  std::atomic<std::uint64_t> held_while_handled{0};
  // The dispatcher is set up before start fills handle_, so it gets the address of the optional
  // and looks inside only when a request comes.
  std::optional<HttpServerHandle>* handle = &handle_;
  start(false, [&](HttpServerConfig& config) {
    // With a budget of 8 MiB, 9 can never fit, and 6 fits once but not twice: 6 + 6 = 12. The
    // second take of 6 therefore succeeds only if the first was given back.
    config.bodies_in_memory = 8 * kMiB;
    config.dispatcher = [&, handle](ApiRequest request) {
      past_budget = MemoryAllowance::take(9 * kMiB);
      {
        // Goes out of scope at the end of this block, which is what gives the 6 MiB back; the
        // figure is read while it is still held.
        MemoryAllowance::Held held;
        within = held.take(6 * kMiB);
        held_while_handled = (*handle)->bodies_in_memory();
      }
      // Given back: the same again fits.
      within = within && MemoryAllowance::take(6 * kMiB);
      return ApiResponse{200, kJsonContentType, "{}", std::nullopt, std::nullopt};
    };
  });
  auto reply = exchange(testing::raw_request("POST", "/api/import", {}, std::string(1000, 'x')));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_FALSE(past_budget.load());
  EXPECT_TRUE(within.load());
  // At least, not exactly: the request's own body may be part of the same figure.
  EXPECT_GE(held_while_handled.load(), 6 * kMiB);
  // The client can have its reply before the server has returned the budget, so the test waits for
  // zero and does not read the figure just once.
  EXPECT_TRUE(zx::testing::wait_until([&] { return handle_->bodies_in_memory() == 0; }, std::chrono::seconds(30)));
}

// Both requests go over one connection, so the 500 must leave it open, with the next reply
// starting at the right byte.
TEST_F(GatewayServer, ServerGoesOnAfterAHandlerThrows) {
  start(false);
  RawClient client(port_);
  client.send(raw_request("GET", "/boom"));
  auto first = client.read_reply();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 500);
  // Spelled out and not taken from kInternalErrorMessage, so this line pins the wording itself.
  EXPECT_EQ(first->body, error_json("internt fel – försök igen"));
  client.send(raw_request("GET", "/api/state"));
  auto second = client.read_reply();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  // The failure is in the diagnostics log under the request thread's name.
  const auto log = zx::testing::TempDataDir::read(diagnostics_.path() / "diagnos.txt");
  // The client is told only the general message; the exception's own text goes to the log.
  EXPECT_NE(log.find("zintra-http"), std::string::npos) << log;
  EXPECT_NE(log.find("trasig hanterare"), std::string::npos) << log;
}

// Sends hand-written request text, so that case, escapes, doubled fields and bytes beyond ASCII go
// out exactly as typed, and then looks at what the dispatcher was given.
TEST_F(GatewayServer, RequestFieldsReachTheDispatcherAsReceived) {
  // The names these requests give count as this machine's.
  start(false, [](HttpServerConfig& config) {
    // The rule is asked about the host without its port: the request says "kyrkan:4316" and the
    // match is on "kyrkan".
    config.accepts_host_name = [](std::string_view host) { return host == "kyrkan" || host == "a" || host == "k"; };
  });
  // The dispatcher still sees the Host with its port. Of two Host fields the first counts, "a" and
  // not "b". The method "post" keeps its case, and the %20 in X-Filename is not decoded. An
  // expected value of {} is an empty optional: the file name beyond ASCII is seen as absent, while
  // its request still passes.
  const struct {
    std::string request;
    std::string method, target, body;
    std::optional<std::string> x_filename, host;
  } cases[] = {
      {"GET /api/state?x=%41&y=+ HTTP/1.1\r\nHost: kyrkan:4316\r\n\r\n", "GET", "/api/state?x=%41&y=+", "", {},
       "kyrkan:4316"},
      {"post /api/slide/image HTTP/1.1\r\nHost: a\r\nHost: b\r\nX-Filename: bild%20ett.png\r\n"
       "Content-Length: 3\r\n\r\nabc",
       "post", "/api/slide/image", "abc", "bild%20ett.png", "a"},
      // A Host beyond ASCII is refused before any route (HostileClients), other fields count as absent.
      {"POST /api/import HTTP/1.1\r\nX-Filename: b\xc3\xa4r.txt\r\nHost: kyrkan\r\nContent-Length: 1\r\n\r\nz", "POST",
       "/api/import", "z", {}, "kyrkan"},
      {"GET http://kyrkan:4316/a/b?c=d HTTP/1.1\r\nHost: kyrkan:4316\r\n\r\n", "GET", "/a/b?c=d", "", {},
       "kyrkan:4316"},
      {"OPTIONS * HTTP/1.1\r\nHost: k\r\n\r\n", "OPTIONS", "*", "", {}, "k"},
      {"PATCH /api/x HTTP/1.1\r\nHost: k\r\nContent-Length: 2\r\n\r\nhi", "PATCH", "/api/x", "", {}, "k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto reply = exchange(c.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // Each reply is awaited before the next row starts, so the last recorded request is this
    // row's.
    auto seen = recorder_->last();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, c.method);
    EXPECT_EQ(seen->target, c.target);
    EXPECT_EQ(seen->body, c.body);
    EXPECT_EQ(seen->x_filename, c.x_filename);
    EXPECT_EQ(seen->host, c.host);
  }
}

// Method and path decide what happens to a body: it is read up to the limit of its route, or,
// where the route takes none, the request is served with an empty body.
TEST_F(GatewayServer, BodiesAreReadOnlyForTheirPathsAndWithinTheirLimits) {
  start(false);
  // Exactly the limit of /api/alert, so limit_body with one letter more, 65537 bytes, is the
  // smallest body refused.
  const std::string limit_body(65536, 'a');
  // The body seen tells reading from dropping: "/api/songs/12" delivers its JSON, while
  // "/api/songs/abc" and "/api/songs/12/x" also answer 200 but with nothing in the body. The
  // import of 300000 bytes shows that the limit of 65536 is not general, and the subtitles turn at
  // 2097152, which is 2 * 1024 * 1024.
  const struct {
    std::string name;
    std::string method, path;
    std::string body;
    int status;
    std::optional<std::string> seen_body;  // none: refused before the dispatcher
  } cases[] = {
      {"exactly the limit", "POST", "/api/alert", limit_body, 200, limit_body},
      {"one byte over", "POST", "/api/alert", limit_body + "a", 413, std::nullopt},
      {"control request body is not read", "POST", "/api/next", "{}", 200, ""},
      {"numbered song", "PUT", "/api/songs/12", "{\"title\":\"x\"}", 200, "{\"title\":\"x\"}"},
      {"song path with letters", "PUT", "/api/songs/abc", "{}", 200, ""},
      {"song path with a further segment", "PUT", "/api/songs/12/x", "{}", 200, ""},
      {"upload beyond the control limit", "POST", "/api/import", std::string(300000, 'u'), 200,
       std::string(300000, 'u')},
      {"subtitles of exactly their limit", "POST", "/api/media/subtitle", std::string(2097152, 's'), 200,
       std::string(2097152, 's')},
      {"subtitles one byte over", "POST", "/api/media/subtitle", std::string(2097153, 's'), 413, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = recorder_->count();
    auto reply = exchange(raw_request(c.method, c.path, {}, c.body));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    // An expected "" is still a value: the dispatcher must have been called, with an empty body.
    // Only an empty optional stands for a refusal.
    if (c.seen_body) {
      // An ASSERT, because without a new request last() would give an earlier row's request or
      // nothing to dereference.
      ASSERT_EQ(recorder_->count(), before + 1);
      EXPECT_EQ(recorder_->last()->body, *c.seen_body);
    } else {
      EXPECT_EQ(reply->body, error_json(c.path == "/api/media/subtitle" ? kSubtitleTooLargeMessage : kTooLargeMessage));
      EXPECT_EQ(recorder_->count(), before);
    }
  }
}

// Gives the head only, with the blank line that ends it. The caller sends the chunks and the
// closing "0\r\n\r\n" itself, and so can pause or break off between them.
std::string chunked_head(std::string_view method, std::string_view path) {
  return std::string(method) + " " + std::string(path) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// Frames `data` as one chunk: its size in hex, a line end, the bytes, a line end. 1000 bytes get
// the size "3e8". Empty data would come out as "0\r\n\r\n", which ends the body.
std::string chunk(std::string_view data) {
  // A 64-bit size takes at most 16 hex digits; with the line end and the terminator that is 19 of
  // these 32 bytes.
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

// The idle time counts from one arrival to the next, not over the whole upload: six pauses of 300
// ms add up to 1800 ms, past the 1500 ms allowed, yet each alone is far below it.
TEST_F(GatewayServer, ChunkedUploadsWithPausesWithinTheIdleTimeAreAccepted) {
  start(false, [](HttpServerConfig& c) { c.body_idle_timeout = 1500ms; });
  RawClient client(port_);
  client.send(chunked_head("POST", "/api/import"));
  std::string expected;
  for (int i = 0; i < 6; ++i) {  // together longer than the idle time, each pause shorter
    std::this_thread::sleep_for(300ms);
    // Each piece has its own length, 1000 to 1005, and its own letter, so a piece lost, repeated
    // or out of order changes the body.
    const std::string piece(1000 + i, static_cast<char>('a' + i));
    client.send(chunk(piece));
    expected += piece;
  }
  // The chunk of size zero ends the body; without it the server would wait for more until the idle
  // time ran out.
  client.send("0\r\n\r\n");
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(recorder_->last()->body, expected);
}

// Requests sent back to back in one go, each behind a body larger than a read takes at once: one
// by its length, one chunked whose last chunk shares its bytes with the request behind it. Every
// body arrives whole, and every request behind a body is read as the next request.
TEST_F(GatewayServer, RequestsRightBehindLargeBodiesAreTheNextRequests) {
  start(false);
  const std::string by_length = big_body().substr(0, 600 * 1024);
  std::string chunked = chunked_head("POST", "/api/import");
  std::string chunked_body;
  // Pieces of 204800, 204801 and 204802 bytes, made of the letters k, l and m, so a wrong join
  // shows in the comparison.
  for (int i = 0; i < 3; ++i) {
    const std::string piece(200 * 1024 + static_cast<std::size_t>(i), static_cast<char>('k' + i));
    chunked += chunk(piece);
    chunked_body += piece;
  }
  chunked += "0\r\n\r\n";
  RawClient client(port_);
  // One send for four requests, so the end of a body and the head of the next request can arrive
  // in the same read.
  ASSERT_TRUE(client.send(raw_request("POST", "/api/import", {}, by_length) + chunked +
                          raw_request("POST", "/api/alert", {}, "{\"text\":\"sist\"}") +
                          raw_request("GET", "/api/state")));
  // Replies on one connection come in the order of the requests, so four reads match the four
  // sent.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
  }
  // Takes the mutex itself and reads the vector directly; last() or count() would lock it a second
  // time on the same thread.
  std::lock_guard lock(recorder_->mutex);
  ASSERT_EQ(recorder_->requests.size(), 4u);
  // Compared inside EXPECT_TRUE with only the size printed, so a failure does not write out
  // hundreds of kilobytes.
  EXPECT_TRUE(recorder_->requests[0].body == by_length) << recorder_->requests[0].body.size();
  EXPECT_TRUE(recorder_->requests[1].body == chunked_body) << recorder_->requests[1].body.size();
  EXPECT_EQ(recorder_->requests[2].target, "/api/alert");
  EXPECT_EQ(recorder_->requests[2].body, "{\"text\":\"sist\"}");
  EXPECT_EQ(recorder_->requests[3].target, "/api/state");
}

// Covers a chunked body that ends in silence, grows too large, is framed wrongly or is cut off. In
// each case the dispatcher is not called and the connection closes, since the place where a next
// request would begin is not known.
TEST_F(GatewayServer, ChunkedUploadFailures) {
  // The stall rows really wait this long, so it is kept short.
  start(false, [](HttpServerConfig& c) { c.body_idle_timeout = 300ms; });
  // 40000 + 25537 = 65537, one byte past the limit of /api/alert, though neither chunk alone
  // passes it; the subtitles get 2097152 bytes and then a single one more. "zz" is not a hex size.
  // half_close ends only the client's sending side, so the server meets the end of the stream
  // inside the body while the client can still read the reply.
  const struct {
    std::string name;
    std::string path;
    std::vector<std::string> pieces;  // sent in order; then the client waits
    bool half_close;
    int status;
    std::string_view message;
  } cases[] = {
      {"stalls between chunks", "/api/import", {chunk("abc")}, false, 408, kStalledMessage},
      {"stalls before the first chunk", "/api/import", {}, false, 408, kStalledMessage},
      {"collected body over the limit", "/api/alert", {chunk(std::string(40000, 'x')), chunk(std::string(25537, 'y'))},
       false, 413, kTooLargeMessage},
      {"collected subtitles over their limit", "/api/media/subtitle",
       {chunk(std::string(2097152, 's')), chunk("s")}, false, 413, kSubtitleTooLargeMessage},
      {"malformed chunk", "/api/import", {chunk("abc"), "zz\r\nabc\r\n"}, false, 400, kBrokenOffMessage},
      {"client breaks off", "/api/import", {chunk("abc")}, true, 400, kBrokenOffMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = recorder_->count();
    RawClient client(port_);
    client.send(chunked_head("POST", c.path));
    // No row sends the closing zero chunk, so each body stays unfinished.
    for (const auto& piece : c.pieces) client.send(piece);
    if (c.half_close) client.shutdown_send();
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, error_json(c.message));
    EXPECT_EQ(recorder_->count(), before);
    EXPECT_TRUE(client.closed_by_server());
  }
}

// Body bytes left in the stream would be read as the head of the next request. The first part
// shows a small unread body drained on a kept connection; the second shows the connection closed
// instead.
TEST_F(GatewayServer, UnreadBodiesNeverBecomeTheNextRequest) {
  start(true);
  {
    // The control window's POST with "{}" on a kept-alive connection.
    RawClient client(port_);
    // Repeated on one connection, because a leftover "{}" would do its harm only to the request
    // after it.
    for (int i = 0; i < 3; ++i) {
      client.send(raw_request("POST", "/api/next", {kBearer}, "{}"));
      auto reply = client.read_reply();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200);
    }
    client.send(raw_request("GET", "/api/state"));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(recorder_->last()->target, "/api/state");
  }
  // A refusal sent before the body was read, and a body too big to drain, end the connection.
  const std::string big(100000, 'b');
  // The last row meets the same route as the loop above: 2 bytes were drained there, while 100000
  // are not, so the request is still served with 200 but its connection ends.
  const struct {
    std::string name;
    std::string request;
    int status;
  } cases[] = {
      {"refused without token", raw_request("POST", "/api/next", {}, "{}"), 401},
      {"refused cross-site", raw_request("POST", "/api/next", {{"Origin", "http://x"}, kBearer}, "{}"), 403},
      {"announced oversize", raw_request("POST", "/api/alert", {kBearer}, std::string(70000, 'a')), 413},
      {"too big to drain", raw_request("POST", "/api/next", {kBearer}, big), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    // The GET travels right behind the body; a server that went on reading would answer it.
    client.send(c.request + raw_request("GET", "/api/state"));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->header("Connection"), "close");
    // Either sign will do: the server has closed the connection, or no second reply can be read
    // from it.
    EXPECT_TRUE(client.closed_by_server() || !client.read_reply());
  }
}

// A client that sends "Expect: 100-continue" holds its body back until told to go on. An accepted
// request gets the 100 first and its final reply after the body; a refused one gets its final
// reply first, and the body is never asked for.
TEST_F(GatewayServer, AClientExpectingContinueIsAnsweredOnceTheChecksBeforeTheBodyPass) {
  start(true);
  const std::pair<std::string, std::string> expect{"Expect", "100-continue"};
  {
    // The upload waits for the interim reply before it sends its body.
    RawClient client(port_);
    // Bounds how long a missing interim reply can hold up the test.
    client.set_timeout(10s);
    // "hallå" has five letters but 6 bytes in UTF-8, where å takes two.
    client.send(raw_request("POST", "/api/alert", {kBearer, expect, {"Content-Length", "6"}}));
    auto interim = client.read_reply();
    ASSERT_TRUE(interim) << "no interim reply";
    EXPECT_EQ(interim->status, 100);
    client.send("hallå");
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(recorder_->last()->body, "hallå");
    // A body the gateway does not read is asked for and drained; the connection stays usable.
    client.send(raw_request("POST", "/api/next", {kBearer, expect, {"Content-Length", "2"}}));
    interim = client.read_reply();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    client.send("{}");
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(recorder_->last()->target, "/api/next");
  }
  // Refused before the body: the final reply comes at once, without the interim one.
  const struct {
    std::string name;
    std::string request;
    int status;
  } cases[] = {
      {"no token", raw_request("POST", "/api/alert", {expect, {"Content-Length", "5"}}), 401},
      {"cross-site", raw_request("POST", "/api/alert", {kBearer, expect, {"Origin", "http://x"}, {"Content-Length", "5"}}),
       403},
      {"announced oversize", raw_request("POST", "/api/alert", {kBearer, expect, {"Content-Length", "70000"}}), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    client.set_timeout(10s);
    // The announced body is never sent, so a server that waited for it would leave the client
    // without this reply.
    client.send(c.request);
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    // An interim 100 would fail here, since read_reply gives it back as a reply of its own, as the
    // part above shows.
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(client.closed_by_server());
  }
}

// A reply to HEAD announces the length that GET would have and sends nothing after its head.
TEST_F(GatewayServer, HeadRepliesCarryNoBody) {
  start(false);
  RawClient client(port_);
  client.send(raw_request("HEAD", "/api/state"));
  // `true` marks a reply to HEAD: a length is announced, but no body follows.
  auto head = client.read_reply(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The dispatcher's answer {"ok":true} is 11 characters long.
  EXPECT_EQ(head->header("Content-Length"), "11");
  // Body bytes sent after the HEAD reply would lie in front of this one and spoil its reading.
  client.send(raw_request("GET", "/api/state"));
  auto next = client.read_reply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "{\"ok\":true}");
}

// A GET for a media path is answered by the media handler without the dispatcher seeing it. The
// method must be exactly "GET": "get" on the same path goes to the dispatcher like other requests.
TEST_F(GatewayServer, MediaFastPathNeedsNoTokenAndMatchesGetExactly) {
  start(true, [](HttpServerConfig& c) {
    // Writes the path and range it was given into the body, so the test can read them back: the
    // query "?v=2" is gone from the path, and the Range text is unchanged.
    c.media = [](MediaRequest m) {
      // Must end as the same 500 reply that a throwing dispatcher gives.
      if (m.path == "/media/trasig") throw std::runtime_error("läsfel");
      return insert_headers(to_http_response(ApiResponse{206, "video/mp4", "media " + m.path + " " + m.range.value_or("-"),
                                                         std::nullopt, std::nullopt}),
                            {{"Accept-Ranges", "bytes"}});
    };
  });
  auto fast = exchange(raw_request("GET", "/media/m3?v=2", {{"Range", "bytes=0-1"}}));
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->status, 206);
  EXPECT_EQ(fast->body, "media /media/m3 bytes=0-1");
  EXPECT_EQ(recorder_->count(), 0u);

  auto lower = exchange(raw_request("get", "/media/m3"));
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->status, 200);  // not the fast path: the dispatcher answers
  ASSERT_EQ(recorder_->count(), 1u);
  EXPECT_EQ(recorder_->last()->method, "get");

  auto failed = exchange(raw_request("GET", "/media/trasig"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, error_json(kInternalErrorMessage));
}

// A route that changes_state_on_get names is held to the rules for writes although its method is
// GET: it needs the token and must not come from another site.
TEST_F(GatewayServer, StateChangingGetsCountAsWrites) {
  // The rule is asked about the path alone, so "/api/goto?n=3" matches "/api/goto".
  start(true, [](HttpServerConfig& c) { c.changes_state_on_get = [](std::string_view p) { return p == "/api/goto"; }; });
  // Two headers can name another site, Sec-Fetch-Site and Origin, and each alone gives 403 in
  // spite of the right token. The last row shows that a reading GET is not held to this: it is
  // cross-site, has no token, and is served.
  const struct {
    std::string name;
    std::string request;
    int status;
  } cases[] = {
      {"without token", raw_request("GET", "/api/goto?n=3"), 401},
      {"with token", raw_request("GET", "/api/goto?n=3", {kBearer}), 200},
      {"fetched by another site", raw_request("GET", "/api/goto?n=3", {kBearer, {"Sec-Fetch-Site", "cross-site"}}), 403},
      {"origin of another site", raw_request("GET", "/api/goto", {kBearer, {"Origin", "http://annan.example"}}), 403},
      {"same origin", raw_request("GET", "/api/goto", {kBearer, {"Sec-Fetch-Site", "same-origin"}}), 200},
      {"a reading GET from another site", raw_request("GET", "/api/state", {{"Sec-Fetch-Site", "cross-site"}}), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = exchange(c.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
  }
}

// With the token not required, an ordinary write passes without one, yet the backup still asks for
// it. The lower-case row shows that the case of the method makes no difference there.
TEST_F(GatewayServer, BackupDownloadNeedsTheTokenEvenWhenNotRequired) {
  start(false);
  const struct {
    std::string name;
    std::string request;
    int status;
  } cases[] = {
      {"backup without token", raw_request("GET", "/api/backup"), 401},
      {"backup with token", raw_request("GET", "/api/backup", {kBearer}), 200},
      {"backup, lower-case get", raw_request("get", "/api/backup"), 401},
      {"other writes pass", raw_request("POST", "/api/next"), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = exchange(c.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
  }
}

// Four wrong tokens are answered with 401 and the fifth with 429. From then on the right token is
// turned down too, until the time in Retry-After has passed.
TEST_F(GatewayServer, RepeatedWrongTokensAreThrottledPerAddress) {
  start(true);
  const auto wrong = raw_request("POST", "/api/next", {{"Authorization", "Bearer fel"}});
  for (int i = 1; i <= 4; ++i) {
    auto reply = exchange(wrong);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
  }
  auto fifth = exchange(wrong);
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->status, 429);
  EXPECT_EQ(fifth->header("Retry-After"), "60");
  EXPECT_EQ(fifth->body, error_json(kThrottledMessage));
  // The right token gets the same 429 during the pause, so the reply does not tell whether a token
  // was right.
  auto right = exchange(raw_request("POST", "/api/next", {kBearer}));
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 429);
  // Moves the clock by exactly the 60 seconds of Retry-After: the pause must be over at that
  // moment, not only after it.
  clock_.advance(60s);
  right = exchange(raw_request("POST", "/api/next", {kBearer}));
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 200);
}

// A connection takes up a thread only while a request of its own is being handled, not while it
// waits for one.
TEST_F(GatewayServer, DispatcherRunsOnANamedBlockingThreadAndIdleConnectionsHoldNone) {
  start(false);
  std::vector<std::unique_ptr<RawClient>> idle;
  // The vector keeps the 200 clients, and with them their connections, until the test ends.
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawClient>(port_));
  idle.front()->send("GET /api/st");  // half a request head waits without a thread
  // One request among 200 idle connections has made exactly one blocking thread.
  auto reply = exchange(raw_request("GET", "/api/state"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(handle_->blocking_threads(), 1u);
  std::lock_guard lock(recorder_->mutex);
  // "zintra-http" has 11 characters and so fits uncut in a Linux thread name.
  for (const auto& name : recorder_->thread_names) EXPECT_EQ(name, "zintra-http");
}

// The reply is far larger than one write takes, so the server has to go on with the rest as the
// socket gets room, and must finish it before the next reply starts.
TEST_F(GatewayServer, LargeRepliesArriveWholeOnAKeptConnection) {
  start(false);
  RawClient client(port_);
  // Twice, since the second reply shows that the first ended at the right byte.
  for (int i = 0; i < 2; ++i) {
    client.send(raw_request("GET", "/big"));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(reply->body == big_body());
  }
  client.send(raw_request("HEAD", "/big"));
  auto head = client.read_reply(true);
  ASSERT_TRUE(head);
  // Announces the full 6291456 bytes and sends none of them.
  EXPECT_EQ(head->header("Content-Length"), std::to_string(big_body().size()));
  client.send(raw_request("GET", "/api/state"));
  auto last = client.read_reply();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, "{\"ok\":true}");
}

// One setting ends two kinds of waiting: a connection that is idle after its reply, and one whose
// request head is never finished.
TEST_F(GatewayServer, IdleAndUnfinishedConnectionsEndAfterTheirTimeOut) {
  start(false, [](HttpServerConfig& c) { c.keep_alive_timeout = 300ms; });
  RawClient kept(port_);
  kept.send(raw_request("GET", "/api/state"));
  ASSERT_TRUE(kept.read_reply());
  RawClient unfinished(port_);
  // Cut off inside the request line, so there is no request yet that could be dispatched.
  unfinished.send("GET /api/sta");
  EXPECT_TRUE(kept.closed_by_server());
  EXPECT_TRUE(unfinished.closed_by_server());
  // The one request is that of `kept`; the unfinished head did not count.
  EXPECT_EQ(recorder_->count(), 1u);
}

// A kept connection whose requests come within the keep-alive time each stays open however long
// they go on together: the time counts from each wait, not from the first.
TEST_F(GatewayServer, AConnectionKeptBusyWithinTheKeepAliveTimeStaysOpen) {
  // Five pauses of 400 ms make 2000 ms, past this time, while each alone is far below it.
  start(false, [](HttpServerConfig& c) { c.keep_alive_timeout = 1500ms; });
  RawClient kept(port_);
  for (int i = 0; i < 6; ++i) {  // together longer than the keep-alive time, each pause shorter
    SCOPED_TRACE(i);
    if (i > 0) std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(kept.send(raw_request("GET", "/api/state")));
    const auto reply = kept.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  EXPECT_EQ(recorder_->count(), 6u);
}

// A request its body rule refuses (a query the route cannot take) is answered before its body:
// no "100 Continue", no byte of the announced 4 MiB read, and the dispatcher never sees it; the
// same request with the query is read and served.
TEST_F(GatewayServer, ARefusalOfTheBodyRuleIsAnsweredBeforeTheBody) {
  start(false);
  RawClient refused(port_);
  // Announces 4 * 1024 * 1024 bytes and sends none. The first reply read must be the refusal
  // itself, so a "100 Continue" before it would fail the status check.
  refused.send(raw_request("POST", "/api/camera/frame", {{"Content-Length", "4194304"}, {"Expect", "100-continue"}}));
  const auto reply = refused.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, R"({"error":"ange ?slot="})");
  EXPECT_TRUE(refused.closed_by_server());
  EXPECT_EQ(recorder_->count(), 0u);

  // Goes over a new connection, as the refused one was closed.
  const auto served = exchange(raw_request("POST", "/api/camera/frame?slot=2", {}, std::string("bild")));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(recorder_->count(), 1u);
}

// ---------------------------------------------------------------- merged routes

class ScriptedSource : public BodySource {
 public:
  explicit ScriptedSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  void pull(std::function<void(std::optional<std::string>)> deliver) override {
    // After the last piece a pull delivers an empty optional, which ends the body. This one is
    // delivered on the caller's own thread, unlike the pieces.
    if (next_ == pieces_.size()) return deliver(std::nullopt);
    // Delivered from another thread, as an event bus would.
    std::thread([deliver, piece = pieces_[next_++]] { deliver(piece); }).detach();
  }

 private:
  std::vector<std::string> pieces_;
  // Moved on inside pull before the thread starts, so the detached thread uses only its own copies
  // and does not touch this object.
  std::size_t next_ = 0;
};

// A path that a router claims skips the gateway's own checks and the dispatcher. The router here
// answers four requests and keeps a copy of each; a fifth, which it does not claim, is judged by
// the gateway.
TEST_F(GatewayServer, ClaimedPathsGoToTheRouterWhateverTheMethod) {
  // Shared with the handler, which the server keeps and runs on its own threads; both sides lock
  // the mutex before they touch `seen`.
  auto seen = std::make_shared<std::vector<RouteRequest>>();
  auto mutex = std::make_shared<std::mutex>();
  start(true, [&](HttpServerConfig& c) {
    Router live;
    // Asked about the path without its query, so "/live/stream?known" is claimed as well.
    // "/api/live" lacks the final slash and is not.
    live.claims = [](std::string_view p) { return p == "/live/stream" || p.starts_with("/api/live/"); };
    live.body_limit = [](std::string_view method, std::string_view path) -> std::uint64_t {
      return path.starts_with("/api/live/") ? 16 : 0;
    };
    live.handle = [seen, mutex](RouteRequest r) {
      {
        std::lock_guard lock(*mutex);
        seen->push_back(r);
      }
      HttpReply reply;
      reply.headers = {{"Content-Type", "text/event-stream"}};
      // The target, unlike the path given to claims, keeps its query, and that tells the two
      // streams apart.
      if (r.target == "/live/stream") {
        // Without a source_length the reply has to be sent in chunks. The empty piece in the
        // middle must not go out as a chunk of its own: size zero ends a chunked body, and "data:
        // 2" would be lost.
        reply.source = std::make_shared<ScriptedSource>(std::vector<std::string>{"data: 1\n\n", "", "data: 2\n\n"});
      } else if (r.target == "/live/stream?known") {
        reply.source = std::make_shared<ScriptedSource>(std::vector<std::string>{"abc", "de"});
        // The pieces have 3 + 2 bytes. With the length known, the reply gets a Content-Length and
        // no chunks.
        reply.source_length = 5;
      } else {
        // A body that could not be read still brings the request here, and the handler chooses the
        // answer from body_error.
        reply.body = r.body_error ? "fel" : "ok " + r.body;
      }
      return reply;
    };
    c.routers.push_back(live);
  });

  // Carries both streams, so the second reply shows that the first one ended cleanly.
  RawClient client(port_);
  client.send(raw_request("GET", "/live/stream"));
  auto stream = client.read_reply();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(stream->body, "data: 1\n\ndata: 2\n\n");
  client.send(raw_request("GET", "/live/stream?known"));
  auto known = client.read_reply();
  ASSERT_TRUE(known);
  EXPECT_EQ(known->header("Content-Length"), "5");
  EXPECT_EQ(known->body, "abcde");

  // The gateway would refuse these (cross-site, no token); the router decides itself.
  auto post = exchange(raw_request("POST", "/api/live/start", {{"Origin", "http://annan.example"}}, "{\"a\":1}"));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  EXPECT_EQ(post->body, "ok {\"a\":1}");
  // One byte past the router's limit of 16. The answer is the handler's own "fel", not the
  // gateway's 413 message.
  auto big = exchange(raw_request("POST", "/api/live/start", {}, std::string(17, 'x')));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body, "fel");
  // A path the router does not claim is the gateway's.
  auto gateway = exchange(raw_request("POST", "/api/live"));
  ASSERT_TRUE(gateway);
  EXPECT_EQ(gateway->status, 401);
  // Neither the four routed requests nor the refused one reached the dispatcher.
  EXPECT_EQ(recorder_->count(), 0u);

  std::lock_guard lock(*mutex);
  // In the order sent: the two streams, the accepted POST and the oversized one, so indexes 2 and
  // 3 below are the POSTs.
  ASSERT_EQ(seen->size(), 4u);
  EXPECT_EQ((*seen)[2].method, "POST");
  EXPECT_EQ((*seen)[2].client.ip, "127.0.0.1");
  EXPECT_NE((*seen)[2].client.port, 0);
  // Asked for in lower case although the request names it "Origin", so the lookup must ignore
  // case.
  EXPECT_EQ(visible_header((*seen)[2].headers, "origin"), "http://annan.example");
  EXPECT_EQ((*seen)[3].body_error, BodyReadError::TooLarge);
}

}  // namespace
}  // namespace zx::http
