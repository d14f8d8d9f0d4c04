/*
 * Runs submit_ccli_report against a peer on the loopback interface that gives a prepared reply and
 * keeps the requests it has seen. The tests compare the method, headers and body that arrive, and
 * check that unusable settings stop the call before anything is sent. They also cover replies
 * outside the success range and a server that stays silent. The last test calls
 * ccli_submission_json alone and needs neither a store nor a network.
 */
#include "songs/ccli_submit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/testing/http_client_peer.h"
#include "core/testing/temp_data_dir.h"
#include "songs/ccli_types.h"

namespace zx::songs {
namespace {

using zx::testing::http_reply;
using zx::testing::LoopbackHttpPeer;

constexpr std::int64_t kSubmitMonday = 1702857600;  // 2023-12-18 00:00:00 UTC

class CcliSubmit : public ::testing::Test {
 protected:
  // A store with these settings and an empty log.
  CcliStore store_with(CcliSettings settings) {
    // The fixed clock gives logged uses a known date, so whole bodies can be compared. Repeated
    // calls in one test open the same folder, and the save replaces all three settings, so no
    // value from an earlier case remains.
    auto opened = open_ccli_store(dir_.path(), [] { return kSubmitMonday; });
    EXPECT_TRUE(opened);
    EXPECT_TRUE(save_ccli_settings(*opened, std::move(settings)));
    return std::move(*opened);
  }

  zx::testing::TempDataDir dir_;
};

TEST_F(CcliSubmit, SendsTheReportAsJsonWithTheLicenceHeader) {
  LoopbackHttpPeer peer(http_reply(200, "OK", "tack"));
  CcliStore store = store_with({"12345", "Kyrkan \"Ljuset\"", peer.url("/rapport")});
  ASSERT_TRUE(record_song_use(store, {"Söndag", "Härlig är jorden", "B. S. Ingemann", "PD", "123"}));
  ASSERT_TRUE(record_song_use(store, {"Söndag", "Egen sång, ny", "", std::nullopt, std::nullopt}));

  auto sent = submit_ccli_report(store);
  ASSERT_TRUE(sent) << display_text(sent.error());
  EXPECT_EQ(*sent, "skickade CCLI-rapport till " + peer.url("/rapport"));

  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/rapport");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(seen[0].header("X-CCLI-License"), "12345");
  EXPECT_EQ(seen[0].body,
            R"({"church":"Kyrkan \"Ljuset\"","csv":"Date,Service,Song Title,Authors,Copyright,CCLI Song No,Times Used\n)"
            R"(2023-12-18,Söndag,Härlig är jorden,B. S. Ingemann,PD,123,1\n2023-12-18,Söndag,\"Egen sång, ny\",,,,1\n",)"
            R"("license":"12345","songs":[)"
            R"({"authors":"B. S. Ingemann","ccli":"123","copyright":"PD","date":"2023-12-18","service":"Söndag",)"
            R"("times":1,"title":"Härlig är jorden","unix":1702857600},)"
            R"({"authors":"","date":"2023-12-18","service":"Söndag","times":1,"title":"Egen sång, ny",)"
            R"("unix":1702857600}]})");

  // Nothing is marked as sent: the same log goes again.
  ASSERT_TRUE(submit_ccli_report(store));
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(peer.requests()[1].body, seen[0].body);
}

TEST_F(CcliSubmit, EmptyLogSendsTheHeaderLineAndNoSongs) {
  LoopbackHttpPeer peer(http_reply(204, "No Content", ""));
  // No church must arrive as null, an empty log is no error, and a 204 reply counts as success
  // just as 200 does.
  CcliStore store = store_with({"777", std::nullopt, peer.url()});
  auto sent = submit_ccli_report(store);
  ASSERT_TRUE(sent) << display_text(sent.error());
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].body,
            R"({"church":null,"csv":"Date,Service,Song Title,Authors,Copyright,CCLI Song No,Times Used\n",)"
            R"("license":"777","songs":[]})");
}

