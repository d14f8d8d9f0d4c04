#include "api/route_table.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/dispatcher.h"
#include "api/test_fixture.h"
#include "http/gateway.h"
#include "http/testing/test_client.h"

namespace zx::api {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(BodyRuleFor, PostsOfBodyRowsAndNumberedSongPuts) {
  const struct {
    std::string_view method, path;
    bool needs;
  } cases[] = {
      {"POST", "/api/import", true},        {"post", "/api/theme", true},
      {"PoSt", "/api/media/subtitle", true}, {"POST", "/api/next", false},
      {"POST", "/api/theme/", false},        {"POST", "/api/Theme", false},
      {"PUT", "/api/theme", false},          {"GET", "/api/import", false},
      {"POSTS", "/api/import", false},       {"PUT", "/api/songs/12", true},
      {"put", "/api/songs/-12", true},       {"PUT", "/api/songs/+7", true},
      {"PUT", "/api/songs/abc", false},      {"PUT", "/api/songs/12/x", false},
      {"PUT", "/api/songs/", false},         {"PUT", "/api/songs/+", false},
      {"PUT", "/api/songs/9223372036854775807", true},
      {"PUT", "/api/songs/9223372036854775808", false},
      {"PUT", "/api/songs/-9223372036854775808", true},
      {"GET", "/api/songs/12", false},       {"POST", "/api/unknown", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    EXPECT_EQ(body_rule_for(c.method, c.path).has_value(), c.needs);
  }
}

// The method and a path of each row that takes a body (a song row as song 12).
std::vector<std::pair<std::string, std::string>> body_rows() {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& route : route_table()) {
    if (route.body == BodyKind::None) continue;
    const std::string path = route.match == Match::Exact ? std::string(route.path) : "/api/songs/12";
    if (static_cast<int>(route.methods) & static_cast<int>(Methods::Post)) rows.emplace_back("POST", path);
    if (static_cast<int>(route.methods) & static_cast<int>(Methods::Put)) rows.emplace_back("PUT", path);
  }
  return rows;
}

// The limit a body of each kind has, from what reads it: a record or a command is small, a camera
// frame is one picture, a file may be as large as the upload reader takes. An upload that is read
// into memory whole keeps a smaller limit of its own, listed here with its reason.
const std::map<std::string_view, std::uint64_t> kSmallerUploads = {
    {"/api/media/subtitle", 2 * kMiB},  // subtitles, parsed whole
    {"/api/slide/image", 32 * kMiB},    // a picture, decoded whole
};

std::uint64_t limit_of_kind(BodyKind kind, std::string_view path) {
  switch (kind) {
    case BodyKind::Json:
    case BodyKind::FreeJson:
    case BodyKind::Unused:
      return 64 * kKiB;
    case BodyKind::Raw:
      return 4 * kMiB;
    case BodyKind::Upload: {
      const auto smaller = kSmallerUploads.find(path);
      return smaller != kSmallerUploads.end() ? smaller->second : kUploadLimit;
    }
    case BodyKind::UploadNoName:
      return kUploadLimit;
    case BodyKind::None:
      break;
  }
  return 0;
}

TEST(BodyRuleFor, EachBodyRowHasItsKindsLimitAndText) {
  const auto rows = body_rows();
  ASSERT_FALSE(rows.empty());
  for (const auto& [method, path] : rows) {
    SCOPED_TRACE(method + " " + path);
    const auto* route = find_route(method, path);
    ASSERT_NE(route, nullptr);
    const auto rule = body_rule_for(method, path);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->limit, limit_of_kind(route->body.kind, route->path));
    EXPECT_LE(rule->limit, kUploadLimit);
    // The text names the row's own limit.
    const std::string text(rule->too_large_message);
    unsigned long named = 0;
    char unit[3] = {};
    const auto max = text.find("(max ");
    ASSERT_NE(max, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + max, "(max %lu %2[KMB])", &named, unit), 2) << text;
    const std::uint64_t scale = std::string(unit) == "KB" ? 1024 : 1024 * 1024;
    EXPECT_EQ(named * scale, rule->limit) << text;
  }
}

TEST(BodyRuleFor, EachSmallerUploadIsAnUploadRow) {
  for (const auto& [path, limit] : kSmallerUploads) {
    SCOPED_TRACE(std::string(path));
    const auto* route = find_route("POST", path);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->body.kind, BodyKind::Upload);
  }
}

