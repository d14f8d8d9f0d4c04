/*
 * Checks the live routes at three levels: the path matcher and the resume id parser as plain
 * functions, the router called in process, and the router mounted on a real server. The router
 * tests share a fixture that builds requests by hand and passes them straight to the router, so no
 * socket is involved. Login throttling is state kept between requests, so within a login test the
 * order and number of wrong attempts decide which status comes next. Time for that throttle comes
 * from a clock the test moves by hand. The server test covers what the router alone cannot show:
 * dropping the body of a HEAD reply and passing unmatched paths on to the gateway.
 */
#include "captions/live_router.h"

#include <gtest/gtest.h>

#include <chrono>

#include "http/testing/test_client.h"

namespace zx::captions {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRouterToken = "0123456789abcdef0123456789abcdef";

// Stands still until a test adds to it, so a 60-second throttle can be waited out instantly and no
// failure expires in the middle of a test.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
};

// Gives the first header of that name, or none when it is absent, which lets a test tell a missing
// header from an empty one.
std::optional<std::string> header_of(const http::HttpReply& reply, std::string_view name) {
  for (const auto& [n, v] : reply.headers) {
    if (equal_ignoring_ascii_case(n, name)) return v;
  }
  return std::nullopt;
}

class LiveRouterTest : public ::testing::Test {
 protected:
  // Sends any method, not just GET, through the router and returns the reply before a server has
  // touched it.
  http::HttpReply get(std::string method, std::string target, http::HeaderList headers = {}) {
    http::RouteRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.headers = std::move(headers);
    // One fixed address for every request: the failed logins of a test add up against the same
    // client.
    request.client.ip = "192.0.2.7";
    return router_.handle(std::move(request));
  }

  // Plugs in only the font handler, which echoes its segment so a test can see what the router cut
  // from the path. The other handlers stay empty on purpose, for the 501 test; login needs just
  // the token store.
  LiveRoutes routes() {
    LiveRoutes r;
    r.auth = auth_;
    r.font = [](const http::RouteRequest&, std::string_view segment) {
      http::HttpReply reply;
      reply.body = "font " + std::string(segment);
      return reply;
    };
    return r;
  }

  // The order of these three members matters, since they are initialised from top to bottom: the
  // token store's clock function reads clock_, and routes() copies auth_ into the router. With
  // router_ declared before auth_, routes() would read a pointer that is not yet constructed.
  // GoogleTest builds a new fixture for each test, so failure counts do not carry over.
  FakeClock clock_;
  std::shared_ptr<http::OperatorAuth> auth_ =
      http::new_operator_auth(std::string(kRouterToken), false, [this] { return clock_.now; });
  http::Router router_ = live_router(routes());
};

