/*
 * Drives the live API over real sockets: the fixture starts the server on an ephemeral loopback
 * port with the live router plugged in, and send() opens a new connection for its request.
 * DemoActions stands in for the controller with a small state machine, ThrowingActions for one
 * that fails, and the last test runs over the real controller. The token store gets a manual
 * clock, so a throttle can be waited out at once. A test that needs other actions or a shorter
 * idle time calls start() again, which replaces the server, the token store and the actions
 * together.
 */
#include "captions/live_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "captions/live_control.h"
#include "core/json/writer.h"
#include "http/testing/test_client.h"

namespace zx::captions {
namespace {

using http::testing::raw_request;
using http::testing::RawClient;
using http::testing::RawReply;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// A controller with the demo's rules: one session, pause only while running, languages fa, ar, es,
// font sizes 16..120.
class DemoActions final : public LiveControlActions {
 public:
  // nlohmann::json keeps object keys sorted, which is why the tests can compare the whole body as
  // text: font_size, languages, state.
  std::string status() override {
    std::lock_guard lock(mutex_);
    return zx::json::write_json(
        nlohmann::json{{"state", state_}, {"languages", languages_}, {"font_size", font_size_}});
  }
  LiveOutcome start(const StartRequest& request) override {
    std::lock_guard lock(mutex_);
    // The state is tested before the mode, so a second start is a 409 whatever mode it asks for;
    // the 422 can be seen only while idle.
    if (state_ != "idle") return LiveFailure{"live-översättningen körs redan", 409};
    if (request.mode && *request.mode != "demo") return LiveFailure{"okänt läge: " + *request.mode, 422};
    if (request.languages) languages_ = *request.languages;
    state_ = "running";
    return std::nullopt;
  }
  LiveOutcome stop() override { return set_state({"running", "paused"}, "idle"); }
  LiveOutcome pause() override { return set_state({"running"}, "paused"); }
  LiveOutcome resume() override { return set_state({"paused"}, "running"); }
  LiveOutcome config(const ConfigRequest& request) override {
    std::lock_guard lock(mutex_);
    // The range is tested before anything is stored, so a refused request changes neither setting
    // and does not count as a save.
    if (request.font_size && (*request.font_size < 16 || *request.font_size > 120)) {
      return LiveFailure{"textstorleken ska vara 16–120", 400};
    }
    if (request.languages) languages_ = *request.languages;
    if (request.font_size) font_size_ = *request.font_size;
    ++saves;
    return std::nullopt;
  }
  int saves = 0;

 private:
  // Moves to `to` if the present state is one of `from`; otherwise it refuses with 409 and leaves
  // the state alone. Pause accepts "running" alone, so a second pause finds "paused" and is
  // refused.
  LiveOutcome set_state(std::vector<std::string> from, std::string to) {
    std::lock_guard lock(mutex_);
    if (std::find(from.begin(), from.end(), state_) == from.end()) return LiveFailure{"ingen session i rätt läge", 409};
    state_ = std::move(to);
    return std::nullopt;
  }
  std::mutex mutex_;
  std::string state_ = "idle";
  std::vector<std::string> languages_ = {"fa", "ar", "es"};
  std::uint32_t font_size_ = 42;
};

// The exception a broken controller throws.
class ThrowingActions final : public LiveControlActions {
 public:
  std::string status() override { throw std::runtime_error("trasig"); }
  LiveOutcome start(const StartRequest&) override { throw std::runtime_error("trasig"); }
  LiveOutcome stop() override { return std::nullopt; }
  LiveOutcome pause() override { return std::nullopt; }
  LiveOutcome resume() override { return std::nullopt; }
  LiveOutcome config(const ConfigRequest&) override { return std::nullopt; }
};

class LiveApi : public ::testing::Test {
 protected:
  void SetUp() override { start(std::make_shared<DemoActions>()); }
  void TearDown() override {
    if (server_) server_->stop();
  }
  // Can be called again in the middle of a test: the old server is stopped first, and the new one
  // has its own port and a token store with no failures recorded. ASSERT_TRUE leaves this function
  // alone, so a test that calls it goes on after a failed start.
  void start(std::shared_ptr<LiveControlActions> actions, std::chrono::milliseconds idle = std::chrono::seconds(10)) {
    if (server_) server_->stop();
    actions_ = actions;
    auth_ = http::new_operator_auth(std::string(kToken), false, clock_.clock());
    http::HttpServerConfig config;
    config.address = "127.0.0.1:0";
    config.auth = auth_;
    config.report = [](std::string_view) {};
    config.dispatcher = [](http::ApiRequest) { return http::not_found_response(); };
    LiveRoutes routes;
    routes.auth = auth_;
    routes.live_api = live_api_handler(auth_, actions);
    routes.live_api_body_idle = idle;
    config.routers.push_back(live_router(std::move(routes)));
    auto server = http::start_http_server(std::move(config));
    ASSERT_TRUE(server) << server.error();
    server_.emplace(std::move(*server));
  }
  std::uint16_t port() const { return server_->ports()[0]; }

