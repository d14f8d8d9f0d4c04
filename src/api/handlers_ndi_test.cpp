/*
 * Drives the NDI settings, the preview picture, the overlay page and the hardware route over HTTP
 * against a server that the fixture starts on a port of its own. A test calls start first, which
 * builds the NDI state, puts it in the server's context and opens the port; get, post and status
 * then go through that port. The fixture keeps a pointer to the same NDI state, so a test can also
 * read it directly and compare it with what the server replies.
 */
#include "api/handlers_ndi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/test_fixture.h"
#include "video/fake_ndi/fake_ndi.h"
#include "video/ndi_sender.h"
#include "video/ndi_state.h"

namespace zx::api {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;
using testing::ask;
using testing::LiveFixture;
using video::testing::FakeNdi;

// Reports success without storing the pair, so start_ndi can go on while nothing is set.
bool set_nothing(const std::string&, const std::string&) { return true; }

struct NdiRoutes : ::testing::Test {
  LiveFixture f;
  // Stays 0 until start has run, so no request can be made before it.
  std::uint16_t port = 0;
  std::shared_ptr<video::NdiState> ndi;

  // The NDI part made as at start-up, with the given mode and runtime (none: no runtime found).
  void start(std::optional<std::string> mode, std::optional<std::string> library = std::nullopt) {
    // Without a library the path names a file that does not exist, which is how a test gets the
    // demo instead of a loaded runtime.
    Environment env{{"ZINTRA_NDI_LIB", library.value_or("/nonexistent/libndi.so.6")}};
    ndi = video::start_ndi(std::move(mode), env, set_nothing);
    ndi->environment = env;
    // The context gets the NDI state before the server starts, so the first request already finds
    // it.
    f.state->context = with_ndi(f.state->context, ndi);
    port = f.start();
  }
  testing::RawReply get(std::string_view target) { return ask(port, "GET", target); }
  testing::RawReply post(std::string_view target, std::string_view body) {
    return ask(port, "POST", target, {}, body);
  }
  json status() {
    const auto reply = get("/api/ndi");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    return json::parse(reply.body);
  }
};

// An empty body names no setting, so each optional step of the handler is skipped and only the
// runtime search acts. It turns off into demo, and sending stays false.
TEST_F(NdiRoutes, EmptyPostLoadsTheRuntimeOrTheDemo) {
  start(std::nullopt);
  EXPECT_EQ(status()["mode"], "off");
  const auto reply = post("/api/ndi", "");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto body = json::parse(reply.body);
  EXPECT_EQ(body["mode"], "demo");
  EXPECT_EQ(body["sources"].size(), 3u);
  EXPECT_EQ(body["send"], false);
}

TEST_F(NdiRoutes, StepsApplyInOrderAndARefusalKeepsTheEarlierOnes) {
  start("demo");
  const struct {
    std::string body;
    std::string error;
  } refusals[] = {
      {R"({"send": false, "hdr": "hdr 10"})", "okänd HDR-profil (sdr, hlg eller pq)"},
      {R"({"send": true, "send_audio": false, "receive": "obs program"})", "hittade inte NDI-källan «obs program»"},
      {R"({"receive": "Kör", "program": true, "wan_quality": "snabb"})", "wan_quality ska vara lan eller wan"},
      {R"({"hdr": "pq", "groups": "a,b"})", "NDI-grupp tillåter bara bokstäver, siffror och bindestreck"},
      {R"({"extra_ips": "10.0.0.5", "layout": "halv"})", "layout ska vara full eller lower_third"},
      {R"({"send": "ja"})", "«send»: texten «ja» passar inte här – ange ja eller nej (true eller false)"},
      {R"({"receive": "  "})", "skriv namnet på NDI-källan som ska tas emot (eller tryck Koppla från)"},
      {R"({"receive": ""})", "skriv namnet på NDI-källan som ska tas emot (eller tryck Koppla från)"},
  };
  // The bodies run against one state, so what each leaves behind adds up. The sixth is refused
  // while the body is read, before a step runs, and the last two before the received source is
  // touched.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.body);
    const auto reply = post("/api/ndi", r.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json::parse(reply.body), json({{"error", r.error}}));
  }
  // Send and send_audio come from the second body, the source and program from the third, hdr from
  // the fourth and extra_ips from the fifth. The refused groups and layout keep their earlier
  // values.
  const auto s = status();
  EXPECT_EQ(s["send"], true);
  EXPECT_EQ(s["send_audio"], false);
  EXPECT_EQ(s["receive_name"], "Kör");
  EXPECT_EQ(s["program"], true);
  EXPECT_EQ(s["hdr"], "pq");
  EXPECT_EQ(s["extra_ips"], "10.0.0.5");
  // No body names wan; it is expected to be on once extra_ips have been set.
  EXPECT_EQ(s["wan"], true);
  EXPECT_EQ(s["groups"], "");
  EXPECT_EQ(s["layout"], "full");
}