// The server wired by attach_to_server, with a dispatcher that only notes the body it got.
class BodyRuleOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    http::HttpServerConfig config;
    config.address = "127.0.0.1:0";
    config.report = [](std::string_view) {};
    attach_to_server(config, f_.state);
    config.dispatcher = [seen = seen_](http::ApiRequest request) {
      std::lock_guard lock(seen->mutex);
      seen->bodies[request.method + " " + request.target] = request.body.size();
      return http::ApiResponse{200, http::kTextContentType, "ok", std::nullopt, std::nullopt};
    };
    auto started = http::start_http_server(std::move(config));
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
  }
  void TearDown() override {
    if (server_) server_->stop();
  }

  std::optional<http::testing::RawReply> send(const std::string& bytes, bool end_sending = false) {
    http::testing::RawClient client(server_->ports().front());
    client.send(bytes);
    if (end_sending) client.shutdown_send();
    return client.read_reply();
  }
  std::optional<std::size_t> body_seen(const std::string& method, const std::string& path) {
    std::lock_guard lock(seen_->mutex);
    const auto found = seen_->bodies.find(method + " " + path);
    if (found == seen_->bodies.end()) return std::nullopt;
    return found->second;
  }

  struct Seen {
    std::mutex mutex;
    std::map<std::string, std::size_t> bodies;
  };
  testing::LiveFixture f_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::optional<http::HttpServerHandle> server_;
};

TEST_F(BodyRuleOnServer, EveryBodyRowAdmitsItsLimitAndRefusesOneByteMore) {
  for (const auto& [method, path] : body_rows()) {
    SCOPED_TRACE(method + " " + path);
    const auto rule = body_rule_for(method, path);
    ASSERT_TRUE(rule);
    const auto limit = rule->limit;

    // One byte more is refused from its announced length, before any byte is read.
    const auto target = path + "?n=1&from=bild.png&slot=2";  // what the rows' query checks need
    const auto over = send(http::testing::raw_request(method, target, {{"Content-Length", std::to_string(limit + 1)}}));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
    EXPECT_EQ(over->body, http::error_response(413, rule->too_large_message).body);
    EXPECT_FALSE(body_seen(method, target));

    if (limit <= 4 * kMiB) {
      // A body of exactly the limit reaches the action whole.
      const auto whole = send(http::testing::raw_request(method, target, {}, std::string(limit, 'b')));
      ASSERT_TRUE(whole);
      EXPECT_EQ(whole->status, 200) << whole->body;
      EXPECT_EQ(body_seen(method, target), limit);
    } else {
      // A file of the limit is admitted: the server starts reading it, and only the client
      // breaking off ends the request.
      const auto begun = send(
          http::testing::raw_request(method, target, {{"Content-Length", std::to_string(limit)}}) + std::string(1024, 'b'),
          true);
      ASSERT_TRUE(begun);
      EXPECT_EQ(begun->status, 400);
      EXPECT_EQ(begun->body, http::error_response(400, http::kBrokenOffMessage).body);
    }
  }
}

TEST_F(BodyRuleOnServer, RowsWithoutABodyAndUnknownPathsGetNone) {
  std::vector<std::pair<std::string, std::string>> requests = {{"POST", "/api/not-a-route"},
                                                                {"PUT", "/api/songs/abc"}};
  for (const auto& route : route_table()) {
    if (route.body != BodyKind::None || route.match != Match::Exact) continue;
    if (static_cast<int>(route.methods) & static_cast<int>(Methods::Post)) {
      requests.emplace_back("POST", std::string(route.path));
    }
  }
  for (const auto& [method, path] : requests) {
    SCOPED_TRACE(method + " " + path);
    EXPECT_FALSE(body_rule_for(method, path));
    const auto reply = send(http::testing::raw_request(method, path, {}, std::string("{\"x\":1}")));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(body_seen(method, path), 0u);
  }
}

// A row marked as answered at once is a plain GET that changes nothing, and its answer on the I/O
// thread is the one its action gives on the pool.
TEST(AnsweredAtOnce, EveryMarkedRowIsAPlainGetAnsweredAsItsAction) {
  testing::LiveFixture f;
  std::size_t marked = 0;
  for (const auto& route : route_table()) {
    if (!route.quick) continue;
    ++marked;
    SCOPED_TRACE(std::string(route.path));
    EXPECT_EQ(route.methods, Methods::Get);
    EXPECT_EQ(route.body.kind, BodyKind::None);
    EXPECT_FALSE(route.changes_state);
    EXPECT_EQ(route.match, Match::Exact);
    http::ApiRequest request;
    request.method = "GET";
    request.target = std::string(route.path);
    const auto pooled = handle_request(*f.state, request);
    // Nothing changed since and no lock is held: each answers at once, as the pool did.
    const auto at_once = answer_at_once(*f.state, request);
    ASSERT_TRUE(at_once);
    EXPECT_EQ(at_once->status, pooled.status);
    EXPECT_EQ(at_once->content_type, pooled.content_type);
    EXPECT_EQ(at_once->body_bytes(), pooled.body_bytes());
    request.method = "POST";
    EXPECT_FALSE(answer_at_once(*f.state, request));
  }
  EXPECT_GE(marked, 4u);
  // Rows without the mark go to the pool.
  for (const auto& route : route_table()) {
    if (route.quick || route.match != Match::Exact || !(static_cast<int>(route.methods) & static_cast<int>(Methods::Get))) {
      continue;
    }
    SCOPED_TRACE(std::string(route.path));
    http::ApiRequest request;
    request.method = "GET";
    request.target = std::string(route.path);
    EXPECT_FALSE(answer_at_once(*f.state, request));
  }
}

}  // namespace
}  // namespace zx::api
