/*
 * Checks the control server's HTTP client from the bytes it sends to the Swedish texts an operator
 * sees. Most tests start a loopback peer with one canned raw reply, point an endpoint at its port,
 * and compare the JSON value, the downloaded file or the error text that comes back. The others
 * call the request builder, the reply parser, the percent encoder or the error translator
 * directly, with no connection. Exact strings are compared nearly throughout, so a changed wording
 * or header order in the client fails here.
 */
#include "app/window/control_client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/testing/http_client_peer.h"

namespace zx::window {
namespace {

using testing::LoopbackHttpPeer;

// Without a token the request must carry no Authorization header. The 500 ms limit keeps the test
// of a silent peer short.
ControlEndpoint endpoint(const LoopbackHttpPeer& peer, std::optional<std::string> token = std::nullopt) {
  ControlEndpoint api;
  api.port = peer.port();
  api.token = std::move(token);
  api.io_timeout = std::chrono::milliseconds(500);
  return api;
}

// The outcome of one JSON request as a text: the compact value or "fel: " and the failure.
std::string json_outcome(const std::string& raw_reply) {
  // Each call gets its own peer, so no case can see another's reply or connection.
  LoopbackHttpPeer peer(raw_reply);
  auto result = control_json(endpoint(peer), "GET", "/api/state");
  return result ? result->dump() : "fel: " + result.error();
}

TEST(ControlClient, RequestLinesComeInTheirOrderWithAuthorizationLast) {
  LoopbackHttpPeer peer(testing::http_reply(200, "OK", "{}"));
  ASSERT_TRUE(control_json(endpoint(peer), "GET", "/api/state"));
  ASSERT_TRUE(control_upload(endpoint(peer, "hemlig"), "/api/media/subtitle", "min fil-1._~.srt", "abc"));
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& get = requests[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/api/state");
  // Comparing the whole vector checks order and also that nothing extra is sent: no Authorization
  // without a token, and a Content-Length of 0 although there is no body.
  const std::vector<std::pair<std::string, std::string>> get_headers{
      {"Host", "127.0.0.1:" + std::to_string(peer.port())}, {"Connection", "close"}, {"Content-Length", "0"}};
  EXPECT_EQ(get.headers, get_headers);
  const auto& upload = requests[1];
  EXPECT_EQ(upload.method, "POST");
  EXPECT_EQ(upload.body, "abc");
  const std::vector<std::pair<std::string, std::string>> upload_headers{
      {"Host", "127.0.0.1:" + std::to_string(peer.port())},
      {"Connection", "close"},
      {"Content-Length", "3"},
      {"Content-Type", "application/octet-stream"},
      {"X-Filename", "min%20fil-1._~.srt"},
      {"Authorization", "Bearer hemlig"}};
  EXPECT_EQ(upload.headers, upload_headers);
}

TEST(ControlClient, ATokenThatCouldEndTheHeaderLineIsNeverSent) {
  // Only the request text is built here, so port 1 is never connected to.
  ControlEndpoint api;
  api.port = 1;
  api.token = "abc\r\nX-Evil: 1";
  const auto text = control_request_text(api, "POST", "/api/next", "{}", "application/json", std::nullopt);
  // The token must be left out whole. Had it been cut at the line break, "Bearer abc" would remain
  // and only this check would notice.
  EXPECT_EQ(text.find("Authorization"), std::string::npos);
  EXPECT_EQ(text.find("X-Evil"), std::string::npos);
}

TEST(ControlClient, RepliesBecomeJsonOrTheirSwedishFailure) {
  // A blank body, 204 and 302 all count as success with an empty object. A failure shows the
  // body's "error" text alone if it has one; an empty one falls back to the status and the trimmed
  // body. In the chunked case, size 4 takes {"a" and size 3 takes :1}, which join to {"a":1}. A
  // Content-Length of -1 is treated as no length at all, so the body runs until the connection
  // closes. Keys come out sorted because nlohmann::json keeps objects in key order.
  const std::pair<std::string, std::string> cases[] = {
      {testing::http_reply(200, "OK", R"({"b":1,"a":[true]})"), R"({"a":[true],"b":1})"},
      {testing::http_reply(200, "OK", "  \r\n"), "{}"},
      {testing::http_reply(204, "No Content", ""), "{}"},
      {testing::http_reply(302, "Found", "", "Location: /x\r\n"), "{}"},
      {testing::http_reply(401, "Unauthorized", R"({"error":"token saknas eller är fel"})"),
       "fel: token saknas eller är fel"},
      {testing::http_reply(404, "Not Found", " not found \n"), "fel: HTTP 404: not found"},
      {testing::http_reply(500, "Error", ""), "fel: HTTP 500"},
      {testing::http_reply(409, "Conflict", R"({"error":""})"), R"(fel: HTTP 409: {"error":""})"},
      {"HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "fel: okänd statusrad: HTTP/1.1"},
      {"HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n", "fel: okänd statusrad: HTTP/1.1 abc OK"},
      {"HTTP/1.1 70000 OK\r\nContent-Length: 0\r\n\r\n", "fel: okänd statusrad: HTTP/1.1 70000 OK"},
      // Content-Length counts: bytes after it are dropped.
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}garbage", "{}"},
      // Chunked, the header in any case, an extension on the size line, a trailer.
      {"HTTP/1.1 200 OK\r\nTRANSFER-encoding: Chunked\r\n\r\n4;x=y\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\nT: 1\r\n\r\n",
       R"({"a":1})"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", "fel: ogiltig chunk"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n{}\r\n0\r\n\r\n", "fel: ogiltig chunk"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}XY0\r\n\r\n", "fel: chunk saknar radbrytning"},
      // Cut short: declared lengths that were not met are never taken as good replies.
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{}\n", "fel: ofullständigt HTTP-svar"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n", "fel: ofullständigt HTTP-svar"},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain", "fel: ofullständigt HTTP-svar"},
      // No length: read until the server closes.
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[1,2]", "[1,2]"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n[3]", "[3]"},
      {"", "fel: tomt svar från kontrollservern"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(json_outcome(raw), want) << raw;
  // A body that is not JSON gives the reader's own description.
  const auto not_json = json_outcome(testing::http_reply(200, "OK", "<html>"));
  // The description's wording belongs to the JSON library, so only the prefix and the position in
  // it are checked.
  EXPECT_TRUE(not_json.starts_with("fel: ") && not_json.find("line 1") != std::string::npos) << not_json;
}

TEST(ControlClient, SilenceAndAbsenceHaveTheirOwnTexts) {
  {
    // With no reply to play back, the request can end only through the endpoint's 500 ms limit.
    LoopbackHttpPeer silent(std::nullopt);
    auto result = control_json(endpoint(silent), "GET", "/api/state");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "tidsgräns mot kontrollservern");
  }
  std::uint16_t closed_port;
  {
    // This peer exists only to obtain a port number. It is destroyed at the end of the block,
    // before the request, so nothing listens there and the connection is refused.
    LoopbackHttpPeer gone(std::nullopt);
    closed_port = gone.port();
  }
  ControlEndpoint api;
  api.port = closed_port;
  auto result = control_json(api, "GET", "/api/state");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "kontrollservern på 127.0.0.1:" + std::to_string(closed_port) +
                               " svarar inte (anslutningen nekades)");
}

TEST(ControlClient, ARepliesOverTheCapIsRefused) {
  // Spaces are chosen because a blank body would otherwise succeed as {}; only the 50000 byte cap
  // can turn this reply into a failure.
  LoopbackHttpPeer peer(testing::http_reply(200, "OK", std::string(70000, ' ')));
  auto api = endpoint(peer);
  api.max_reply_bytes = 50000;
  auto result = control_json(api, "GET", "/api/state");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "svaret är för stort");
}

