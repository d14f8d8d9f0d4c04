// The routes that load files into the running order and take it home, through the real server.
#include "api/routes.h"

#include <gtest/gtest.h>

#include "api/dispatcher.h"
#include "api/test_fixture.h"
#include "http/testing/test_client.h"
#include "presenter/test_media.h"

namespace zx::api {
namespace {

using http::testing::raw_request;
using http::testing::RawClient;
using http::testing::RawReply;
using testing::LiveFixture;

// Sends one request over a connection of its own. When no reply comes, the test is marked failed
// but an empty RawReply is returned, so the caller's status check fails too instead of an empty
// optional being dereferenced.
RawReply ask(std::uint16_t port, std::string_view method, std::string_view target,
             std::optional<std::string_view> body = std::nullopt,
             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  RawClient client(port);
  client.send(raw_request(method, target, headers, body));
  auto reply = client.read_reply();
  EXPECT_TRUE(reply) << method << " " << target;
  return reply ? *reply : RawReply{};
}

// Starts every test with a single text slide, set before the server runs. Slide counts and the `n`
// values in the tests build on it: the first file loaded becomes slide 2.
struct FileRoutes : ::testing::Test {
  LiveFixture f;
  std::uint16_t port = 0;
  void SetUp() override {
    f.set_running_order({testing::text_slide("Välkommen", {"Guds frid"})});
    port = f.start();
  }
  // The presenter is locked only for this one expression, so the lock is gone again before the
  // test sends its next request.
  std::size_t slides() { return f.presenter.lock()->slides.size(); }
};

TEST_F(FileRoutes, ADroppedFileGoesLiveAndThePackageComesBackWhole) {
  // The blank line splits the text into two slides, which with the fixture's one makes 3. The file
  // name travels percent-encoded in its header: "psalm%2023.txt" stands for "psalm 23.txt".
  auto reply = ask(port, "POST", "/api/import", std::string_view("Herren är min herde\n\nmig skall intet fattas"),
                   {{"X-Filename", "psalm%2023.txt"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(slides(), 3u);
  const auto png = zx::testing::TempDataDir::read(presenter::testing::test_media().png);
  reply = ask(port, "POST", "/api/import", std::string_view(png), {{"X-Filename", "bild.png"}});
  ASSERT_EQ(reply.status, 200) << reply.body;

  const auto package = ask(port, "GET", "/api/package");
  ASSERT_EQ(package.status, 200) << package.body;
  EXPECT_EQ(package.header("Content-Type"), "application/zip");
  EXPECT_NE(package.header("Content-Disposition")->find("attachment; filename=\""), std::string::npos);
  // A ZIP archive starts with the two letters "PK", so this looks at the bytes themselves and not
  // just at the announced content type.
  EXPECT_EQ(package.body.substr(0, 2), "PK");

  // Emptied first, so that the 4 slides counted after the upload (the fixture's one, two of text,
  // one picture) can only have come out of the package.
  f.set_running_order({});
  reply = ask(port, "POST", "/api/package", std::string_view(package.body));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(slides(), 4u);
  EXPECT_EQ(f.presenter.lock()->media.size(), 1u);  // the picture came back with its bytes

  // A body that is no package is refused without touching the running order, which still holds its
  // 4 slides.
  reply = ask(port, "POST", "/api/package", std::string_view("inte ett paket"));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(slides(), 4u);
}

// The first case lacks the file, `n` and `from` all at once and is answered for the empty file,
// which puts that check first. After it comes `n`, where a value that is no number counts as
// missing, and then `from`, where an empty value does. For the library route an `id` of two
// encoded spaces is the same as none.
TEST_F(FileRoutes, TheSlidePictureChecksComeInOrder) {
  const struct {
    std::string target;
    std::string_view body;
    std::string_view error;
  } cases[] = {
      {"/api/slide/image", "", R"({"error":"tom fil"})"},
      {"/api/slide/image?from=/media/m1", "png", R"({"error":"ange slide med ?n="})"},
      {"/api/slide/image?n=x&from=/media/m1", "png", R"({"error":"ange slide med ?n="})"},
      {"/api/slide/image?n=1", "png", R"({"error":"ange bilden du utgick från med ?from="})"},
      {"/api/slide/image?n=1&from=", "png", R"({"error":"ange bilden du utgick från med ?from="})"},
      {"/api/library/media?id=%20%20", "", R"({"error":"ange ?id= för filen i biblioteket"})"},
      {"/api/library/media", "", R"({"error":"ange ?id= för filen i biblioteket"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // An empty `body` in the table means that the request is made without one, not with an empty
    // string.
    const auto reply = ask(port, "POST", c.target, c.body.empty() ? std::nullopt : std::optional(c.body));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, c.error);
  }
}

TEST_F(FileRoutes, FilmControlsAnswerTheOperationsText) {
  // Only the fixture's text slide is live here, so the play command, the clip and the subtitle
  // removal all have no film to work on and are refused.
  auto reply = ask(port, "GET", "/api/media/control?action=play");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"ingen film eller ljudfil visas just nu"})");
  reply = ask(port, "GET", "/api/clip?n=1&start=1:00&end=2:00");
  EXPECT_EQ(reply.status, 400);
  reply = ask(port, "POST", "/api/media/subtitle/remove");
  EXPECT_EQ(reply.status, 400);

  // A film from the library, then its clip, its subtitles and a play command.
  const auto webm = zx::testing::TempDataDir::read(presenter::testing::test_media().webm);
  reply = ask(port, "POST", "/api/library/file", std::string_view(webm), {{"X-Filename", "film.webm"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"({"id":"film.webm","title":"film","filename":"film.webm","kind":"video"})");
  // The id is the one the upload just answered with. The film lands after the fixture's slide,
  // which is why the clip and subtitle requests below say `n=2`.
  reply = ask(port, "POST", "/api/library/media?id=film.webm");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(ask(port, "GET", "/api/clip?n=2&start=0:01&end=0:02").status, 200);
  EXPECT_EQ(ask(port, "POST", "/api/media/control?action=seek&value=+5").status, 200);
  // SRT writes milliseconds after a comma and WebVTT after a full stop, so finding "00:00:00.500"
  // in the reply shows that the file was converted and not passed on as it came.
  const std::string srt = "1\r\n00:00:00,500 --> 00:00:01,500\r\nHej\r\n";
  reply = ask(port, "POST", "/api/media/subtitle?n=2", std::string_view(srt));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The film is the only media in the running order, so the first entry of the map is it, and its
  // key is the id used in the addresses.
  const auto id = f.presenter.lock()->media.begin()->first;
  const auto vtt = ask(port, "GET", "/subtitle/" + id + ".vtt?r=1");
  EXPECT_EQ(vtt.status, 200);
  EXPECT_NE(vtt.body.find("00:00:00.500 --> 00:00:01.500"), std::string::npos) << vtt.body;
  // The film itself through the media hook, from the library folder where it lies.
  const auto film = ask(port, "GET", "/media/" + id, std::nullopt, {{"Range", "bytes=0-3"}});
  // Both ends of a byte range are included: 0-3 is four bytes, answered 206 as a partial reply.
  EXPECT_EQ(film.status, 206);
  EXPECT_EQ(film.body, webm.substr(0, 4));
  EXPECT_EQ(ask(port, "POST", "/api/media/subtitle/remove?n=2").status, 200);
  EXPECT_EQ(ask(port, "GET", "/subtitle/" + id + ".vtt").status, 404);
}

TEST_F(FileRoutes, SubtitleUploadsStopAtTwoMebibytes) {
  std::string big(2 * 1024 * 1024, 'a');
  auto reply = ask(port, "POST", "/api/media/subtitle", std::string_view(big));
  EXPECT_EQ(reply.status, 400);  // reached the route: no film is live
  big.push_back('a');
  // At 2097153 bytes the body is one past the limit, which itself is still allowed, so 413 takes
  // the place of the route's own 400.
  reply = ask(port, "POST", "/api/media/subtitle", std::string_view(big));
  EXPECT_EQ(reply.status, 413);
}

// Uploads beyond the server's spool threshold reach the routes as a file on disk: a film goes
// into the media folder from there, a document and a library file are read from it.
TEST(SpooledUploads, ReachTheMediaFolderAndTheLibraryWhole) {
  LiveFixture f;
  f.set_running_order({testing::text_slide("Välkommen", {"Guds frid"})});
  http::HttpServerConfig config;
  config.address = "127.0.0.1:0";
  config.report = [](std::string_view) {};
  // Spooling into the data folder itself lets the loop at the end of the test see any temporary
  // file left behind.
  config.spool_dir = f.data;
  // Low enough that the film of about 1 MiB and the text of about 100 KiB both pass it.
  config.spool_threshold = 64 * 1024;
  attach_to_server(config, f.state);
  auto server = http::start_http_server(std::move(config));
  ASSERT_TRUE(server) << server.error();
  const auto port = server->ports().front();

  // The length is 1048581 bytes, five past a whole mebibyte. The content repeats only every 251
  // bytes, which does not line up with blocks sized in powers of two, so a block lost, doubled or
  // swapped on the way changes the comparison.
  std::string film(1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < film.size(); ++i) film[i] = static_cast<char>(i * 31 % 251);
  auto reply = ask(port, "POST", "/api/import", std::string_view(film), {{"X-Filename", "psalm.mp4"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::filesystem::path stored;
  {
    // The lock ends with this block. Kept over the requests below, it would stall a route that
    // needs the presenter while the test waits for its answer.
    auto p = f.presenter.lock();
    ASSERT_EQ(p->slides.size(), 2u);
    ASSERT_EQ(p->media.size(), 1u);
    stored = p->media.begin()->second.path;
    EXPECT_EQ(p->media.begin()->second.content_type, "video/mp4");
  }
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both megabyte strings on a failure.
  EXPECT_TRUE(zx::testing::TempDataDir::read(stored) == film);
  // The stored film must be readable by other users as well; one kept with owner-only permissions
  // fails here.
  const auto mode = std::filesystem::status(stored).permissions();
  EXPECT_NE(mode & std::filesystem::perms::others_read, std::filesystem::perms::none);
  // The stored file is named after its media id, so the name without its extension gives the
  // address.
  const auto id = stored.stem().string();
  // An open range from offset 1048576 leaves exactly the last five bytes, 1048576 to 1048580.
  const auto served = ask(port, "GET", "/media/" + id, std::nullopt, {{"Range", "bytes=1048576-"}});
  EXPECT_EQ(served.status, 206);
  EXPECT_EQ(served.body, film.substr(1048576));

  // A text document past the threshold is read whole.
  std::string text;
  while (text.size() < 100 * 1024) text += "Herren är min herde\n\n";
  reply = ask(port, "POST", "/api/import", std::string_view(text), {{"X-Filename", "psalm.txt"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The welcome slide and the film make two, so more than 3 means that the document gave at least
  // two slides of its own.
  EXPECT_GT(f.presenter.lock()->slides.size(), 3u);

  // Another upload route gets the bytes.
  reply = ask(port, "POST", "/api/library/file", std::string_view(film), {{"X-Filename", "film.mp4"}});
  ASSERT_EQ(reply.status, 200) << reply.body;

  // Nothing of the uploads stays in the data folder beside what they made.
  for (const auto& entry : std::filesystem::directory_iterator(f.data)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
  server->stop();
}

}  // namespace
}  // namespace zx::api
