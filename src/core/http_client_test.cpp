/*
 * Sends real requests to a small peer on the loopback address and checks both sides: what the peer
 * received and what http_request returned. The later tests cover replies over the size cap, a
 * silent server and requests that fail before any reply. They compare the error kind as well as
 * the Swedish text, since callers show that text to users.
 */
#include "core/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/http_client_peer.h"

namespace zx {
namespace {

using testing::http_reply;
using testing::LoopbackHttpPeer;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(HttpClient, PostSendsHeadersInOrderAndTheBody) {
  LoopbackHttpPeer peer(http_reply(200, "OK", R"({"ok":true})", "Content-Type: application/json\r\n"));
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = peer.url("/api/x?y=1");
  // The double and trailing blanks must arrive untouched, and the empty value exercises the
  // "Name;" form.
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer  k "}, {"X-Tom", ""}};
  request.body = R"({"q":"hej då"})";
  auto reply = http_request(request);
  ASSERT_TRUE(reply) << display_text(reply.error());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"ok":true})");
  EXPECT_THAT(reply->headers, ::testing::Contains(HttpHeader{"Content-Type", "application/json"}));

  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/x?y=1");
  EXPECT_EQ(seen[0].body, R"({"q":"hej då"})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer  k ");
  // Written as "X-Tom:", the header would have been left out by the library instead of sent empty.
  EXPECT_EQ(seen[0].header("X-Tom"), "");
  // Proves that the empty "Expect:" line removes the header and does not send it blank.
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  // Our headers keep their order.
  std::vector<std::string> names;
  for (const auto& [name, value] : seen[0].headers) {
    // The library adds headers of its own, so only the three from the request are compared.
    if (name == "Content-Type" || name == "Authorization" || name == "X-Tom") names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Authorization", "X-Tom"}));
}

TEST(HttpClient, LargePostBodyArrivesWhole) {
  LoopbackHttpPeer peer(http_reply(204, "No Content", ""));
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = peer.url();
  request.body = std::string(200'000, 'x');
  auto reply = http_request(request);
  ASSERT_TRUE(reply) << display_text(reply.error());
  EXPECT_EQ(reply->status, 204);
  // A reply without a body is a success with an empty string, not a failure.
  EXPECT_EQ(reply->body, "");
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].body.size(), 200'000u);
}

TEST(HttpClient, GetSendsNoBody) {
  LoopbackHttpPeer peer(http_reply(200, "OK", "hej"));
  HttpRequest request;
  // The method is left unset to show that Get is the default.
  request.url = peer.url("/a");
  auto reply = http_request(request);
  ASSERT_TRUE(reply) << display_text(reply.error());
  EXPECT_EQ(reply->body, "hej");
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].method, "GET");
  EXPECT_EQ(peer.requests()[0].body, "");
}

TEST(HttpClient, ErrorStatusesAndRedirectsAreRepliesNotFailures) {
  const struct {
    int status;
    const char* reason;
    const char* extra;
  } cases[] = {
      {404, "Not Found", ""},
      {500, "Internal Server Error", ""},
      {302, "Found", "Location: http://127.0.0.1:1/annan\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The redirect names port 1, so a client that followed it would not come back with the 302
    // expected below.
    LoopbackHttpPeer peer(http_reply(c.status, c.reason, "fel", c.extra));
    HttpRequest request;
    request.url = peer.url();
    auto reply = http_request(request);
    ASSERT_TRUE(reply) << display_text(reply.error());
    EXPECT_EQ(reply->status, c.status);
    EXPECT_FALSE(is_success_status(reply->status));
    EXPECT_EQ(peer.requests().size(), 1u);  // the redirect is not followed
  }
}

TEST(HttpClient, ReplyBodyOverTheCapIsRefused) {
  // The second reply announces no length, so its size shows only as the bytes are counted in
  // on_body. Both ways must end in the same error kind and text.
  const struct {
    const char* name;
    std::string reply;
  } cases[] = {
      {"with length", http_reply(200, "OK", std::string(2000, 'a'))},
      {"without length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(2000, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpPeer peer(c.reply);
    HttpRequest request;
    request.url = peer.url();
    request.max_response_bytes = 1000;
    auto reply = http_request(request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpError::Kind::TooLarge);
    EXPECT_EQ(display_text(reply.error()), "svaret är större än 1000 byte");
  }
  // The cap is inclusive: 1000 bytes against a cap of 1000 are accepted.
  LoopbackHttpPeer exact(http_reply(200, "OK", std::string(1000, 'a')));
  HttpRequest request;
  request.url = exact.url();
  request.max_response_bytes = 1000;
  auto reply = http_request(request);
  ASSERT_TRUE(reply) << display_text(reply.error());
  EXPECT_EQ(reply->body.size(), 1000u);
}

TEST(HttpClient, SilentServerEndsInATimeout) {
  LoopbackHttpPeer peer(std::nullopt);
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = peer.url();
  request.body = "{}";
  // Also shortens the connect time-out, which is held to at most the whole time-out, so the test
  // ends quickly.
  request.timeout = std::chrono::milliseconds(300);
  auto reply = http_request(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpError::Kind::Timeout);
  EXPECT_THAT(display_text(reply.error()), ::testing::StartsWith("servern svarade inte i tid"));
}

TEST(HttpClient, FailuresBeforeAnyReply) {
  // A port that was just free: nothing listens there.
  std::string closed_url;
  {
    LoopbackHttpPeer peer(std::nullopt);
    closed_url = peer.url();
  }
  // The bad headers go with an address that refuses connections. If they were checked only after
  // connecting, the kind would be Connect and not BadHeader.
  const struct {
    const char* name;
    std::string url;
    std::vector<HttpHeader> headers;
    HttpError::Kind kind;
  } cases[] = {
      {"connection refused", closed_url, {}, HttpError::Kind::Connect},
      {"file address", "file:///etc/passwd", {}, HttpError::Kind::BadUrl},
      {"not an address", "inte en adress med hemlig-nyckel", {}, HttpError::Kind::BadUrl},
      {"line break in a header", closed_url, {{"Authorization", "Bearer hemlig-nyckel\r\nX-In: 1"}},
       HttpError::Kind::BadHeader},
      {"colon in a header name", closed_url, {{"X:Y", "1"}}, HttpError::Kind::BadHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.url = c.url;
    request.headers = c.headers;
    auto reply = http_request(request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, c.kind);
    // The marker word sits in one address and in one header value, and must not leak into the
    // message from either.
    EXPECT_THAT(display_text(reply.error()), Not(HasSubstr("hemlig-nyckel")));
    // The library's English words are said in Swedish.
    EXPECT_THAT(display_text(reply.error()), Not(HasSubstr("refused")));
    // Covers the opening words of the refused connection, which swedish_detail replaces by host
    // and port alone.
    EXPECT_THAT(display_text(reply.error()), Not(HasSubstr("Failed to")));
  }
}

}  // namespace
}  // namespace zx