TEST_F(CcliSubmit, MissingSettingsAndPlaceholderAddressSendNothing) {
  LoopbackHttpPeer peer(http_reply(200, "OK", ""));
  // Each case spoils one setting and keeps the others usable, so the expected message can come
  // only from the check for that setting. The blank licence gives the same message as a missing
  // one because store_with saves it, and saving trims it to absent.
  const struct {
    const char* name;
    CcliSettings settings;
    const char* error;
  } cases[] = {
      {"no licence", {std::nullopt, "K", peer.url()}, "ange CCLI-licensnummer först"},
      {"blank licence", {"  ", "K", peer.url()}, "ange CCLI-licensnummer först"},
      {"no address", {"1", "K", std::nullopt},
       "ingen rapport-URL — sätt ZINTRA_CCLI_REPORT_URL eller spara en URL i CCLI-panelen"},
      {"placeholder host", {"1", "K", "https://ccli.example.com/rapport"}, "rapport-URL:n är en placeholder"},
      {"placeholder in the path", {"1", "K", peer.url("/example.invalid")}, "rapport-URL:n är en placeholder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CcliStore store = store_with(c.settings);
    auto sent = submit_ccli_report(store);
    ASSERT_FALSE(sent);
    EXPECT_EQ(display_text(sent.error()), c.error);
  }
  // Several cases use the address of this running peer, among them the placeholder in the path, so
  // a request sent in spite of the check would be seen here.
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(CcliSubmit, RepliesOutsideTwoHundredsAndNetworkFailures) {
  const struct {
    const char* name;
    // Without a value the peer takes the request but sends no reply, which leads to the timeout.
    std::optional<std::string> reply;
    std::string error_start;
  } cases[] = {
      {"redirect not followed", http_reply(302, "Found", "", "Location: /annan\r\n"), "rapport-servern svarade 302"},
      {"client error", http_reply(403, "Forbidden", "nej"), "rapport-servern svarade 403"},
      {"server error", http_reply(500, "Internal Server Error", ""), "rapport-servern svarade 500"},
      {"silent server", std::nullopt, "nätverk: servern svarade inte i tid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpPeer peer(c.reply);
    CcliStore store = store_with({"1", std::nullopt, peer.url()});
    // The silent server is waited for until the timeout, so 300 ms replaces the default of 15
    // seconds.
    auto sent = submit_ccli_report(store, std::chrono::milliseconds(300));
    ASSERT_FALSE(sent);
    EXPECT_THAT(display_text(sent.error()), ::testing::StartsWith(c.error_start));
    // One request per case shows that the redirect is not followed and that a failed submission is
    // not tried again.
    EXPECT_EQ(peer.requests().size(), 1u);
  }
}

// The submission body's bytes, over each member present, absent and empty.
TEST(CcliSubmissionBody, KeepsItsBytesForEveryShape) {
  const UsageEvent full{1702857600, "2023-12-18", "Kväll \"1\"", "Ny sång", "A & B", "© 2020", "42", 3};
  const UsageEvent only_copyright{0, "", "", "", "", "", std::nullopt, 1};
  const UsageEvent only_number{5, "1970-01-01", "S", "T", "", std::nullopt, "", 0};
  const struct {
    CcliSettings settings;
    std::string csv;
    std::vector<UsageEvent> events;
    std::string written;
  } cases[] = {
      {{std::nullopt, std::nullopt, std::nullopt}, "", {}, R"({"church":null,"csv":"","license":"","songs":[]})"},
      {{"1", "", "http://x/"},
       "a\nb",
       {full},
       R"({"church":"","csv":"a\nb","license":"1","songs":[{"authors":"A & B","ccli":"42","copyright":"© 2020",)"
       R"("date":"2023-12-18","service":"Kväll \"1\"","times":3,"title":"Ny sång","unix":1702857600}]})"},
      {{"2", "K", std::nullopt},
       "x",
       {only_copyright, only_number},
       R"({"church":"K","csv":"x","license":"2","songs":[{"authors":"","copyright":"","date":"","service":"",)"
       R"("times":1,"title":"","unix":0},{"authors":"","ccli":"","date":"1970-01-01","service":"S","times":0,)"
       R"("title":"T","unix":5}]})"},
  };
  // Whole strings are compared, so key order, spacing and escapes all count. The report address of
  // the second case must not show up in its body.
  for (const auto& c : cases) EXPECT_EQ(ccli_submission_json(c.settings, c.csv, c.events), c.written);
}

}  // namespace
}  // namespace zx::songs
