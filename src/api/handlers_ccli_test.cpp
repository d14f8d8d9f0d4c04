#include "api/handlers_ccli.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/test_fixture.h"
#include "core/testing/http_client_peer.h"
#include "core/testing/temp_data_dir.h"
#include "http/testing/test_client.h"

namespace zx::api {
namespace {

using nlohmann::json;
using songs::CcliSettings;

std::shared_ptr<songs::CcliStore> open_store(const std::filesystem::path& dir) {
  auto store = songs::open_ccli_store(dir, [] { return std::int64_t{1'765'000'000}; });
  EXPECT_TRUE(store);
  return std::make_shared<songs::CcliStore>(std::move(*store));
}

std::string error_of(const http::ApiResponse& reply) { return json::parse(reply.body)["error"].get<std::string>(); }

TEST(CcliEndpoints, WithoutAStoreTheStatusIsEmptyAndEveryChangeIsRefused) {
  const std::shared_ptr<songs::CcliStore> none;
  const auto status = handle_ccli_get(none);
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, R"({"configured":false,"license":null,"church":null,"report_url":null,"songs":0,)"
                         R"("missing_ccli":0,"events":[]})");
  const struct {
    http::ApiResponse reply;
    std::string_view text;
  } refused[] = {
      {handle_ccli_report_csv(none), "starta med --data så loggas CCLI-användning"},
      {handle_ccli_settings(none, ""), "starta med --data så kan CCLI-licensen sparas"},
      {handle_ccli_submit(none), "starta med --data så kan CCLI-rapporten skickas"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(r.reply.status, 400);
    EXPECT_EQ(error_of(r.reply), r.text);
  }
}

TEST(CcliEndpoints, SettingsAreCheckedInOrderAndReplaceTheStoredOnesWhole) {
  zx::testing::TempDataDir dir;
  auto store = open_store(dir.path());
  EXPECT_EQ(error_of(handle_ccli_settings(store, "")), "tom inställning");
  const auto unreadable = handle_ccli_settings(store, R"({"license":5})");
  EXPECT_EQ(unreadable.status, 400);
  EXPECT_FALSE(error_of(unreadable).empty());
  // What is shown and reported keeps to the one rule of stored texts; nothing is saved.
  EXPECT_EQ(
      error_of(handle_ccli_settings(store, R"({"license":"12345","church":"Dom\u202Ekyrkan"})")),
      "kyrkans namn får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen");
  EXPECT_EQ(
      error_of(handle_ccli_settings(store, R"({"license":"123\u000045"})")),
      "licensnumret får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen");
  EXPECT_EQ(error_of(handle_ccli_settings(store, R"({"church":")" + std::string(201, 'k') + R"("})")),
            "kyrkans namn får vara högst 200 tecken");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ccli.json"));

  const auto saved = handle_ccli_settings(store, R"({"license":" 12345 ","church":"Domkyrkan","report_url":"http://x.se/r"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json::parse(saved.body)["license"], "12345");
  EXPECT_EQ(songs::load_ccli_settings_file(dir.path() / "ccli.json")->church, "Domkyrkan");

  // What the post leaves out is kept (a form that did not show it must not clear it); a value
  // sent blank is removed.
  const auto blanked = json::parse(handle_ccli_settings(store, R"({"license":"   ","church":"Domkyrkan"})").body);
  EXPECT_TRUE(blanked["license"].is_null());
  EXPECT_EQ(blanked["report_url"], "http://x.se/r");
  EXPECT_EQ(error_of(handle_ccli_submit(store)), "ange CCLI-licensnummer först");
  handle_ccli_settings(store, R"({"license":"12345","report_url":""})");
  EXPECT_EQ(error_of(handle_ccli_submit(store)),
            "ingen rapport-URL — sätt ZINTRA_CCLI_REPORT_URL eller spara en URL i CCLI-panelen");
}

TEST(CcliEndpoints, TheReportAddressIsShownWithoutItsCredentials) {
  const struct {
    std::string_view stored;
    std::string_view shown;
  } cases[] = {
      {"https://u:SECRET@ccli.example/report?x=1", "https://********@ccli.example/report?x=1"},
      {"https://token@ccli.example", "https://********@ccli.example"},
      {"http://ccli.example/a@b", "http://ccli.example/a@b"},  // an "@" in the path is no user information
      {"https://ccli.example:8443/r", "https://ccli.example:8443/r"},
  };
  for (const auto& c : cases) {
    zx::testing::TempDataDir dir;
    auto store = open_store(dir.path());
    ASSERT_EQ(handle_ccli_settings(store, json{{"license", "1"}, {"report_url", c.stored}}.dump()).status, 200);
    const auto shown = json::parse(handle_ccli_get(store).body)["report_url"];
    EXPECT_EQ(shown, c.shown);
    // The settings form posts back what it was shown: the stored address stays whole.
    const auto echoed = handle_ccli_settings(store, json{{"license", "2"}, {"report_url", shown}}.dump());
    ASSERT_EQ(echoed.status, 200);
    EXPECT_EQ(json::parse(echoed.body)["report_url"], c.shown);
    EXPECT_EQ(songs::snapshot_ccli_settings(*store).report_url, std::string(c.stored));
  }
  // A new address with credentials replaces the stored one.
  zx::testing::TempDataDir dir;
  auto store = open_store(dir.path());
  handle_ccli_settings(store, R"({"report_url":"https://a:1@x.example/r"})");
  handle_ccli_settings(store, R"({"report_url":"https://b:2@x.example/r"})");
  EXPECT_EQ(songs::snapshot_ccli_settings(*store).report_url, "https://b:2@x.example/r");
}

TEST(CcliEndpoints, ASaveThatFailsAnswers500AndKeepsTheSettings) {
  zx::testing::TempDataDir dir;
  auto store = open_store(dir.path() / "ccli");
  handle_ccli_settings(store, R"({"license":"777"})");
  std::filesystem::remove(dir.path() / "ccli" / "ccli.json");
  std::filesystem::create_directory(dir.path() / "ccli" / "ccli.json");  // the rename cannot replace a folder
  const auto reply = handle_ccli_settings(store, R"({"license":"888"})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(songs::snapshot_ccli_settings(*store).license, "777");
}

TEST(CcliEndpoints, TheReportDownloadIsNamedAfterTheLicence) {
  zx::testing::TempDataDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(songs::record_song_use(*store, songs::SongUse{"Högmässa", "Härlig är jorden", "Ingemann", "PD", "123"}));
  auto reply = handle_ccli_report_csv(store);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "text/csv; charset=utf-8");
  EXPECT_EQ(reply.content_disposition, "attachment; filename=\"ccli-rapport-okand.csv\"");
  EXPECT_TRUE(reply.body.starts_with("Date,Service,Song Title,Authors,Copyright,CCLI Song No,Times Used\n"));
  EXPECT_NE(reply.body.find("Härlig är jorden"), std::string::npos);
  // The settings route refuses such a licence; one stored by other means still makes a safe name.
  EXPECT_EQ(handle_ccli_settings(store, R"({"license":"98 76\"\r\nX: y"})").status, 400);
  ASSERT_TRUE(songs::save_ccli_settings(*store, CcliSettings{"98 76\"\r\nX: y", std::nullopt, std::nullopt}));
  reply = handle_ccli_report_csv(store);
  EXPECT_EQ(reply.content_disposition, "attachment; filename=\"ccli-rapport-9876Xy.csv\"") << *reply.content_disposition;
}

TEST(CcliEndpoints, SubmissionRepliesPerReportServerAnswer) {
  zx::testing::TempDataDir dir;
  auto store = open_store(dir.path());
  const struct {
    std::optional<std::string> reply;
    int status;
    std::string_view text_start;
  } cases[] = {
      {zx::testing::http_reply(204, "No Content", ""), 200, "skickade CCLI-rapport till http://127.0.0.1:"},
      {zx::testing::http_reply(302, "Found", "", "Location: http://127.0.0.1:1/\r\n"), 400, "rapport-servern svarade 302"},
      {zx::testing::http_reply(500, "Internal Server Error", "fel"), 400, "rapport-servern svarade 500"},
      {std::nullopt, 400, "nätverk: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    zx::testing::LoopbackHttpPeer peer(c.reply);
    ASSERT_TRUE(songs::save_ccli_settings(*store, CcliSettings{"4711", std::nullopt, peer.url("/rapport")}));
    const auto reply = handle_ccli_submit(store, std::chrono::milliseconds(500));
    EXPECT_EQ(reply.status, c.status);
    const auto body = json::parse(reply.body);
    if (c.status == 200) {
      EXPECT_EQ(reply.body, R"({"message":")" + body["message"].get<std::string>() + R"(","ok":true})");
      EXPECT_TRUE(body["message"].get<std::string>().starts_with(c.text_start)) << reply.body;
      ASSERT_EQ(peer.requests().size(), 1u);
      EXPECT_EQ(peer.requests()[0].header("X-CCLI-License"), "4711");
    } else {
      EXPECT_TRUE(body["error"].get<std::string>().starts_with(c.text_start)) << reply.body;
    }
  }
  // A placeholder address is refused before anything is sent.
  ASSERT_TRUE(songs::save_ccli_settings(*store, CcliSettings{"4711", std::nullopt, "https://ccli.example.com/r"}));
  EXPECT_EQ(error_of(handle_ccli_submit(store)), "rapport-URL:n är en placeholder");
}

// The report server holds the submission; meanwhile the running order moves and the projector
// page (which logs the live song through the same store) is served.
TEST(CcliEndpoints, AWaitingSubmissionStallsNothingElse) {
  testing::LiveFixture f({}, std::string("4711"));
  f.set_running_order({testing::song_slide("Härlig är jorden", {"v1"}, std::nullopt, "PD", "123"),
                       testing::song_slide("Blott en dag", {"v1"})});
  std::promise<void> arrived;
  std::promise<void> release;
  auto released = release.get_future().share();
  zx::testing::LoopbackHttpPeer peer([&](const zx::testing::RecordedRequest&) -> std::optional<std::string> {
    arrived.set_value();
    released.wait();
    return zx::testing::http_reply(204, "No Content", "");
  });
  {
    auto store = f.context.ccli.copy();
    ASSERT_TRUE(songs::save_ccli_settings(*store, CcliSettings{"4711", std::nullopt, peer.url("/rapport")}));
  }
  const auto port = f.start();
  const std::string token = std::string(testing::LiveFixture::kToken);
  auto submit = std::async(std::launch::async, [&] {
    http::testing::RawClient client(port);
    client.send(http::testing::raw_request("POST", "/api/ccli/submit", {}, ""));
    return client.read_reply();
  });
  arrived.get_future().wait();
  for (std::string_view target : {"/api/next", "/api/prev"}) {
    http::testing::RawClient client(port);
    client.send(http::testing::raw_request("POST", target, {}, ""));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << target;
  }
  {
    http::testing::RawClient client(port);
    client.send(http::testing::raw_request("GET", "/projector"));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  release.set_value();
  const auto reply = submit.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  // Both songs were live once each while the report waited.
  EXPECT_EQ(f.usage().size(), 2u);
}

}  // namespace
}  // namespace zx::api

namespace zx::api {
namespace {

// A form that leaves a key out never clears what another operator stored; a key sent empty
// clears it. Licence numbers are digits, report addresses web addresses: anything else is
// refused and nothing is stored.
TEST(CcliEndpoints, AKeyLeftOutKeepsItsValueAndBadValuesAreRefused) {
  zx::testing::TempDataDir dir;
  auto store = open_store(dir.path());
  ASSERT_EQ(handle_ccli_settings(store, R"({"church":"Kyrka A","license":"111","report_url":"https://r.example/a"})").status, 200);
  auto kept = json::parse(handle_ccli_settings(store, R"({"license":"222"})").body);
  EXPECT_EQ(kept["church"], "Kyrka A");
  EXPECT_EQ(kept["license"], "222");
  EXPECT_EQ(kept["report_url"], "https://r.example/a");
  kept = json::parse(handle_ccli_settings(store, R"({"church":""})").body);
  EXPECT_TRUE(kept["church"].is_null());
  EXPECT_EQ(kept["license"], "222");

  const struct {
    std::string body;
    std::string_view text;
  } refused[] = {
      {R"({"license":"-5"})", "licensnumret ska bara vara siffror (som 1234567) – rätta det och spara igen"},
      {R"({"license":"1e9"})", "licensnumret ska bara vara siffror (som 1234567) – rätta det och spara igen"},
      {R"({"license":"12 34"})", "licensnumret ska bara vara siffror (som 1234567) – rätta det och spara igen"},
      {R"j({"report_url":"javascript:alert(1)"})j", "rapport-URL:en ska börja med https:// (eller http://) – rätta den och spara igen"},
      {R"({"report_url":"ftp://r.example/"})", "rapport-URL:en ska börja med https:// (eller http://) – rätta den och spara igen"},
      {R"({"report_url":"file:///etc/passwd"})", "rapport-URL:en ska börja med https:// (eller http://) – rätta den och spara igen"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.body);
    const auto reply = handle_ccli_settings(store, r.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(error_of(reply), r.text);
  }
  const auto stored = songs::load_ccli_settings_file(dir.path() / "ccli.json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->license, "222");
  EXPECT_EQ(stored->report_url, "https://r.example/a");
  EXPECT_EQ(json::parse(handle_ccli_settings(store, R"({"report_url":" HTTPS://r.example/b "})").body)["report_url"],
            "HTTPS://r.example/b");
}

}  // namespace
}  // namespace zx::api