TEST_F(NdiRoutes, NameProgramAndDisconnect) {
  start("on");  // the demo, not sending
  auto body = json::parse(post("/api/ndi", R"({"send_name": "  Kyrkan "})").body);
  EXPECT_EQ(body["send_name"], "Kyrkan");
  EXPECT_EQ(body["send"], false);
  body = json::parse(post("/api/ndi", R"({"program": true})").body);
  EXPECT_EQ(body["program"], false);  // nothing received
  // Receive is applied before program, so one body can do both; the same program flag just above
  // had no source and stayed false.
  body = json::parse(post("/api/ndi", R"({"receive": "Kör", "program": true, "layout": "LT"})").body);
  EXPECT_EQ(body["program"], true);
  EXPECT_EQ(body["layout"], "lower_third");
  EXPECT_EQ(body["send_name"], "Kyrkan");
  // Disconnect is looked at first, so the source named beside it is ignored, and program falls
  // with the connection.
  body = json::parse(post("/api/ndi", R"({"disconnect": true, "receive": "Kör"})").body);
  EXPECT_EQ(body["receive"], false);
  EXPECT_FALSE(body.contains("receive_name"));
  EXPECT_EQ(body["program"], false);
}

TEST_F(NdiRoutes, OnlyGroupsReconfiguresTheRuntimeOnce) {
  FakeNdi fake;
  start("send", fake.path);
  // Drops the calls made by start but not the handle numbering: #1 to #3 are the handles from
  // start, and the new ones go on from #4.
  fake.reset_log();
  const auto reply = post("/api/ndi", R"({"groups": " kyrka "})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // One destroy and one create for each of finder, receiver and sender shows a single
  // reconfiguration, with the group name trimmed.
  EXPECT_EQ(fake.calls(),
            "find_destroy #1\n"
            "find_create #4 local=1 groups=kyrka extra_ips=-\n"
            "recv_destroy #2\n"
            "recv_create #5 color=0 bandwidth=100 fields=0 name=zintrax source=-/-\n"
            "send_destroy #3\n"
            "send_create #6 name=Voved (zintrax) groups=kyrka clock_video=1 clock_audio=0\n");
  const auto body = json::parse(reply.body);
  EXPECT_EQ(body["mode"], "runtime");
  EXPECT_EQ(body["runtime_path"], fake.path);
  EXPECT_EQ(body["wan"], false);
}

TEST_F(NdiRoutes, PreviewPicksTheSentPictureOnlyForKindSend) {
  start("demo");
  ASSERT_EQ(post("/api/ndi", R"({"receive": "OBS Program"})").status, 200);
  // Has to run before the pictures are read, since both are dereferenced below without a check.
  video::ndi_sender_loop(*ndi, {});
  std::vector<std::uint8_t> sent;
  std::vector<std::uint8_t> received;
  {
    // Held only while the pictures are copied into bitmaps; the scope ends before the requests, as
    // handlers lock this mutex too.
    std::lock_guard lock(ndi->mutex);
    sent = video::encode_preview_bmp(*ndi->last_sent);
    received = video::encode_preview_bmp(*ndi->last_received);
  }
  // Equal pictures would let the cases below pass whichever one the route picked.
  ASSERT_NE(sent, received);
  const struct {
    std::string target;
    const std::vector<std::uint8_t>& picture;
  } cases[] = {
      {"/api/ndi/preview.bmp?kind=send", sent},
      {"/api/ndi/preview.bmp?kind=SEND", received},
      {"/api/ndi/preview.bmp", received},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = get(c.target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "image/bmp");
    EXPECT_EQ(reply.body, std::string(c.picture.begin(), c.picture.end()));
  }
}

TEST_F(NdiRoutes, OverlayShowsTheReceivedPictureOnlyAsTheProgram) {
  start("demo");
  EXPECT_THAT(get("/overlay").body, ::testing::Not(HasSubstr("ndi-in")));
  ASSERT_EQ(post("/api/ndi", R"({"receive": "Kör", "program": true})").status, 200);
  const auto page = get("/overlay");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<img id=\"ndi-in\""));
  EXPECT_THAT(page.body, HasSubstr(".stage{z-index:1;"));
  // Disconnect alone is enough to take the picture off the page, without program being sent as
  // false.
  ASSERT_EQ(post("/api/ndi", R"({"disconnect": true})").status, 200);
  EXPECT_THAT(get("/overlay").body, ::testing::Not(HasSubstr("ndi-in")));
}

// The mode is trimmed and its case ignored, so " NEJ " leaves NDI off. Here " on " also starts the
// sender, whereas an empty post to the NDI route loads the demo without sending.
TEST_F(NdiRoutes, HardwareWithAnNdiModeLoadsAndSends) {
  start(std::nullopt);
  auto reply = post("/api/hardware", R"({"ndi": " NEJ "})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(status()["mode"], "off");
  reply = post("/api/hardware", R"({"ndi": " on "})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto s = status();
  EXPECT_EQ(s["mode"], "demo");
  EXPECT_EQ(s["send"], true);
  EXPECT_EQ(s["send_name"], "Voved (zintrax)");
}

}  // namespace
}  // namespace zx::api