TEST(ControlClient, DownloadsAreNamedByTheirContentDisposition) {
  // Blanks and quotes before the name are skipped and the next quote ends it, so = ""a b.csv"x"
  // gives a b.csv. A missing header, a missing name and an empty name share one fallback.
  const std::tuple<std::string, std::string> cases[] = {
      {"Content-Disposition: attachment; filename=\"gudstjanst.zinxz\"\r\n", "gudstjanst.zinxz"},
      {"content-disposition: attachment; filename= \"\"a b.csv\"x\"\r\n", "a b.csv"},
      {"Content-Disposition: attachment\r\n", "nedladdning.bin"},
      {"Content-Disposition: attachment; filename=\"\"\r\n", "nedladdning.bin"},
      {"", "nedladdning.bin"},
  };
  for (const auto& [header, name] : cases) {
    // The explicit length 2 is needed: built from the literal alone, the string would end at the
    // NUL and be empty. The two bytes show that a download is passed on as raw binary.
    LoopbackHttpPeer peer(testing::http_reply(200, "OK", std::string("\0\xff", 2), header));
    auto result = control_download(endpoint(peer), "/api/package");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->file_name, name);
    EXPECT_EQ(result->bytes, std::string("\0\xff", 2));
  }
  // A refused download must give the server's error text, not a file holding the error's JSON.
  LoopbackHttpPeer refused(testing::http_reply(401, "Unauthorized", R"({"error":"token saknas eller är fel"})"));
  auto result = control_download(endpoint(refused), "/api/backup");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "token saknas eller är fel");
}

