/*
 * Drives the program routes over HTTP against a server whose encoder runs a harmless script in
 * place of ffmpeg. Each test first calls start(), which installs the encoder in the shared state
 * and sets the port that the request helpers use. The tests cover the order in which a settings
 * request is applied, the refusals without a data folder, and which files in the recordings folder
 * can be downloaded.
 */
#include "api/handlers_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "api/test_fixture.h"
#include "video/program_encoder.h"
#include "video/test_support.h"

namespace zx::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ask;
using testing::LiveFixture;

struct ProgramRoutes : ::testing::Test {
  LiveFixture f;
  std::uint16_t port = 0;

  // The encoder of the shared state, its ffmpeg a stand-in that takes the pictures and ends
  // when its input does.
  void start(bool with_data = true) {
    video::ProgramEncoderOptions options;
    options.program = video::testing::write_script(f.dir.path() / "ffmpeg", "exec cat > /dev/null");
    options.kill_after = std::chrono::milliseconds(300);
    // Stays empty when with_data is false, which gives an encoder that has nowhere to record.
    std::optional<fs::path> folder;
    if (with_data) folder = f.data;
    // Put in place and attached to the presenter before the server starts, so the first request
    // already meets this encoder.
    f.state->context.program =
        std::make_shared<const video::ProgramEncoder>(folder, video::VideoEncoderProbe{true, "libx264"}, options);
    video::attach_encoder_presenter(*f.state->context.program, f.presenter);
    port = f.start();
  }
  // Checks the status and the JSON content type of refusals as well as successes, then hands back
  // the parsed body for closer checks.
  json post(std::string_view body, int status = 200) {
    const auto reply = ask(port, "POST", "/api/program", {}, body);
    EXPECT_EQ(reply.status, status) << body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    return json::parse(reply.body);
  }
  json status() { return json::parse(ask(port, "GET", "/api/program").body); }
};

TEST_F(ProgramRoutes, FlagsSceneAndActions) {
  start();
  auto s = status();
  EXPECT_EQ(s["recording"], false);
  EXPECT_EQ(s["scene"], "Logo");
  EXPECT_EQ(s["follow_scenes"], true);
  // An empty body and an empty action both count as no action: the whole status must come back
  // unchanged.
  EXPECT_EQ(post(""), s);
  EXPECT_EQ(post(R"({"action": ""})"), s);

  // The scene comes after the flag, so a known scene ends following.
  s = post(R"({"follow": true, "lower_third": true, "scene": "Predikan"})");
  EXPECT_EQ(s["follow_scenes"], false);
  EXPECT_EQ(s["lower_third"], true);
  EXPECT_EQ(s["scene"], "Predikan");

  // An unknown action is refused after the flags and the scene are applied.
  EXPECT_EQ(post(R"({"follow": true, "lower_third": false, "scene": "Okänd", "action": "spela"})", 400),
            json({{"error", "action ska vara start eller stop"}}));
  // The unknown scene neither replaced "Predikan" nor turned following off, so the follow flag
  // from the same refused request is still true.
  s = status();
  EXPECT_EQ(s["follow_scenes"], true);
  EXPECT_EQ(s["lower_third"], false);
  EXPECT_EQ(s["scene"], "Predikan");

  // Two refusals at different stages: the address is turned down when the encoder is asked to
  // start, the numeric action already when the body is read. Neither may leave a recording
  // running.
  EXPECT_EQ(post(R"({"action": "start", "rtmp": "http://a.example/x"})", 400),
            json({{"error", "RTMP-adressen ska börja med rtmp:// eller rtmps://"}}));
  EXPECT_EQ(post(R"({"action": 1})", 400)["error"],
            "«action»: 1 passar inte här – ange en text");
  EXPECT_EQ(status()["recording"], false);

  s = post(R"({"action": "start"})");
  EXPECT_EQ(s["recording"], true);
  EXPECT_EQ(s["streaming"], false);
  ASSERT_TRUE(s.contains("file"));
  EXPECT_TRUE(video::is_encoder_file_name(s["file"].get<std::string>()));
  s = post(R"({"action": "stop"})");
  EXPECT_EQ(s["recording"], false);
}

TEST_F(ProgramRoutes, StartWithoutADataFolderIsRefused) {
  start(false);
  EXPECT_EQ(post(R"({"action": "start"})", 400), json({{"error", "starta med --data så sändningen får en mapp"}}));
  // Stopping when nothing runs is no error; it answers 200 with the status.
  EXPECT_EQ(post(R"({"action": "stop"})")["recording"], false);
  // The name fits the pattern, so the refusal comes from the missing folder and not from the name
  // check.
  const auto reply = ask(port, "GET", "/api/program/file?name=gudstjanst-1.mp4");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"ingen datamapp"})");
}