TEST(MatchLiveRoute, TakesTheSixPatternsExactly) {
  const struct {
    std::string_view path;
    std::optional<LiveRoute> route;
    std::string_view segment;
  } cases[] = {
      {"/live/stream", LiveRoute::Stream, ""},
      {"/overlay/live", LiveRoute::OverlayPage, ""},
      {"/overlay/live.js", LiveRoute::OverlayScript, ""},
      {"/fonts/Vazirmatn-Regular.ttf", LiveRoute::Font, "Vazirmatn-Regular.ttf"},
      {"/login", LiveRoute::Login, ""},
      {"/api/live/status", LiveRoute::LiveApi, "status"},
      {"/login/", std::nullopt, ""},
      {"/api/live", std::nullopt, ""},
      {"/api/live/", std::nullopt, ""},
      {"/api/live/status/x", std::nullopt, ""},
      {"/fonts/", std::nullopt, ""},
      {"/fonts/a/b.ttf", std::nullopt, ""},
      {"/live/stream/", std::nullopt, ""},
      {"/overlay", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto match = match_live_route(c.path);
    // Stops at the first row where one side has a route and the other has none, so that the
    // dereferences below are reached only when both have a value.
    ASSERT_EQ(match.has_value(), c.route.has_value()) << c.path;
    if (!match) continue;
    EXPECT_EQ(match->route, *c.route) << c.path;
    EXPECT_EQ(match->segment, c.segment) << c.path;
  }
}

TEST_F(LiveRouterTest, PageRoutesTakeGetAndHeadOnly) {
  // The lower-case "get" is refused too, because methods are compared with case. Most of these
  // paths have no handler here, so a 405 also shows that the method is checked before the 501 for
  // an unplugged route.
  for (const auto* method : {"POST", "PUT", "OPTIONS", "get", "DELETE"}) {
    for (const auto* path : {"/overlay/live", "/login", "/live/stream", "/overlay/live.js", "/fonts/x.ttf"}) {
      const auto reply = get(method, path);
      EXPECT_EQ(reply.status, 405) << method << " " << path;
      EXPECT_EQ(header_of(reply, "Allow"), "GET, HEAD");
      EXPECT_TRUE(reply.body.empty());
    }
  }
  // The router leaves the body in a HEAD reply; it is the server that holds it back, as the last
  // test checks.
  EXPECT_EQ(get("HEAD", "/fonts/a.ttf").body, "font a.ttf");
  EXPECT_EQ(get("GET", "/fonts/a.ttf?x=1").body, "font a.ttf");
}

TEST_F(LiveRouterTest, UnpluggedRoutesAnswerNotAvailableYet) {
  const auto reply = get("GET", "/live/stream?lang=fa");
  EXPECT_EQ(reply.status, 501);
  // The message names the path without its query.
  EXPECT_EQ(reply.body, R"({"error":"anropet «GET /live/stream» är inte tillgängligt ännu"})");
  // DELETE gets 501 rather than 405, since the control API takes every method.
  EXPECT_EQ(get("DELETE", "/api/live/start").status, 501);
}

TEST_F(LiveRouterTest, LoginSetsTheCookieAndForgetsEarlierFailures) {
  // Four is the most that still gets 401; a fifth failure in a row would be answered 429.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(get("GET", "/login?token=wrong").status, 401);
  const auto reply = get("GET", "/login?token=" + std::string(kRouterToken));
  EXPECT_EQ(reply.status, 302);
  EXPECT_TRUE(reply.body.empty());
  // The headers are checked by position below, so adding or reordering one in the login reply
  // breaks this test.
  ASSERT_EQ(reply.headers.size(), 4u);
  EXPECT_EQ(reply.headers[0], (std::pair<std::string, std::string>{"Location", "/control"}));
  // Max-Age is 30 days in seconds: 30 × 24 × 60 × 60 = 2592000.
  EXPECT_EQ(reply.headers[1].second,
            "zintra_token=" + std::string(kRouterToken) + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=2592000");
  EXPECT_EQ(reply.headers[2].second, "no-store");
  EXPECT_EQ(reply.headers[3].second, "no-referrer");
  EXPECT_FALSE(header_of(reply, "Content-Type"));
  // The four failures are gone: four more wrong attempts still get 401.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(get("GET", "/login?token=wrong").status, 401);
}

TEST_F(LiveRouterTest, LoginRefusals) {
  auto missing = get("GET", "/login");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, R"({"error":"token saknas: öppna /login?token=…"})");
  EXPECT_EQ(get("GET", "/login?other=1").status, 400);

  // A Bearer header plays no part in the login.
  auto header_only = get("GET", "/login?token=", {{"Authorization", "Bearer " + std::string(kRouterToken)}});
  // An empty token counts as a wrong one, not as a missing one, so this is the first counted
  // failure. The two 400 replies above count for nothing.
  EXPECT_EQ(header_only.status, 401);
  EXPECT_EQ(header_of(header_only, "WWW-Authenticate"), "Bearer");

  // A broken percent escape is a wrong token as well. These are failures two to four, which makes
  // the next attempt the fifth.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("GET", "/login?token=%zz").status, 401);
  auto fifth = get("GET", "/login?token=bad");
  EXPECT_EQ(fifth.status, 429);
  EXPECT_EQ(header_of(fifth, "Retry-After"), "60");
  // Throttled: even the right token waits, and a missing one too.
  EXPECT_EQ(get("GET", "/login?token=" + std::string(kRouterToken)).status, 429);
  // Exactly the Retry-After time is enough; the clock has not moved since the fifth failure.
  clock_.now += 60s;
  EXPECT_EQ(get("GET", "/login?token=" + std::string(kRouterToken)).status, 302);
}

// A login link opened in a browser that is missing its key, has a wrong or cut one, or comes
// after too many wrong ones: a page in Swedish that says so and leads on to the operator's page,
// with the status and the headers an API client gets.
TEST_F(LiveRouterTest, ABrowserGetsEachLoginRefusalAsAPageWithTheWayOn) {
  const http::HeaderList browser = {{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}};
  // The rows run in order against one throttle. The first, without a token, is not counted; the
  // cut key is failure one, the next three are failures two to four, and the last is the fifth,
  // hence 429.
  const struct {
    std::string target;
    int status;
    std::string_view heading;
  } cases[] = {
      {"/login", 400, "<h1>Inloggningslänken saknar nyckeln</h1>"},
      {"/login?token=" + std::string(kRouterToken).substr(0, 5), 401, "<h1>Inloggningslänken stämmer inte</h1>"},
      {"/login?token=wrong", 401, "<h1>Inloggningslänken stämmer inte</h1>"},
      {"/login?token=wrong", 401, "<h1>Inloggningslänken stämmer inte</h1>"},
      {"/login?token=wrong", 401, "<h1>Inloggningslänken stämmer inte</h1>"},
      {"/login?token=wrong", 429, "<h1>För många försök</h1>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = get("GET", c.target, browser);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(header_of(reply, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(reply.body.find("<html lang=\"sv\">"), std::string::npos);
    EXPECT_NE(reply.body.find(c.heading), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("<a href=\"/control\">Till operatörssidan</a>"), std::string::npos);
    // A browser must not be shown the JSON error that other clients get.
    EXPECT_EQ(reply.body.find("{\"error\""), std::string::npos);
    EXPECT_EQ(header_of(reply, "Cache-Control"), "no-store");
    EXPECT_EQ(header_of(reply, "Referrer-Policy"), "no-referrer");
    if (c.status == 401) {
      EXPECT_EQ(header_of(reply, "WWW-Authenticate"), "Bearer");
    }
    // The way on that a page names works now: typing the key on the operator's page is no way
    // while the address is throttled, for it goes through the same throttle.
    const bool names_typing = reply.body.find("skriv operatörsnyckeln där") != std::string::npos;
    EXPECT_EQ(names_typing, c.status != 429) << reply.body;
    if (c.status == 429) {
      EXPECT_EQ(header_of(reply, "Retry-After"), "60");
      EXPECT_NE(reply.body.find("Vänta 60 sekunder och öppna länken igen.</p>"), std::string::npos) << reply.body;
    }
  }
}