TEST(ControlClient, CompletenessIsDecidedAsBytesArrive) {
  const std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
  // Fed one byte at a time, the reply becomes complete only with its last byte.
  ReplyAssembler assembler;
  // Each call passes only the new byte, so the assembler must keep the earlier ones. Even "0\r\n"
  // is not the end, since trailer lines may follow; the closing blank line is.
  for (std::size_t i = 0; i < reply.size(); ++i) {
    auto progress = assembler.feed(reply.substr(i, 1));
    if (i + 1 < reply.size()) {
      ASSERT_TRUE(std::holds_alternative<Incomplete>(progress)) << i;
    } else {
      ASSERT_TRUE(std::holds_alternative<CompleteReply>(progress));
      // The chunk sizes and their line breaks are gone, while the head is kept as it came.
      EXPECT_EQ(std::get<CompleteReply>(progress).bytes, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nabcde");
    }
  }
  // A prefix of a valid reply is unfinished, not wrong, whereas a 0xFF byte in the status line is
  // a failure at once.
  EXPECT_TRUE(std::holds_alternative<Incomplete>(parse_http_reply("HTT")));
  EXPECT_TRUE(std::holds_alternative<ReplyFailure>(parse_http_reply("HTTP/1.1 200 \xff\r\n\r\n")));
  // The name matches in any case and with blanks around it, and a line without a colon is passed
  // over.
  EXPECT_EQ(http_header_value("HTTP/1.1 200 OK\r\nX: 1\r\nnoColon\r\n  content-LENGTH :  7 \r\n", "Content-Length"),
            "7");
  EXPECT_EQ(http_header_value("HTTP/1.1 200 OK\r\nX: 1", "y"), std::nullopt);
}

TEST(ControlClient, PercentEncodingKeepsOnlyTheUnreservedCharacters) {
  // Encoding works on UTF-8 bytes, so é becomes two escapes, %C3%A9. The slash is escaped too, so
  // this suits a single value, not a whole path.
  EXPECT_EQ(percent_encode("aZ09-._~ /é&+"), "aZ09-._~%20%2F%C3%A9%26%2B");
}

// The transfer library's English failures, as the server passes them on, are shown in Swedish.
TEST(ControlClient, NetworkFailuresFromTheServerAreShownInSwedish) {
  // A prefix such as "CCLI: " must survive the translation, and a text that matches no known
  // failure must come through unchanged.
  const struct {
    std::string_view error;
    std::string_view shown;
  } cases[] = {
      {"CCLI: Operation timed out after 15002 milliseconds with 0 bytes received", "CCLI: inget svar inom 15002 ms"},
      {"Operation timed out after 30001 milliseconds with 12 out of 400 bytes received", "inget svar inom 30001 ms"},
      {"Connection timed out after 3000 milliseconds", "ingen anslutning inom 3000 ms"},
      {"Failed to connect to 127.0.0.1 port 4455 after 0 ms: Connection refused",
       "127.0.0.1:4455 tar inte emot anslutningar"},
      {"Failed to connect to 10.0.0.9 port 80 after 5 ms: No route to host",
       "kunde inte ansluta till 10.0.0.9:80 (No route to host)"},
      {"översättningen: Could not resolve host: api.exempel.se", "översättningen: okänd värd api.exempel.se"},
      {"kunde inte läsa mixern", "kunde inte läsa mixern"},
  };
  for (const auto& c : cases) {
    const std::string body = nlohmann::json{{"error", c.error}}.dump();
    // The status 502 must not appear when the body has an error text of its own.
    EXPECT_EQ(http_error_text(body, 502), c.shown) << c.error;
  }
  // A body that is not JSON is translated as well, but keeps the status in front.
  EXPECT_EQ(http_error_text("Empty reply from server", 502), "HTTP 502: tomt svar från servern");
}

}  // namespace
}  // namespace zx::window