  // Sends the right token unless other headers are passed; an empty list means no token. A reply
  // to HEAD carries no body whatever length it announces, so the reader has to be told.
  RawReply send(std::string_view method, std::string_view target, std::optional<std::string_view> body = std::nullopt,
                std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", "Bearer " + std::string(kToken)}}) {
    RawClient client(port());
    client.send(raw_request(method, target, headers, body));
    auto reply = client.read_reply(method == "HEAD");
    EXPECT_TRUE(reply) << method << " " << target;
    return reply.value_or(RawReply{});
  }
  static std::string error_of(const RawReply& reply) { return nlohmann::json::parse(reply.body).value("error", ""); }
  static std::string state_of(const RawReply& reply) { return nlohmann::json::parse(reply.body).value("state", ""); }

  http::testing::ManualClock clock_;
  std::shared_ptr<http::OperatorAuth> auth_;
  std::shared_ptr<LiveControlActions> actions_;
  std::optional<http::HttpServerHandle> server_;
};

TEST_F(LiveApi, SessionRoundTrip) {
  auto reply = send("GET", "/api/live/status");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.body, R"({"font_size":42,"languages":["fa","ar","es"],"state":"idle"})");
  // The steps run in order against one controller, from the state the step before left. The start
  // with mode x comes after a stop, because a running session would answer 409 before its mode is
  // looked at. The last start works because the refused ones left the state at idle.
  const struct {
    std::string_view action;
    std::optional<std::string_view> body;
    int status;
    std::string_view state_or_error;
  } steps[] = {
      {"start", "", 200, "running"},
      {"start", "{}", 409, "live-översättningen körs redan"},
      {"pause", std::nullopt, 200, "paused"},
      {"pause", std::nullopt, 409, "ingen session i rätt läge"},
      {"resume", "ignored body", 200, "running"},
      {"stop", std::nullopt, 200, "idle"},
      {"start", " \r\n\t ", 200, "running"},
      {"stop", std::nullopt, 200, "idle"},
      {"start", R"({"mode":"x"})", 422, "okänt läge: x"},
      {"start", R"({"mode":"demo")", 400, "kroppen är ingen giltig JSON"},
      {"start", R"({"speed":"snabb"})", 400, "ogiltiga inställningar"},
      {"start", R"({"mode":"demo"} x)", 400, "kroppen är ingen giltig JSON"},
      {"start", R"({"languages":["es"]})", 200, "running"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.action) + " " + std::string(step.body.value_or("(no body)")));
    reply = send("POST", "/api/live/" + std::string(step.action), step.body);
    EXPECT_EQ(reply.status, step.status);
    EXPECT_EQ(reply.status == 200 ? state_of(reply) : error_of(reply), step.state_or_error);
  }
}

