// The sermon recording routes through the real server on loopback, with Debian's ffmpeg.
#include "api/handlers_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "api/test_fixture.h"
#include "core/utc_time.h"
#include "http/testing/test_client.h"
#include "video/sermon_recorder.h"
#include "video/test_support.h"

namespace zx::api {
namespace {

namespace fs = std::filesystem;
using http::testing::RawReply;
using testing::LiveFixture;

// Each test gets its own fixture and server; `port` holds 0 until SetUp has started the server.
struct RecordRoutes : ::testing::Test {
  LiveFixture f;
  std::uint16_t port = 0;
  void SetUp() override { port = f.start(); }
  // A POST carries an empty body and other methods carry none: an empty string still counts as a
  // body, nullopt does not.
  RawReply ask(std::string_view method, std::string_view target) {
    return testing::ask(port, method, target, {},
                        method == "POST" ? std::optional<std::string_view>("") : std::nullopt);
  }
  static std::string read(const fs::path& path) { return zx::testing::TempDataDir::read(path); }
};

// The message goes in without JSON escaping, so it must hold no quote or backslash; the replies
// are compared byte for byte.
std::string error_body(std::string_view message) { return "{\"error\":\"" + std::string(message) + "\"}"; }

TEST_F(RecordRoutes, DownloadNamesAndErrors) {
  fs::create_directories(f.data / "predikan");
  // The upper-case ending checks that the content type is chosen without regard to case while the
  // download keeps the name as typed.
  std::ofstream(f.data / "predikan/predikan-2024-05-05.SRT") << "1\n00:00:00,000 --> 00:00:01,000\nPredikan";
  std::ofstream(f.data / "predikan/predikan-2024-05-05.mp3") << "ID3";
  // The rules see the decoded name: "%2F" arrives as "/", "%5C" as a backslash and "%20" as a
  // space. The fifth name would match the MP3 on disk but for its leading space; the last is well
  // formed but a day off, so it gets as far as the missing file.
  struct Case {
    std::string target;
    std::string error;
  } refused[] = {
      {"/api/record/file", "ange ?name="},
      {"/api/record/file?name=%20", "ange ?name="},
      {"/api/record/file?name=..%2Fpredikan-x.mp3", "ogiltigt filnamn"},
      {"/api/record/file?name=predikan-a%5Cb.mp3", "ogiltigt filnamn"},
      {"/api/record/file?name=%20predikan-2024-05-05.mp3", "ogiltigt filnamn"},
      {"/api/record/file?name=predikan-2024-05-06.mp3", "filen finns inte"},
  };
  for (const auto& c : refused) {
    const auto reply = ask("GET", c.target);
    EXPECT_EQ(reply.status, 400) << c.target;
    EXPECT_EQ(reply.body, error_body(c.error)) << c.target;
  }
  auto srt = ask("GET", "/api/record/file?name=predikan-2024-05-05.SRT");
  ASSERT_EQ(srt.status, 200);
  EXPECT_EQ(srt.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(srt.header("Content-Disposition"), "attachment; filename=\"predikan-2024-05-05.SRT\"");
  EXPECT_EQ(srt.body, "1\n00:00:00,000 --> 00:00:01,000\nPredikan");
  auto mp3 = ask("GET", "/api/record/file?name=predikan-2024-05-05.mp3");
  ASSERT_EQ(mp3.status, 200);
  EXPECT_EQ(mp3.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(mp3.body, "ID3");
}

TEST_F(RecordRoutes, StartStatusAndStopWithCaptions) {
  // Nothing has been started yet, so the stop must be refused.
  auto stop = ask("POST", "/api/record/stop");
  EXPECT_EQ(stop.status, 400);
  EXPECT_EQ(stop.body, error_body("ingen inspelning pågår"));

  // Recordings are named by the UTC date, the first without a number and the next with "-2"; the
  // file names expected below are built on this stem.
  const std::string stem = "predikan-" + format_utc_date();
  auto start = ask("POST", "/api/record/start");
  ASSERT_EQ(start.status, 200) << start.body;
  // One search covers three fields, so it also fixes their order and that nothing stands between
  // them.
  EXPECT_NE(start.body.find("\"recording\":true,\"can_record\":true,\"demo\":true"), std::string::npos) << start.body;
  // The refused second start must leave the first recording running, as the status after it shows.
  EXPECT_EQ(ask("POST", "/api/record/start").body, error_body("inspelning pågår redan"));
  auto status = ask("GET", "/api/record");
  EXPECT_EQ(status.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_NE(status.body.find("\"file\":\"" + stem + ".mp3\""), std::string::npos) << status.body;

  // The next recording takes the next free name once ffmpeg has made this one's file; it is kept
  // once it holds sound that plays (half a second).
  auto holds_sound = [&](const std::string& name) {
    // With an error code, a file that ffmpeg has not made yet does not throw but counts as "not
    // yet", and the wait goes on.
    std::error_code ec;
    const auto size = fs::file_size(f.data / "predikan" / name, ec);
    // The error is looked at first: on failure file_size gives the largest value of its type,
    // which would pass the size check.
    return !ec && size >= video::shortest_recording_bytes(128);
  };
  ASSERT_TRUE(video::testing::eventually([&] { return holds_sound(stem + ".mp3"); }));

  // An empty running order: one cue as long as the recording.
  stop = ask("POST", "/api/record/stop");
  ASSERT_EQ(stop.status, 200) << stop.body;
  EXPECT_NE(stop.body.find("\"recording\":false"), std::string::npos);
  // rfind from position 0 is a prefix test. The seconds of the end time are left open, since they
  // depend on how long the recording ran; the next check wants them whole.
  EXPECT_EQ(read(f.data / "predikan" / (stem + ".srt")).rfind("1\n00:00:00,000 --> 00:00:", 0), 0u);
  EXPECT_TRUE(read(f.data / "predikan" / (stem + ".srt")).ends_with(",000\nPredikan"));

  // With slides: the running order's captions, 8 s each.
  model::Slide slide;
  slide.title = "Predikan";
  slide.body = {"Nåd och frid"};
  // The server works on the same presenter, so the next stop makes its captions from these two
  // slides.
  f.set_running_order({slide, slide});
  ASSERT_EQ(ask("POST", "/api/record/start").status, 200);
  // The first recording's files still hold the plain name, so this one is "-2".
  ASSERT_TRUE(video::testing::eventually([&] { return holds_sound(stem + "-2.mp3"); }));
  ASSERT_EQ(ask("POST", "/api/record/stop").status, 200);
  const std::string captions = read(f.data / "predikan" / (stem + "-2.srt"));
  // The first cue runs its full 8 s even though the wait above needs only half a second of sound:
  // a slide's cue does not follow the length of the recording, as the lone cue did.
  EXPECT_NE(captions.find("00:00:00,000 --> 00:00:08,000"), std::string::npos) << captions;
  EXPECT_NE(captions.find("Nåd och frid"), std::string::npos) << captions;
}

}  // namespace
}  // namespace zx::api