TEST_F(ProgramRoutes, FinishedRecordingsAreStreamedUnderTheirOwnNameOnly) {
  start();
  const fs::path folder = f.data / "sandning";
  fs::create_directories(folder / "gudstjanst-2.mp4");  // a folder, not a recording
  // A fragmented MP4 by ffmpeg, made longer than one piece of a streamed body by a free box.
  auto box = [](std::string type, std::string payload) {
    // An MP4 box starts with a 32-bit big-endian size that counts its own 8 header bytes, then a
    // four-letter type. The 716800-byte payload below gives 716808, written as 00 0A F0 08.
    const std::size_t size = payload.size() + 8;
    return std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)} + type + payload;
  };
  std::string picture(700 * 1024, '\0');
  // The values repeat only every 251 bytes, so a piece lost, doubled or moved in streaming shifts
  // the pattern and shows in the final comparison, unless the shift is a multiple of 251.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7 % 251);
  const std::string made = video::testing::made_mp4(f.data / "made.mp4", true);
  ASSERT_FALSE(made.empty());
  // The type follows the 4-byte size, so stepping back 4 from "moof" cuts exactly where the first
  // fragment's box begins. With "moof" at 1000, head is bytes 0 to 995.
  const std::string head = made.substr(0, made.find("moof") - 4);
  const std::string bytes = made + box("free", picture);
  std::ofstream(folder / "gudstjanst-2026-12-14-1000.mp4", std::ios::binary) << bytes;
  // What a run that got no picture out before a crash leaves: its header only.
  std::ofstream(folder / "gudstjanst-4.mp4", std::ios::binary) << head;
  // Really exists one level above the recordings, so the "..%2F" query below would reach it if the
  // name were joined to the folder unchecked.
  std::ofstream(f.data / "gudstjanst-3.mp4") << "outside";
  std::ofstream(folder / "predikan.mp4") << "not a recording";

  // The rows go from blank names through names outside the pattern to well-formed names without a
  // playable file. A leading space is not trimmed away and the ending is case-sensitive. The row
  // with %22%0D%0A decodes to a quote and a line break, which would split the Content-Disposition
  // header if sent back. The folder named like a recording gets the same answer as a missing file.
  const struct {
    std::string query;
    std::string error;
  } refusals[] = {
      {"", "ange ?name="},
      {"?name=", "ange ?name="},
      {"?name=%20%09", "ange ?name="},
      {"?name=%20gudstjanst-2026-12-14-1000.mp4", "ogiltigt filnamn"},
      {"?name=gudstjanst-2026-12-14-1000.MP4", "ogiltigt filnamn"},
      {"?name=..%2Fgudstjanst-3.mp4", "ogiltigt filnamn"},
      {"?name=gudstjanst-1.mp4%22%0D%0AX:%20y", "ogiltigt filnamn"},
      {"?name=predikan.mp4", "ogiltigt filnamn"},
      {"?name=gudstjanst-1.mp4", "filen finns inte"},
      {"?name=gudstjanst-2.mp4", "filen finns inte"},
      {"?name=gudstjanst-4.mp4", "filen har ingen bild som kan spelas"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.query);
    const auto reply = ask(port, "GET", "/api/program/file" + r.query);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json::parse(reply.body), json({{"error", r.error}}));
    // A refusal must not carry a download name, or a browser would save the error as a file.
    EXPECT_FALSE(reply.header("Content-Disposition"));
  }

  const auto reply = ask(port, "GET", "/api/program/file?name=gudstjanst-2026-12-14-1000.mp4");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "video/mp4");
  EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=\"gudstjanst-2026-12-14-1000.mp4\"");
  // The length is that of the whole file, free box included, although the body goes out in pieces.
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(bytes.size()));
  // Compared inside EXPECT_TRUE, so a mismatch does not print some 700 KB of binary data.
  EXPECT_TRUE(reply.body == bytes);
}

}  // namespace
}  // namespace zx::api