TEST_F(LiveApi, ConfigBodies) {
  // The cast holds because SetUp installed a DemoActions and this test does not call start()
  // again.
  auto* demo = static_cast<DemoActions*>(actions_.get());
  const struct {
    std::optional<std::string_view> body;
    int status;
    std::string_view error;
  } cases[] = {
      {std::nullopt, 400, "kroppen saknas"},
      {" \n", 400, "kroppen saknas"},
      {"{}", 200, ""},
      {R"({"font_size":"50"})", 400, "ogiltiga inställningar"},
      {R"({"font_size":300})", 400, "textstorleken ska vara 16–120"},
      {R"({"font_size":50,"languages":["fa"]})", 200, ""},
      {"[", 400, "kroppen är ingen giltig JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body.value_or("(no body)")));
    auto reply = send("POST", "/api/live/config", c.body);
    EXPECT_EQ(reply.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(error_of(reply), c.error);
    }
  }
  // Two of the seven bodies are saved: {} and the one with font size 50. The 300 is refused by the
  // controller, the other four before it is called.
  EXPECT_EQ(demo->saves, 2);
  EXPECT_EQ(send("GET", "/api/live/status").body, R"({"font_size":50,"languages":["fa"],"state":"idle"})");
}

TEST_F(LiveApi, ActionsAndMethods) {
  // Unknown names give 404 without an Allow header whatever the method, while a known name with
  // the wrong method gives 405 and names the right one. The last two rows cover decoding: st%61tus
  // becomes status, and %ff a byte that is not UTF-8.
  const struct {
    std::string_view method;
    std::string_view target;
    int status;
    std::optional<std::string> allow;
    std::string_view error;
  } cases[] = {
      {"GET", "/api/live/start", 405, "POST", "fel metod"},
      {"POST", "/api/live/status", 405, "GET", "fel metod"},
      {"PUT", "/api/live/stop", 405, "POST", "fel metod"},
      {"get", "/api/live/status", 405, "GET", "fel metod"},
      {"GET", "/api/live/restart", 404, std::nullopt, "okänd åtgärd"},
      {"POST", "/api/live/Start", 404, std::nullopt, "okänd åtgärd"},
      {"DELETE", "/api/live/nej", 404, std::nullopt, "okänd åtgärd"},
      {"GET", "/api/live/st%61tus", 200, std::nullopt, ""},
      {"GET", "/api/live/%ff", 400, std::nullopt, "ogiltig åtgärd i sökvägen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    auto reply = send(c.method, c.target, c.method == "GET" || c.method == "get" ? std::nullopt : std::optional<std::string_view>(""));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Allow"), c.allow);
    if (c.status != 200) {
      EXPECT_EQ(error_of(reply), c.error);
    }
  }
  // HEAD is not served as a GET here, since status allows GET alone.
  auto head = send("HEAD", "/api/live/status");
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(head.header("Allow"), "GET");
  // Paths that are not "/api/live/<action>" belong to the gateway.
  EXPECT_EQ(send("GET", "/api/live").status, 404);
  // An error from the live API would be a JSON object, so the plain text shows that something else
  // answered.
  EXPECT_EQ(send("GET", "/api/live/").body, "not found");
  EXPECT_EQ(send("GET", "/api/live/status/x").body, "not found");
}

