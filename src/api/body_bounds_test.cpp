// The one bound of every request, proved over the route table itself: a row added later is
// covered here without touching this file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "api/route_table.h"
#include "api/test_fixture.h"
#include "core/testing/deadline.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"
#include "http/gateway.h"
#include "http/query.h"
#include "http/testing/test_client.h"

namespace zx::api {
namespace {

using namespace std::chrono_literals;
using http::testing::RawClient;
using http::testing::RawReply;
using testing::LiveFixture;

// A query every row's check takes: a row whose check refuses it fails the test below with its
// name, and the query grows by what that row needs.
constexpr std::string_view kPassingQuery = "n=1&from=bild.png&slot=2";

struct Row {
  const Route* route;
  std::string method;
  std::string path;
};

// Every method of every row, a song row as song 1.
std::vector<Row> all_rows() {
  std::vector<Row> rows;
  for (const auto& route : route_table()) {
    const std::string path = route.match == Match::Exact ? std::string(route.path) : "/api/songs/1";
    for (const auto& [bit, method] : {std::pair{Methods::Get, "GET"}, {Methods::Post, "POST"}, {Methods::Put, "PUT"}}) {
      if (static_cast<int>(route.methods) & static_cast<int>(bit)) rows.push_back(Row{&route, method, path});
    }
  }
  return rows;
}

// A body's bytes as they go out: `head`, then `unit` repeated, then `tail`, `size` bytes in all
// (spaces or zero bytes fill what the units leave).
struct BodyShape {
  std::string head;
  std::string unit;
  std::string tail;
  char fill = ' ';
};

// What a hostile client sends each kind of row: JSON that is as many values as the limit holds
// (the most a reader can be made to build), a file that claims to be a database and is zeros.
BodyShape hostile_shape(BodyKind kind) {
  switch (kind) {
    case BodyKind::Upload:
    case BodyKind::UploadNoName:
    case BodyKind::Raw: return BodyShape{std::string("SQLite format 3\0", 16), std::string(1, '\0'), "", '\0'};
    default: return BodyShape{"[", "0,", "0]", ' '};
  }
}

// The bytes of `shape` from `at`, at most `most` of the `size` in all.
std::string shaped_bytes(const BodyShape& shape, std::uint64_t size, std::uint64_t at, std::size_t most) {
  const std::uint64_t ends = std::min<std::uint64_t>(size, shape.head.size() + shape.tail.size());
  const std::uint64_t middle = size - ends;
  const std::uint64_t units_end = shape.head.size() + middle / shape.unit.size() * shape.unit.size();
  const std::uint64_t tail_begins = shape.head.size() + middle;
  std::string bytes;
  bytes.reserve(most);
  while (bytes.size() < most && at < size) {
    if (at < shape.head.size()) {
      bytes += shape.head[at];
    } else if (at < units_end && shape.unit.size() == 1) {
      const auto n = std::min<std::uint64_t>(units_end - at, most - bytes.size());
      bytes.append(n, shape.unit[0]);
      at += n;
      continue;
    } else if (at < units_end) {
      bytes += shape.unit[(at - shape.head.size()) % shape.unit.size()];
    } else if (at < tail_begins) {
      const auto n = std::min<std::uint64_t>(tail_begins - at, most - bytes.size());
      bytes.append(n, shape.fill);
      at += n;
      continue;
    } else {
      bytes += shape.tail[at - tail_begins];
    }
    ++at;
  }
  return bytes;
}

// Sends `size` bytes of `shape` as a chunked body in pieces of 1 MiB; false once the server stops
// taking them (it may have answered already).
bool send_chunked(RawClient& client, const BodyShape& shape, std::uint64_t size) {
  constexpr std::size_t kPiece = 1024 * 1024;
  for (std::uint64_t at = 0; at < size; at += kPiece) {
    const auto piece = shaped_bytes(shape, size, at, kPiece);
    char line[24];
    std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
    if (!client.send(line + piece + "\r\n")) return false;
  }
  return client.send("0\r\n\r\n");
}

std::string request_head(const Row& row) {
  return http::testing::raw_request(row.method, row.path + "?" + std::string(kPassingQuery),
                                    {{"Authorization", "Bearer " + std::string(LiveFixture::kToken)},
                                     {"Transfer-Encoding", "chunked"},
                                     {"Expect", "100-continue"}});
}

// The reply after an interim "100 Continue", if one came first.
std::optional<RawReply> final_reply(RawClient& client) {
  auto reply = client.read_reply();
  if (reply && reply->status == 100) reply = client.read_reply();
  return reply;
}

// Every file under a folder with its size and time of change: what a refused request must leave.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> files_under(
    const std::filesystem::path& folder) {
  std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_error;
    const auto size = it->is_regular_file(entry_error) ? it->file_size(entry_error) : 0;
    files[it->path().string()] = {size, it->last_write_time(entry_error)};
  }
  return files;
}

class BodyBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.set_running_order({testing::text_slide("Välkommen", {"God morgon"}), testing::text_slide("Bön", {"Amen"}),
                          testing::text_slide("Slut", {"Gå i frid"})});
    f_.spools_to_data = true;
    port_ = f_.start();
    ASSERT_TRUE(f_.server);
  }

  // Every row's bodies go to files that are removed at once, gigabytes in all: in memory, they
  // never wait for a disk other work keeps busy.
  LiveFixture f_{{}, {}, true, zx::testing::memory_temp_directory()};
  std::uint16_t port_ = 0;
};

TEST_F(BodyBounds, EveryRowTakesTheQueryOfTheseTests) {
  for (const auto& row : all_rows()) {
    SCOPED_TRACE(row.method + " " + row.path);
    if (row.route->check_query) {
      EXPECT_FALSE(row.route->check_query(kPassingQuery)) << "extend kPassingQuery";
    }
  }
}

// A row's query is checked before its body is read: a request its row cannot take is answered
// at once, though its announced body has not come (and never will).
TEST_F(BodyBounds, AQueryTheRowRefusesIsAnsweredBeforeItsBodyIsRead) {
  int checked = 0;
  for (const auto& row : all_rows()) {
    if (row.route->body == BodyKind::None || !row.route->check_query) continue;
    SCOPED_TRACE(row.method + " " + row.path);
    const auto refusal = row.route->check_query("");
    ASSERT_TRUE(refusal) << "a row whose check takes an empty query needs another case here";
    const auto before = files_under(f_.dir.path());
    RawClient client(port_);
    client.send(http::testing::raw_request(row.method, row.path,
                                           {{"Authorization", "Bearer " + std::string(LiveFixture::kToken)},
                                            {"Content-Length", std::to_string(row.route->body.limit)}}) +
                std::string(1024, 'x'));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply) << "no answer before the body";
    EXPECT_EQ(reply->status, refusal->status);
    EXPECT_EQ(reply->body, refusal->body);
    EXPECT_TRUE(client.closed_by_server());
    EXPECT_EQ(files_under(f_.dir.path()), before);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// A chunked body one byte over the row's limit is refused 413 with the row's text, like an
// announced one, and leaves no file, no spooled rest and no change of state behind. So is one far
// over it from a client that sends it all before it reads (the reply must survive the rest).
TEST_F(BodyBounds, EveryBodyRowRefusesABodyOverItsLimitAndKeepsNothing) {
  for (const auto& row : all_rows()) {
    if (row.route->body == BodyKind::None) continue;
    for (const std::uint64_t over : {std::uint64_t{1}, std::uint64_t{16} * 1024 * 1024}) {
      SCOPED_TRACE(row.method + " " + row.path + ", " + std::to_string(over) + " over");
      const auto before = files_under(f_.dir.path());
      const auto state_before = testing::ask(port_, "GET", "/api/state").body;

      RawClient client(port_);
      client.set_timeout(std::chrono::duration_cast<std::chrono::seconds>(zx::testing::scaled(120s)));
      client.send(request_head(row));
      send_chunked(client, BodyShape{"", std::string(1, 'x'), "", 'x'}, row.route->body.limit + over);
      const auto reply = final_reply(client);
      ASSERT_TRUE(reply) << "no reply; timed out: " << client.timed_out();
      EXPECT_EQ(reply->status, 413) << reply->body;
      EXPECT_EQ(reply->body, http::error_response(413, row.route->body.too_large_message).body);

      EXPECT_TRUE(zx::testing::wait_until([&] { return files_under(f_.dir.path()) == before; }, 10s))
          << "files were left or changed";
      EXPECT_EQ(testing::ask(port_, "GET", "/api/state").body, state_before);
    }
  }
}

// While any row takes a hostile body at its limit (a row without a body: at the default limit),
// slide control goes on: POST "/api/next" keeps answering, each press within a few seconds.
TEST_F(BodyBounds, AHostileBodyAtTheLimitOfAnyRowLeavesSlideControlAnswering) {
  for (const auto& row : all_rows()) {
    SCOPED_TRACE(row.method + " " + row.path);
    const auto limit = row.route->body == BodyKind::None ? kDefaultBodyLimit : row.route->body.limit;
    std::atomic<bool> done{false};
    std::optional<RawReply> reply;
    std::thread hostile([&] {
      RawClient client(port_);
      client.set_timeout(std::chrono::duration_cast<std::chrono::seconds>(zx::testing::scaled(300s)));
      client.send(request_head(row));
      send_chunked(client, hostile_shape(row.route->body.kind), limit);
      reply = final_reply(client);
      done = true;
    });
    std::chrono::milliseconds slowest{0};
    int presses = 0;
    while (!done || presses == 0) {
      const auto began = std::chrono::steady_clock::now();
      const auto pressed = testing::ask(port_, "POST", "/api/next");
      slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - began));
      EXPECT_EQ(pressed.status, 200) << pressed.body;
      ++presses;
      std::this_thread::sleep_for(20ms);
    }
    hostile.join();
    ASSERT_TRUE(reply) << "the hostile request got no reply";
    EXPECT_NE(reply->status, 500) << reply->body;
    EXPECT_LT(slowest, zx::testing::scaled(2s)) << presses << " presses";
    testing::ask(port_, "POST", "/api/goto?n=1");
  }
}