TEST(ReadResumeId, HeaderThenQuery) {
  // The two 20-digit rows sit on either side of the limit: 18446744073709551615 is the largest
  // unsigned 64-bit value and is accepted, while one more overflows and gives none instead of
  // wrapping to 0.
  const struct {
    http::HeaderList headers;
    std::string_view query;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {{{"Last-Event-ID", " 42 "}}, "", 42},
      {{{"last-event-id", "abc"}}, "last_event_id=7", std::nullopt},
      {{}, "last_event_id=+7", 7},
      {{}, "last_event_id=-1", std::nullopt},
      {{}, "last_event_id=18446744073709551615", 18446744073709551615ull},
      {{}, "last_event_id=18446744073709551616", std::nullopt},
      {{}, "last_event_id=", std::nullopt},
      {{}, "", std::nullopt},
      {{{"Last-Event-ID", "5\x01"}}, "last_event_id=9", 9},  // not visible: the query counts
      {{}, "last_event_id=%C2%A012", 12},                    // Unicode white space trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_resume_id(c.headers, c.query), c.id) << c.query;
  }
}

TEST(LiveRouterOnServer, HeadSendsNoBodyAndOtherPathsGoToTheGateway) {
  http::HttpServerConfig config;
  // Port 0 lets the system choose a free port; the test reads the real one from the server once it
  // has started.
  config.address = "127.0.0.1:0";
  config.report = [](std::string_view) {};
  // Plays the gateway and echoes the target, so the body of a reply proves which side answered.
  config.dispatcher = [](http::ApiRequest request) {
    return http::ApiResponse{200, http::kTextContentType, "gateway " + request.target, std::nullopt, std::nullopt};
  };
  LiveRoutes routes;
  routes.auth = http::new_operator_auth(std::string(kRouterToken), false);
  routes.overlay_page = [](const http::RouteRequest&, std::string_view) {
    http::HttpReply reply;
    reply.body = "<!doctype html>";
    return reply;
  };
  config.routers.push_back(live_router(std::move(routes)));
  auto server = http::start_http_server(std::move(config));
  ASSERT_TRUE(server) << server.error();
  const auto port = server->ports()[0];

  http::testing::RawClient client(port);
  client.send("HEAD /overlay/live HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The client has to be told that this answers a HEAD, because Content-Length announces 15 bytes,
  // the length of "<!doctype html>", that do not follow.
  auto head = client.read_reply(/*head_request=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), "15");
  EXPECT_TRUE(head->body.empty());

  // These go over the same connection as the HEAD request, so body bytes wrongly sent for it would
  // turn up in front of the next reply.
  for (const auto* target : {"/login/", "/api/live", "/api/live/a/b"}) {
    client.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto reply = client.read_reply();
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->body, "gateway " + std::string(target));
  }

  client.send("GET /login?token=" + std::string(kRouterToken) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto login_reply = client.read_reply();
  ASSERT_TRUE(login_reply);
  EXPECT_EQ(login_reply->status, 302);
  EXPECT_EQ(login_reply->header("Location"), "/control");
  server->stop();
}

}  // namespace
}  // namespace zx::captions