TEST_F(LiveApi, TokenComesBeforeEverythingButTheCrossSiteTest) {
  const std::vector<std::pair<std::string, std::string>> none;
  // With a token, the second target would be a 404 for its unknown action and the third a 405 for
  // its method; without one, the three answers are the same 401.
  for (std::string_view target : {"/api/live/status", "/api/live/ok%C3%A4nd", "/api/live/start"}) {
    auto reply = send("GET", target, std::nullopt, none);
    EXPECT_EQ(reply.status, 401) << target;
    EXPECT_EQ(error_of(reply), "token saknas eller är fel");
    EXPECT_EQ(reply.header("WWW-Authenticate"), "Bearer");
  }
  // No token at all never throttles.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(send("GET", "/api/live/status", std::nullopt, none).status, 401);
  // The cookie and the query parameter carry the token as well.
  EXPECT_EQ(send("GET", "/api/live/status", std::nullopt, {{"Cookie", "a=b; zintra_token=" + std::string(kToken)}}).status, 200);
  EXPECT_EQ(send("GET", "/api/live/status?token=" + std::string(kToken), std::nullopt, none).status, 200);
  // Cross-site comes first and records no failure.
  const std::vector<std::pair<std::string, std::string>> foreign = {{"Origin", "http://evil.example"},
                                                                     {"Authorization", "Bearer fel"}};
  // Six wrong tokens would pass the limit of five. That they were not counted shows in the next
  // loop, where four more still get 401 and not 429.
  for (int i = 0; i < 6; ++i) {
    auto reply = send("POST", "/api/live/stop", "", foreign);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(error_of(reply), "förfrågan från en annan webbplats nekades");
  }
  // Five wrong tokens: the fifth is throttled, and then the right token too.
  const std::vector<std::pair<std::string, std::string>> wrong = {{"Authorization", "Bearer fel"}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(send("GET", "/api/live/status", std::nullopt, wrong).status, 401);
  auto throttled = send("GET", "/api/live/status", std::nullopt, wrong);
  EXPECT_EQ(throttled.status, 429);
  EXPECT_EQ(error_of(throttled), "för många felaktiga försök, vänta en stund");
  EXPECT_EQ(throttled.header("Retry-After"), "60");
  EXPECT_EQ(send("GET", "/api/live/status").status, 429);
  // One second past the 60 announced in Retry-After; the clock is moved by hand, so the test does
  // not wait.
  clock_.advance(61s);
  EXPECT_EQ(send("GET", "/api/live/status").status, 200);
}

TEST_F(LiveApi, BodyLimitAndIdleTimeOut) {
  const std::string prefix = R"({"languages":["fa"],"x":")";
  // The prefix is 25 bytes and the closing quote and brace are 2, so 16357 letters bring the body
  // to exactly 16384, the largest size accepted.
  const std::string exact = prefix + std::string(16384 - prefix.size() - 2, 'a') + "\"}";
  ASSERT_EQ(exact.size(), 16384u);
  EXPECT_EQ(send("POST", "/api/live/config", exact).status, 200);
  // One byte over the limit, sent to an action that takes no body: it is refused all the same.
  const std::string over(16385, ' ');
  auto reply = send("GET", "/api/live/status", over);
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(error_of(reply), "kroppen är för stor");
  // Without a token the token refusal comes first.
  EXPECT_EQ(send("POST", "/api/live/start", over, {}).status, 401);

  start(std::make_shared<DemoActions>(), 200ms);
  RawClient client(port());
  // Ten bytes are announced and two sent, so the server waits for the other eight until the 200 ms
  // idle time runs out. The two bytes alone would make a valid start, so the 408 shows that a
  // partial body does not reach the action.
  client.send("POST /api/live/start HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(kToken) +
              "\r\nContent-Length: 10\r\n\r\n{}");
  auto stalled = client.read_reply();
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->status, 408);
  EXPECT_EQ(error_of(*stalled), "förfrågan avstannade");
  // The server stays up.
  EXPECT_EQ(send("GET", "/api/live/status").status, 200);
}

TEST_F(LiveApi, AnActionThatThrowsIsAnInternalError) {
  start(std::make_shared<ThrowingActions>());
  for (auto [method, action] : {std::pair{"GET", "status"}, std::pair{"POST", "start"}}) {
    auto reply = send(method, "/api/live/" + std::string(action), std::string(method) == "POST" ? std::optional<std::string_view>("") : std::nullopt);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(error_of(reply), "internt fel – försök igen");
  }
  EXPECT_EQ(send("POST", "/api/live/stop", "").status, 500);  // stop answers with the status, which throws
}

TEST_F(LiveApi, TheControllersRefusalsKeepTheirTextAndStatus) {
  // The real controller without directories, so no settings file and no archive are written. The
  // requests are checked against the fixture's token store, not the controller's own.
  start(controller_actions(new_default_live_control()));
  // The refusals come from different places: the mode from the engine factory, the language and
  // the font size from the settings checks, stop and pause from the lack of a session. The
  // language is checked ahead of the engine, so none of these rows starts a session.
  const struct {
    std::string_view action;
    std::string_view body;
    int status;
    std::string_view error;
  } cases[] = {
      {"start", R"({"mode":"Demo"})", 422, "okänt läge: Demo"},
      {"start", R"({"mode":"demo","languages":["en"]})", 400, "språket en stöds inte (fa, ar, es)"},
      {"stop", "{}", 409, "live-översättningen körs inte"},
      {"pause", "{}", 409, "live-översättningen körs inte"},
      {"config", R"({"font_size":15})", 400, "teckenstorleken ska vara 16-200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + std::string(c.body));
    const auto reply = send("POST", "/api/live/" + std::string(c.action), c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(error_of(reply), c.error);
  }
  // ES comes back as es because the normalized list is what gets stored. With no session this
  // controller says stopped, where DemoActions says idle.
  const auto status = send("POST", "/api/live/config", R"({"languages":["ES"]})");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(nlohmann::json::parse(status.body)["languages"], nlohmann::json{"es"});
  EXPECT_EQ(state_of(status), "stopped");
}

}  // namespace
}  // namespace zx::captions