// The resident memory of this process (the server runs in it) in KiB: now, and at its peak since
// the peak was last reset.
std::uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// AddressSanitizer keeps freed memory in quarantine and shadows every byte, ThreadSanitizer shadows
// every byte and keeps a history of each access: there the resident size does not measure the
// program, and only the server's own count is looked at.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeMeasures = false;
#else
constexpr bool kResidentSizeMeasures = true;
#endif

constexpr std::uint64_t kMiB = 1024 * 1024;
// What one hostile shape may cost the program, at its peak.
constexpr std::uint64_t kMostGrowth = 64 * kMiB;

// Presses "next" from another address and says whether it was answered 200.
bool next_answers(std::uint16_t port, const char* from) {
  RawClient client(port, "127.0.0.1", from);
  client.set_timeout(std::chrono::duration_cast<std::chrono::seconds>(zx::testing::scaled(30s)));
  client.send(http::testing::raw_request("POST", "/api/next",
                                         {{"Authorization", "Bearer " + std::string(LiveFixture::kToken)}}));
  const auto reply = client.read_reply();
  return reply && reply->status == 200;
}

// Bodies held at once: connections from four addresses each send a row's body (a camera frame's
// worth at most) but its last byte, and hold it. What all of them hold together stays within the
// server's one budget, whatever each may hold alone, and slide control keeps answering.
TEST_F(BodyBounds, BodiesHeldAtOnceByManyConnectionsStayWithinOneBudget) {
  constexpr int kHolders = 24;
  const char* const from[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (const auto& row : all_rows()) {
    if (row.route->body == BodyKind::None) continue;
    SCOPED_TRACE(row.method + " " + row.path);
    const std::uint64_t size = std::min<std::uint64_t>(row.route->body.limit, 4 * kMiB);
    reset_peak_memory();
    const auto before = status_kib("VmRSS:");
    std::vector<RawClient> holders;
    for (int i = 0; i < kHolders; ++i) {
      holders.emplace_back(port_, "127.0.0.1", from[i % 4]);
      auto& client = holders.back();
      client.set_timeout(std::chrono::duration_cast<std::chrono::seconds>(zx::testing::scaled(60s)));
      client.send(http::testing::raw_request(row.method, row.path + "?" + std::string(kPassingQuery),
                                             {{"Authorization", "Bearer " + std::string(LiveFixture::kToken)},
                                              {"Content-Length", std::to_string(size)}}));
      const auto shape = hostile_shape(row.route->body.kind);
      for (std::uint64_t at = 0; at + 1 < size; at += kMiB) {
        if (!client.send(shaped_bytes(shape, size, at, static_cast<std::size_t>(std::min(kMiB, size - 1 - at))))) break;
      }
    }
    EXPECT_LE(f_.server->bodies_in_memory(), 64 * kMiB);
    EXPECT_TRUE(next_answers(port_, "127.0.0.5"));
    const auto peak = status_kib("VmHWM:");
    if (kResidentSizeMeasures) {
      EXPECT_LE((peak - std::min(peak, before)) * 1024, kMostGrowth) << "peak " << peak << " KiB, before " << before;
    }
    holders.clear();
    EXPECT_TRUE(zx::testing::wait_until([&] { return f_.server->bodies_in_memory() == 0; }, 30s))
        << f_.server->bodies_in_memory() << " bytes still held";
    testing::ask(port_, "POST", "/api/goto?n=1");
  }
}

// A zip of `entries` entries of 4 MiB of zeros each (a few KiB packed): a package whose slides
// show every one, or a backup of them as media files.
std::string ratio_bomb(std::size_t entries, bool backup) {
  zx::testing::Entries files;
  std::string slides;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string name = "media/b" + std::to_string(i) + ".png";
    slides += std::string(i ? "," : "") + R"({"kind":"images","title":"b","body":[],"source":")" + name + R"("})";
    files.emplace_back(name, std::string(4 * kMiB, '\0'));
  }
  files.emplace(
      files.begin(), backup ? "backup.json" : "gudstjanst.json",
      backup
          ? R"({"format":"zintrax.backup.v1","created_unix":1,"files":[]})"
          : R"({"format":"zintrax.package.v1","title":"b","items":[{"id":"b","plugin":"images","title":"b","slides":[)" +
                slides + "]}]}");
  return zx::testing::make_zip(files);
}

