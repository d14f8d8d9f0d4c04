/*
 * Checks that API answers become exact JSON bodies and HTTP headers. The tests build an
 * ApiResponse by hand or through error_response, not_found_response or zip_response, and several
 * pass it through to_http_response to see what reaches the wire. The cases centre on bytes with a
 * special role: JSON escapes, control characters in header values, and file names that are not
 * valid UTF-8. The tests share no state and can run in any order.
 */
#include "http/api_response.h"

#include <gtest/gtest.h>

#include "http/http_reply.h"

#include <nlohmann/json.hpp>

namespace zx::http {
namespace {

TEST(ErrorResponse, WritesOneCompactErrorMember) {
  const auto r = error_response(413, "filen är för stor (max 256 MB)");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(r.body, "{\"error\":\"filen är för stor (max 256 MB)\"}");
  EXPECT_FALSE(r.content_disposition);
  EXPECT_FALSE(r.location);
}

TEST(ErrorResponse, EscapesQuotesControlsAndKeepsUtf8) {
  const struct {
    std::string_view message;
    std::string_view body;
  } cases[] = {
      {"sa \"hej\"", R"({"error":"sa \"hej\""})"},
      {"rad 1\nrad 2", R"({"error":"rad 1\nrad 2"})"},
      {"a\\b\tc\r\b\f", R"({"error":"a\\b\tc\r\b\f"})"},
      {std::string_view("x\x01y\x1f", 4), R"({"error":"x\u0001y\u001f"})"},
      {"internt fel – försök igen", "{\"error\":\"internt fel – försök igen\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message));
    EXPECT_EQ(error_response(400, c.message).body, c.body);
  }
}

TEST(ToHttpResponse, SendsImpossibleStatusAs500WithItsOwnBody) {
  const struct {
    std::uint16_t in;
    // The range sent unchanged is 100 to 999, both ends included: 99 and 1000 lie just outside it
    // and become 500.
    std::uint16_t out;
  } cases[] = {{42, 500}, {1000, 500}, {99, 500}, {100, 100}, {999, 999}, {200, 200}, {0, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto reply = to_http_response(ApiResponse{c.in, kTextContentType, "kropp", std::nullopt, std::nullopt});
    EXPECT_EQ(reply.status, c.out);
    EXPECT_EQ(reply.body, "kropp");
    EXPECT_EQ(visible_header(reply.headers, "content-type"), "text/plain; charset=utf-8");
  }
}

TEST(ToHttpResponse, HeadersInOrderAndInvalidValuesLeftOut) {
  auto reply = to_http_response(ApiResponse{200, kJsonContentType, "{}", "/kontroll", "attachment; filename=\"a.zip\""});
  // The list comparison also fixes the order and the spelling of the names, not just their
  // presence.
  const HeaderList expected = {{"Content-Type", "application/json; charset=utf-8"},
                               {"Cache-Control", "no-store"},
                               {"Location", "/kontroll"},
                               {"Content-Disposition", "attachment; filename=\"a.zip\""}};
  EXPECT_EQ(reply.headers, expected);

  // The line break in the name makes the whole Content-Disposition header drop out; the answer
  // itself still goes out with status 200.
  auto zip = to_http_response(zip_response("gudstjänst\nX-Evil: 1", "PK"));
  EXPECT_EQ(zip.status, 200);
  EXPECT_FALSE(visible_header(zip.headers, "content-disposition"));
  EXPECT_EQ(visible_header(zip.headers, "cache-control"), "no-store");

  // 0x7f is a control character, so Location is dropped while the disposition beside it stays.
  auto bad = to_http_response(ApiResponse{200, kJsonContentType, "", std::string("a\x7f"), std::string("ok\tå")});
  EXPECT_FALSE(visible_header(bad.headers, "location"));
  // Content-Type, Cache-Control and Content-Disposition remain. The size is asserted first because
  // the next line indexes the third entry.
  ASSERT_EQ(bad.headers.size(), 3u);
  EXPECT_EQ(bad.headers[2].second, "ok\tå");  // a tab and bytes from 0x80 are allowed
}

TEST(NotFoundResponse, IsNinePlainBytes) {
  const auto r = not_found_response();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "not found");
  EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
}

TEST(ZipResponse, QuotesTheName) {
  const auto r = zip_response("gudstjanst-2026-12-14.zip", "PK\x03\x04");
  EXPECT_EQ(r.content_type, "application/zip");
  EXPECT_EQ(r.content_disposition, "attachment; filename=\"gudstjanst-2026-12-14.zip\"");
}

TEST(TextConversions, ValuesAndPaths) {
  // The keys come out sorted, "a" before "b", whatever order they were given in.
  EXPECT_EQ(value_to_text(nlohmann::json{{"b", 1}, {"a", {true, nullptr, "å"}}}), R"({"a":[true,null,"å"],"b":1})");
  // The byte 0xff cannot occur in UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD, and the
  // rest of the path is kept.
  EXPECT_EQ(path_to_text(std::filesystem::path("/media/bild\xff.png")), "/media/bild\xEF\xBF\xBD.png");
}

TEST(InsertHeaders, ReplacesEarlierValuesAndSkipsInvalidOnes) {
  auto reply = to_http_response(error_response(401, "x"));
  // The lower-case name must still match the Cache-Control header that to_http_response has set.
  reply = insert_headers(std::move(reply), {{"cache-control", "no-cache"},
                                            {"WWW-Authenticate", "Bearer"},
                                            {"X-Bad", "a\r\nb"}});
  EXPECT_EQ(visible_header(reply.headers, "Cache-Control"), "no-cache");
  // Counting the entries shows that the old value was replaced, as a leftover duplicate could go
  // unnoticed in a lookup by name.
  EXPECT_EQ(std::count_if(reply.headers.begin(), reply.headers.end(),
                          [](const auto& h) { return equal_ignoring_ascii_case(h.first, "cache-control"); }),
            1);
  EXPECT_EQ(visible_header(reply.headers, "www-authenticate"), "Bearer");
  EXPECT_FALSE(visible_header(reply.headers, "x-bad"));
}

}  // namespace
}  // namespace zx::http