// Ratio bombs of many 4 MiB entries posted to every row that takes a file, alone, then eight at
// once to every such row: each reader of an archive inflates to disk or within the one budget the
// bodies share, so the server's peak memory stays within a budget's worth.
TEST_F(BodyBounds, RatioBombsOfManyEntriesStayWithinOneBudgetOnEveryFileRow) {
  const std::string bombs[] = {ratio_bomb(24, false), ratio_bomb(24, true)};  // 96 MiB each
  const std::string crowd[] = {ratio_bomb(8, false), ratio_bomb(8, true)};    // 8 x 32 MiB at once
  const std::vector<std::pair<std::string, std::string>> token{
      {"Authorization", "Bearer " + std::string(LiveFixture::kToken)}};
  for (const auto& row : all_rows()) {
    const auto kind = row.route->body.kind;
    if (row.method != "POST" || (kind != BodyKind::Upload && kind != BodyKind::UploadNoName)) continue;
    const std::string target = row.path + "?" + std::string(kPassingQuery);
    for (std::size_t b = 0; b < 2; ++b) {
      SCOPED_TRACE(row.path + (b == 0 ? " package" : " backup"));
      reset_peak_memory();
      const auto before = status_kib("VmRSS:");
      const auto reply = testing::ask(port_, "POST", target, token, bombs[b]);
      EXPECT_NE(reply.status, 500) << reply.body;
      const auto peak = status_kib("VmHWM:");
      if (kResidentSizeMeasures) {
        EXPECT_LE((peak - std::min(peak, before)) * 1024, kMostGrowth) << "peak " << peak << " KiB, before " << before;
      }

      reset_peak_memory();
      const auto crowd_before = status_kib("VmRSS:");
      std::vector<std::thread> posts;
      std::atomic<int> server_errors{0};
      for (int i = 0; i < 8; ++i) {
        posts.emplace_back([&, i] {
          const auto answer = testing::ask(port_, "POST", target, token, crowd[b]);
          if (answer.status == 500) ++server_errors;
        });
      }
      for (auto& post : posts) post.join();
      EXPECT_EQ(server_errors.load(), 0);
      const auto crowd_peak = status_kib("VmHWM:");
      if (kResidentSizeMeasures) {
        EXPECT_LE((crowd_peak - std::min(crowd_peak, crowd_before)) * 1024, kMostGrowth)
            << "peak " << crowd_peak << " KiB, before " << crowd_before;
      }
      EXPECT_TRUE(zx::testing::wait_until([&] { return f_.server->bodies_in_memory() == 0; }, 30s));
    }
  }
}

// A half-sent burst: far more connections than the server takes, from one address, each sending
// half of a row's request head, all within the grace a new connection has to speak. Another
// address is still served (the burst gives way), and the burst costs little.
TEST_F(BodyBounds, AHalfSentBurstFromOneAddressLocksNoOtherAddressOut) {
  http::HttpServerConfig config;
  config.address = "127.0.0.1:0";
  config.report = [](std::string_view) {};
  config.auth = http::new_operator_auth(std::string(LiveFixture::kToken), false);
  config.max_connections = 48;
  config.connection_head_grace = 60s;  // the whole burst stays within its grace
  attach_to_server(config, f_.state);
  auto started = http::start_http_server(std::move(config));
  ASSERT_TRUE(started) << started.error();
  const auto port = started->ports().front();
  for (const auto& row : all_rows()) {
    if (row.route->body == BodyKind::None) continue;
    SCOPED_TRACE(row.method + " " + row.path);
    reset_peak_memory();
    const auto before = status_kib("VmRSS:");
    const auto head = request_head(row);
    std::vector<RawClient> burst;
    for (int i = 0; i < 80; ++i) {
      burst.emplace_back(port, "127.0.0.1", "127.0.0.1");
      burst.back().send(std::string_view(head).substr(0, head.size() / 2));
    }
    for (const char* other : {"127.0.0.2", "127.0.0.3"}) EXPECT_TRUE(next_answers(port, other)) << other;
    const auto peak = status_kib("VmHWM:");
    if (kResidentSizeMeasures) {
      EXPECT_LE((peak - std::min(peak, before)) * 1024, kMostGrowth);
    }
    burst.clear();
  }
  started->stop();
}

}  // namespace
}  // namespace zx::api
