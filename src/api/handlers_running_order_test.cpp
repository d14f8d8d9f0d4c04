// The routes that load files into the running order and take it home, through the real server.
#include "api/handlers_running_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/dispatcher.h"
#include "api/test_fixture.h"
#include "core/paths.h"
#include "core/testing/zip_fixtures.h"
#include "http/testing/test_client.h"
#include "presenter/media_owners.h"
#include "presenter/presenter.h"
#include "presenter/snapshot.h"
#include "presenter/test_media.h"
#include "presenter/theme.h"
#include "services/dropped_file.h"
#include "services/package.h"

namespace zx::api {
namespace {

using http::testing::RawReply;
using testing::LiveFixture;

// The fixture's `ask`, with the body before the headers as these tests pass them.
RawReply ask_order(std::uint16_t port, std::string_view method, std::string_view target,
             std::optional<std::string_view> body = std::nullopt,
             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  return testing::ask(port, method, target, headers, body);
}

struct FileRoutes : ::testing::Test {
  LiveFixture f;
  std::uint16_t port = 0;
  void SetUp() override {
    f.set_running_order({testing::text_slide("Välkommen", {"Guds frid"})});
    port = f.start();
  }
  std::size_t slides() { return f.presenter.lock()->slides.size(); }
};

TEST_F(FileRoutes, ADroppedFileGoesLiveAndThePackageComesBackWhole) {
  auto reply = ask_order(port, "POST", "/api/import", std::string_view("Herren är min herde\n\nmig skall intet fattas"),
                   {{"X-Filename", "psalm%2023.txt"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(slides(), 3u);
  const auto png = zx::testing::TempDataDir::read(presenter::testing::test_media().png);
  reply = ask_order(port, "POST", "/api/import", std::string_view(png), {{"X-Filename", "bild.png"}});
  ASSERT_EQ(reply.status, 200) << reply.body;

  const auto package = ask_order(port, "GET", "/api/package");
  ASSERT_EQ(package.status, 200) << package.body;
  EXPECT_EQ(package.header("Content-Type"), "application/zip");
  EXPECT_NE(package.header("Content-Disposition")->find("attachment; filename=\""), std::string::npos);
  EXPECT_EQ(package.body.substr(0, 2), "PK");

  f.set_running_order({});
  reply = ask_order(port, "POST", "/api/package", std::string_view(package.body));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(slides(), 4u);
  EXPECT_EQ(f.presenter.lock()->media.size(), 1u);  // the picture came back with its bytes

  reply = ask_order(port, "POST", "/api/package", std::string_view("inte ett paket"));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(slides(), 4u);
}

TEST_F(FileRoutes, TheSlidePictureChecksComeInOrder) {
  const struct {
    std::string target;
    std::string_view body;
    std::string_view error;
  } cases[] = {
      // The query first (before the body is read), then the file.
      {"/api/slide/image", "", R"({"error":"ange slide med ?n="})"},
      {"/api/slide/image?n=1&from=/media/m1", "", R"({"error":"tom fil"})"},
      {"/api/slide/image?from=/media/m1", "png", R"({"error":"ange slide med ?n="})"},
      {"/api/slide/image?n=x&from=/media/m1", "png",
       R"({"error":"slidenumret «x» är inget giltigt nummer – ange ett heltal från 1"})"},
      {"/api/slide/image?n=1", "png", R"({"error":"ange bilden du utgick från med ?from="})"},
      {"/api/slide/image?n=1&from=", "png", R"({"error":"ange bilden du utgick från med ?from="})"},
      {"/api/library/media?id=%20%20", "", R"({"error":"ange ?id= för filen i biblioteket"})"},
      {"/api/library/media", "", R"({"error":"ange ?id= för filen i biblioteket"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = ask_order(port, "POST", c.target, c.body.empty() ? std::nullopt : std::optional(c.body));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, c.error);
  }
}

TEST_F(FileRoutes, ASlideNumberThatIsNoNumberIsNamed) {
  // Every route that takes a slide number names the number it cannot read, before any rule of the
  // slide itself (the film rule would otherwise answer for the slide shown).
  for (const std::string route : {"GET /api/clip?start=0:01&end=0:02&", "POST /api/media/subtitle/remove?",
                                  "POST /api/media/subtitle?", "POST /api/slide/image?from=/media/m1&"}) {
    for (const auto& [typed, named] : {std::pair{"-5", "-5"}, {"7.5", "7.5"}, {"%2D5", "-5"}, {"tre", "tre"}}) {
      const auto space = route.find(' ');
      const auto target = route.substr(space + 1) + "n=" + typed;
      SCOPED_TRACE(target);
      const auto reply = ask_order(port, route.substr(0, space), target, std::string_view("1"));
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.body, std::string(R"({"error":"slidenumret «)") + named +
                                R"(» är inget giltigt nummer – ange ett heltal från 1"})");
    }
  }
}

TEST_F(FileRoutes, FilmControlsAnswerTheOperationsText) {
  auto reply = ask_order(port, "GET", "/api/media/control?action=play");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"ingen film eller ljudfil visas just nu"})");
  reply = ask_order(port, "GET", "/api/clip?n=1&start=1:00&end=2:00");
  EXPECT_EQ(reply.status, 400);
  reply = ask_order(port, "POST", "/api/media/subtitle/remove");
  EXPECT_EQ(reply.status, 400);

  // A film from the library, then its clip, its subtitles and a play command.
  const auto webm = zx::testing::TempDataDir::read(presenter::testing::test_media().webm);
  reply = ask_order(port, "POST", "/api/library/file", std::string_view(webm), {{"X-Filename", "film.webm"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"({"id":"film.webm","title":"film","filename":"film.webm","kind":"video"})");
  reply = ask_order(port, "POST", "/api/library/media?id=film.webm");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(ask_order(port, "GET", "/api/clip?n=2&start=0:01&end=0:02").status, 200);
  EXPECT_EQ(ask_order(port, "POST", "/api/media/control?action=seek&value=+5").status, 200);
  const std::string srt = "1\r\n00:00:00,500 --> 00:00:01,500\r\nHej\r\n";
  reply = ask_order(port, "POST", "/api/media/subtitle?n=2", std::string_view(srt));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto id = f.presenter.lock()->media.begin()->first;
  const auto vtt = ask_order(port, "GET", "/subtitle/" + id + ".vtt?r=1");
  EXPECT_EQ(vtt.status, 200);
  EXPECT_NE(vtt.body.find("00:00:00.500 --> 00:00:01.500"), std::string::npos) << vtt.body;
  // The film itself through the media hook, from the library folder where it lies.
  const auto film = ask_order(port, "GET", "/media/" + id, std::nullopt, {{"Range", "bytes=0-3"}});
  EXPECT_EQ(film.status, 206);
  EXPECT_EQ(film.body, webm.substr(0, 4));
  EXPECT_EQ(ask_order(port, "POST", "/api/media/subtitle/remove?n=2").status, 200);
  EXPECT_EQ(ask_order(port, "GET", "/subtitle/" + id + ".vtt").status, 404);
}

TEST_F(FileRoutes, SubtitleUploadsStopAtTwoMebibytes) {
  std::string big(2 * 1024 * 1024, 'a');
  auto reply = ask_order(port, "POST", "/api/media/subtitle", std::string_view(big));
  EXPECT_EQ(reply.status, 400);  // reached the route: no film is live
  big.push_back('a');
  reply = ask_order(port, "POST", "/api/media/subtitle", std::string_view(big));
  EXPECT_EQ(reply.status, 413);
}

// A package of `items` one-slide items, its manifest compact (as a hostile client would pack
// as many items as the manifest's 8 MiB hold).
std::string many_item_package(std::size_t items) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < items; ++i) {
    list.push_back({{"id", "i" + std::to_string(i + 1)},
                    {"plugin", "custom"},
                    {"title", "Punkt " + std::to_string(i + 1)},
                    {"slides",
                     {{{"kind", "custom"},
                       {"title", "Punkt " + std::to_string(i + 1)},
                       {"body", {"Rad för slide " + std::to_string(i + 1)}}}}}});
  }
  const nlohmann::json manifest = {{"format", "zintrax.package.v1"}, {"title", "Lång"}, {"items", list}};
  return zx::testing::make_zip({{"gudstjanst.json", manifest.dump()}});
}

// A package adds to the running order at most what the running order holds, and every state
// reply stays small whatever it holds: the state carries the part around the live slide, and
// "/api/playlist" gives any page of the rest.
TEST_F(FileRoutes, APackageAddsAtMostTheRunningOrdersFiguresAndTheStateStaysSmall) {
  auto reply = ask_order(port, "POST", "/api/package", std::string_view(many_item_package(60000)));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(nlohmann::json::parse(reply.body)["error"], "gudstjänsten har för många punkter (max 5000)");
  EXPECT_EQ(slides(), 1u);

  reply =
      ask_order(port, "POST", "/api/package", std::string_view(many_item_package(services::kMostRunningOrderSlides)));
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 200);
  EXPECT_EQ(slides(), services::kMostRunningOrderSlides);
  constexpr std::size_t kSmall = 64 * 1024;
  EXPECT_LT(reply.body.size(), kSmall);
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/state"}, {"POST", "/api/goto?n=4000"}, {"POST", "/api/next"}, {"GET", "/api/state"}}) {
    SCOPED_TRACE(method + " " + target);
    reply = ask_order(port, method, target);
    ASSERT_EQ(reply.status, 200);
    EXPECT_LT(reply.body.size(), kSmall);
  }
  const auto state = nlohmann::json::parse(reply.body);
  EXPECT_EQ(state["index"], 4001);
  EXPECT_EQ(state["total"], 5000);
  EXPECT_EQ(state["playlist_offset"], 3990);
  ASSERT_EQ(state["playlist"].size(), presenter::kStateListLength);
  EXPECT_EQ(state["playlist"][10]["index"], 4001);

  reply = ask_order(port, "GET", "/api/playlist?from=4000&count=3");
  ASSERT_EQ(reply.status, 200);
  const auto page = nlohmann::json::parse(reply.body);
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0]["index"], 4000);
  EXPECT_EQ(page[0]["title"], "Punkt 4000");
  reply = ask_order(port, "GET", "/api/playlist?from=1&count=100000");
  EXPECT_EQ(nlohmann::json::parse(reply.body).size(), presenter::kMostListPage);
  reply = ask_order(port, "GET", "/api/playlist");
  EXPECT_EQ(nlohmann::json::parse(reply.body).size(), 5000u);
}

// A package's media files are written before the presenter lock is taken, and forced to disk
// once: while the import is held at its first media write, a slide change from another
// connection is answered, and the new running order comes in whole afterwards.
TEST_F(FileRoutes, SlideControlIsAnsweredWhileAPackagesMediaAreWritten) {
  f.set_running_order({testing::text_slide("Välkommen", {"Guds frid"}), testing::text_slide("Amen", {"Amen"})});
  services::ServicePackage package;
  package.service.title = "Bilder";
  constexpr std::size_t kPictures = 200;
  for (std::size_t i = 0; i < kPictures; ++i) {
    model::Slide slide;
    slide.kind = model::ServiceItemKind::Images;
    slide.title = "Bild " + std::to_string(i + 1);
    slide.source = "media/" + std::to_string(i + 1) + ".png";
    package.service.items.push_back(services::ServiceItem{
        "bild-" + std::to_string(i + 1), model::ServiceItemKind::Images, slide.title, std::nullopt, {slide}});
    package.media.push_back({"media/" + std::to_string(i + 1) + ".png", "bild " + std::to_string(i + 1)});
  }
  package.clips.resize(kPictures);
  const auto bytes = services::write_package(package);
  ASSERT_TRUE(bytes);

  std::size_t writes = 0;
  std::optional<http::testing::RawReply> next;
  presenter::MediaWriteHookForTesting hook([&] {
    if (writes++ != 0) return;
    // Held here until another connection's slide change has its answer (or the client gives up:
    // then the lock was held).
    http::testing::RawClient client(port);
    client.set_timeout(std::chrono::seconds(60));
    client.send(http::testing::raw_request("POST", "/api/next", {}, std::nullopt, true));
    next = client.read_reply();
  });
  auto reply = ask_order(port, "POST", "/api/package", std::string_view(*bytes));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(writes, kPictures);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(nlohmann::json::parse(next->body)["index"], 2);  // the old running order's next slide
  auto p = f.presenter.lock();
  ASSERT_EQ(p->slides.size(), kPictures);
  ASSERT_EQ(p->media.size(), kPictures);
  const auto id = presenter::media_id_from_url(*p->slides[41].source);
  ASSERT_TRUE(id);
  EXPECT_EQ(zx::testing::TempDataDir::read(p->media.at(*id).path), "bild 42");
}

// A package whose one slide shows "media/visad.png" among `unused` media files no slide shows.
std::string one_picture_package(std::string_view picture, std::size_t unused) {
  services::ServicePackage package;
  package.service.title = "En bild";
  model::Slide slide;
  slide.kind = model::ServiceItemKind::Images;
  slide.title = "Bild";
  slide.source = "media/visad.png";
  package.service.items.push_back(
      services::ServiceItem{"bild-1", model::ServiceItemKind::Images, "Bild", std::nullopt, {slide}});
  package.media.push_back({"media/visad.png", std::string(picture)});
  for (std::size_t i = 0; i < unused; ++i)
    package.media.push_back({"media/oanvand-" + std::to_string(i) + ".png", "x"});
  package.clips.resize(1);
  return *services::write_package(package);
}

// The regular files directly in the media folder, but the record of the running order's own.
std::vector<std::string> media_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != presenter::kOrderMediaRecord) names.push_back(name);
  }
  return names;
}

// An import writes the media its slides show and says how many it left packed; the files the
// running order it replaces stored go with it, but never a picture the theme names, nor a
// library file the running order showed where it lies.
TEST_F(FileRoutes, AnImportWritesOnlyShownMediaAndTheReplacedOrdersFilesGo) {
  const std::filesystem::path media = f.presenter.lock()->media_dir;
  auto reply = ask_order(port, "POST", "/api/package", std::string_view(one_picture_package("första", 200)));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(nlohmann::json::parse(reply.body)["media_left_out"], 200);
  auto first = media_files(media);
  ASSERT_EQ(first.size(), 1u);

  reply = ask_order(port, "POST", "/api/package", std::string_view(one_picture_package("andra", 0)));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(nlohmann::json::parse(reply.body)["media_left_out"], 0);
  auto second = media_files(media);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
  EXPECT_EQ(zx::testing::TempDataDir::read(media / second[0]), "andra");

  // The theme shows the second one's picture, and a library file is shown where it lies.
  f.context.theme.lock()->background_image_url = "/media/" + second[0];
  std::ofstream(media / "bibliotek.png") << "bibliotek";
  {
    auto p = f.presenter.lock();
    p->media["m900"] = presenter::MediaFile{"image/png", media / "bibliotek.png", "bibliotek.png", std::nullopt};
  }
  reply = ask_order(port, "POST", "/api/package", std::string_view(one_picture_package("tredje", 0)));
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto third = media_files(media);
  std::sort(third.begin(), third.end());
  EXPECT_EQ(third.size(), 3u);
  EXPECT_TRUE(std::find(third.begin(), third.end(), second[0]) != third.end());
  EXPECT_TRUE(std::find(third.begin(), third.end(), "bibliotek.png") != third.end());
}

// The program's server over the fixture, keeping bodies over 64 KiB on disk in its data folder.
auto start_spooling_server(LiveFixture& f) {
  http::HttpServerConfig config;
  config.address = "127.0.0.1:0";
  config.report = [](std::string_view) {};
  config.spool_dir = f.data;
  config.spool_threshold = 64 * 1024;
  attach_to_server(config, f.state);
  return http::start_http_server(std::move(config));
}

// Uploads beyond the server's spool threshold reach the routes as a file on disk: a film goes
// into the media folder from there, a document and a library file are read from it.
TEST(SpooledUploads, ReachTheMediaFolderAndTheLibraryWhole) {
  LiveFixture f;
  f.set_running_order({testing::text_slide("Välkommen", {"Guds frid"})});
  auto server = start_spooling_server(f);
  ASSERT_TRUE(server) << server.error();
  const auto port = server->ports().front();

  std::string film(1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < film.size(); ++i) film[i] = static_cast<char>(i * 31 % 251);
  auto reply = ask_order(port, "POST", "/api/import", std::string_view(film), {{"X-Filename", "psalm.mp4"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::filesystem::path stored;
  {
    auto p = f.presenter.lock();
    ASSERT_EQ(p->slides.size(), 2u);
    ASSERT_EQ(p->media.size(), 1u);
    stored = p->media.begin()->second.path;
    EXPECT_EQ(p->media.begin()->second.content_type, "video/mp4");
  }
  EXPECT_TRUE(zx::testing::TempDataDir::read(stored) == film);
  const auto mode = std::filesystem::status(stored).permissions();
  EXPECT_NE(mode & std::filesystem::perms::others_read, std::filesystem::perms::none);
  const auto id = stored.stem().string();
  const auto served = ask_order(port, "GET", "/media/" + id, std::nullopt, {{"Range", "bytes=1048576-"}});
  EXPECT_EQ(served.status, 206);
  EXPECT_EQ(served.body, film.substr(1048576));

  // A text document past the threshold is read whole (in verses of eight lines: a dropped file
  // gives at most 500 slides).
  std::string text;
  while (text.size() < 100 * 1024) {
    for (int line = 0; line < 8; ++line) text += "Herren är min herde, mig skall intet fattas\n";
    text += "\n";
  }
  reply = ask_order(port, "POST", "/api/import", std::string_view(text), {{"X-Filename", "psalm.txt"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_GT(f.presenter.lock()->slides.size(), 3u);

  // Another upload route gets the bytes.
  reply = ask_order(port, "POST", "/api/library/file", std::string_view(film), {{"X-Filename", "film.mp4"}});
  ASSERT_EQ(reply.status, 200) << reply.body;

  // Nothing of the uploads stays in the data folder beside what they made.
  for (const auto& entry : std::filesystem::directory_iterator(f.data)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
  server->stop();
}

std::string film_bytes(std::size_t size) {
  std::string film(size, '\0');
  for (std::size_t i = 0; i < size; ++i) film[i] = static_cast<char>((i * 2654435761u) >> 13);
  return film;
}

// A package of one film slide whose film is `film`.
std::string film_package(const std::string& film) {
  services::ServicePackage package;
  package.service.title = "Filmgudstjänst";
  model::Slide slide;
  slide.kind = model::ServiceItemKind::Media;
  slide.title = "Film";
  slide.source = "media/film.mp4";
  package.service.items = {services::ServiceItem{"media-1", model::ServiceItemKind::Media, "Film", std::nullopt, {slide}}};
  package.clips = {{}};
  package.media = {{"media/film.mp4", film}};
  auto bytes = services::write_package(package);
  EXPECT_TRUE(bytes) << (bytes ? "" : services::display_text(bytes.error()));
  return bytes ? *bytes : std::string();
}

// A library upload is copied into the media folder, and a package's media unpacked there,
// without the presenter's lock (slide changes go on meanwhile): the copy and the unpacking
// happen while another thread can take the lock. Kept on disk by the server or in memory alike.
TEST(SpooledUploads, AreCopiedAndUnpackedWithoutThePresenterLock) {
  LiveFixture f;
  f.set_running_order({testing::text_slide("Välkommen", {"Guds frid"})});
  auto server = start_spooling_server(f);
  ASSERT_TRUE(server) << server.error();
  const auto port = server->ports().front();

  std::atomic<int> copies{0};
  std::atomic<int> locked_meanwhile{0};
  set_upload_copy_observer_for_testing([&] {
    ++copies;
    // Another thread, as a slide change would come: it gets the lock at once.
    std::thread other([&] {
      if (!f.presenter.try_lock()) ++locked_meanwhile;
    });
    other.join();
  });
  const std::string film = film_bytes(services::kSpoolAbove + 4096);
  for (const std::size_t size : {std::size_t{100}, film.size()}) {
    SCOPED_TRACE(size);
    const std::string bytes = film.substr(0, size);
    auto reply = ask_order(port, "POST", "/api/library/file", std::string_view(bytes), {{"X-Filename", "dop.mp4"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto saved = nlohmann::json::parse(reply.body)["filename"].get<std::string>();
    EXPECT_TRUE(zx::testing::TempDataDir::read(f.dir.path() / "media" / saved) == bytes);

    reply = ask_order(port, "POST", "/api/package", std::string_view(film_package(bytes)));
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto p = f.presenter.lock();
    ASSERT_EQ(p->slides.size(), 1u);
    ASSERT_EQ(p->media.size(), 1u);
    EXPECT_TRUE(zx::testing::TempDataDir::read(p->media.begin()->second.path) == bytes);
    EXPECT_EQ(*p->slides[0].source, "/media/" + p->media.begin()->first);
  }
  set_upload_copy_observer_for_testing({});
  EXPECT_EQ(copies, 4);
  EXPECT_EQ(locked_meanwhile, 0);
  // Nothing of the unpacking stays in the media folder (the record of the running order's own
  // files is the one hidden file there).
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.path() / "media")) {
    if (entry.path().filename() == presenter::kOrderMediaRecord) continue;
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
  server->stop();
}

// The forms of an upload that are read into memory are read from the server's file within their
// own budget, and a larger one is refused in Swedish before it is read, leaving the running order,
// the media folder and the spool as they were: a service file sent as a package (the budget of the
// service file inside a package), a dropped text file, a database dropped where it does not belong.
// An honest file of each kind past the spool threshold still goes in.
TEST(SpooledUploads, ServiceFilesAndDocumentsKeepToTheirBudgets) {
  LiveFixture f;
  f.set_running_order({testing::text_slide("Välkommen", {"Guds frid"})});
  auto server = start_spooling_server(f);
  ASSERT_TRUE(server) << server.error();
  const auto port = server->ports().front();
  const auto slides = [&] { return f.presenter.lock()->slides.size(); };
  const auto left_behind = [&] {
    // Nothing in the media folder, no spooled rest in the data folder.
    std::vector<std::string> names;
    const std::filesystem::path media = f.dir.path() / "media";
    for (const auto& folder : {f.data, media}) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const auto name = entry.path().filename().string();
        if (folder == media || name.starts_with(".")) names.push_back(name);
      }
    }
    return names;
  };

  std::string service_text = R"({"format": "zintrax.service.v1", "title": "Stor", "items": [)";
  service_text += std::string(services::kLargestSmallEntry, ' ');
  service_text += "]}";
  std::string sqlite(1024 * 1024, '\0');
  sqlite.replace(0, 16, std::string("SQLite format 3\0", 16));
  const struct {
    const char* target;
    const char* file_name;
    std::string body;
    std::string error;
  } refused[] = {
      {"/api/package", "", service_text, "tjänstefilen är för stor (max 8 MB)"},
      {"/api/import", "stor.txt", std::string(services::kDroppedTextBudget + 1, 'a'), "textfilen är för stor (max 8 MB)"},
      {"/api/import", "s%C3%A5nger.db", sqlite,
       "kan inte släppa .db — använd sångtext, Word, bild, film, ljud eller PowerPoint"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.target + std::string(" ") + c.file_name);
    std::vector<std::pair<std::string, std::string>> headers;
    if (*c.file_name != '\0') headers.emplace_back("X-Filename", c.file_name);
    const auto reply = ask_order(port, "POST", c.target, std::string_view(c.body), headers);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(nlohmann::json::parse(reply.body)["error"], c.error);
    EXPECT_EQ(slides(), 1u);
    EXPECT_EQ(left_behind(), std::vector<std::string>{});
  }

  // An honest service file of some hundred KB.
  services::Service service{"Högmässa", {}};
  for (int i = 0; i < 400; ++i) {
    service.items.push_back(services::ServiceItem{"custom-" + std::to_string(i), model::ServiceItemKind::Custom,
                                                  "Text", std::nullopt,
                                                  {testing::text_slide("Text", {std::string(300, 'x')})}});
  }
  const std::string honest = services::serialize_service_file(services::new_service_file(service));
  ASSERT_GT(honest.size(), 64u * 1024);
  auto reply = ask_order(port, "POST", "/api/package", std::string_view(honest));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(slides(), 400u);

  // A Zintra service of some MB (its picture): only its service entry is read, from the file.
  const std::string zpk = zx::testing::make_zip({{"service\\gudstjanst.zpj", R"([{"serviceitem": {"header": {}}}])"},
                                                 {"bild.jpg", film_bytes(3 * 1024 * 1024)}});
  reply = ask_order(port, "POST", "/api/package", std::string_view(zpk));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(slides(), 1u);
  EXPECT_EQ(f.presenter.lock()->slides.front().title, "Utan titel");

  // A Word document of some MB (its picture), read part by part from the server's file.
  const std::string document =
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
      R"(<w:p><w:r><w:t>Herren är min herde</w:t></w:r></w:p></w:body></w:document>)";
  const std::string docx = zx::testing::make_zip(
      {{"word/document.xml", document}, {"word/media/image1.png", film_bytes(3 * 1024 * 1024)}});
  reply = ask_order(port, "POST", "/api/import", std::string_view(docx), {{"X-Filename", "psalm.docx"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(slides(), 2u);
  EXPECT_EQ(f.presenter.lock()->slides.back().body, std::vector<std::string>{"Herren är min herde"});
  server->stop();
}

// A small package whose service file declares (or inflates to) far more than any real one is
// refused at once with a clear text, and the running order stays; so is a backup's manifest.
TEST_F(FileRoutes, AHugeServiceFileIsRefusedBeforeItIsInflated) {
  // 1 GiB, all the unpacking budget allows: only the service file's own cap refuses it.
  std::string honest = zx::testing::make_zip({{"gudstjanst.json", "{}"}});
  zx::testing::patch_field(honest, "gudstjanst.json", zx::testing::Field::Size, 1073741824);
  std::string lying = zx::testing::make_zip({{"gudstjanst.json", std::string(24 * 1024 * 1024, ' ')}});
  zx::testing::patch_field(lying, "gudstjanst.json", zx::testing::Field::Size, 100);
  for (const auto* bytes : {&honest, &lying}) {
    const auto reply = ask_order(port, "POST", "/api/package", std::string_view(*bytes));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"x({"error":"«gudstjanst.json» i paketet är för stor (max 8 MB)"})x");
    EXPECT_EQ(slides(), 1u);
  }
}

// One rule for every name a route stores or shows: a library upload with a line feed or a
// right-to-left override in its name, or one too long for a file name, is refused in Swedish; a
// dropped file keeps only its last name, without control characters, in its media name and its
// slide's title; a Zintra import and a restore leave such media files out and say so; an alert
// loses its NUL and overrides.
TEST_F(FileRoutes, EveryRouteKeepsToOneNameRule) {
  const auto hidden_in = [](const std::string& shown) {
    return "filnamnet «" + shown +
           "» innehåller styrtecken, riktningstecken eller osynliga tecken: byt namn på filen och försök igen";
  };
  const auto png = zx::testing::TempDataDir::read(presenter::testing::test_media().png);
  const std::string long_name = std::string(300, 'a') + ".png";
  const struct {
    const char* route;
    std::string name;        // percent-encoded as the page sends it
    int status;
    std::string shown;       // the media name the running order shows (dropped files)
    std::string title = {};  // the slide's title (dropped files)
    std::string error = "filnamnet saknas";
  } cases[] = {
      {"/api/library/file", "a%0Ab.png", 400, "", {}, hidden_in("ab.png")},
      {"/api/library/file", "a%E2%80%AEgnp.exe.png", 400, "", {}, hidden_in("agnp.exe.png")},
      {"/api/library/file", "Ab%E2%80%AECd.mp3", 400, "", {}, hidden_in("AbCd.mp3")},
      {"/api/library/file", "..%5C..%5Cdop.png", 200, ""},
      // Too long for a file name: said in Swedish, not the system's "File name too long".
      {"/api/library/file",
       long_name,
       400,
       "",
       {},
       "filnamnet «" + long_name + "» är för långt (högst 250 byte): byt namn på filen och försök igen"},
      {"/api/import", "%00evil.png", 200, "evil.png", "evil"},
      {"/api/import", "..%5C..%5C..%5Cevil.png", 200, "evil.png", "evil"},
      {"/api/import", "Nattvard%E2%80%AE.png", 200, "Nattvard.png", "Nattvard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.name);
    const auto reply = ask_order(port, "POST", c.route, std::string_view(png), {{"X-Filename", c.name}});
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status != 200) {
      EXPECT_EQ(nlohmann::json::parse(reply.body)["error"], c.error);
    }
    if (!c.shown.empty() && reply.status == 200) {
      auto p = f.presenter.lock();
      const auto id = presenter::media_id_from_url(*p->slides.back().source);
      ASSERT_TRUE(id);
      EXPECT_EQ(p->media.at(*id).name, c.shown);
      EXPECT_EQ(p->slides.back().title, c.title);
    }
  }

  // Media of a Zintra data folder: names that cannot be stored are listed, never stored.
  const std::string zintra = zx::testing::make_zip({{"media/bild.jpg", "jpg"},
                                                    {"media/a\u202Egpj.exe.jpg", "rtl"},
                                                    {"media/<i>fet.jpg", "markup"},
                                                    {"media/" + long_name, "lång"}});
  auto imported = ask_order(port, "POST", "/api/library/zintra", std::string_view(zintra), {{"X-Filename", "zintra.zip"}});
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(nlohmann::json::parse(imported.body)["left_out"],
            nlohmann::json::array({"media/" + long_name, "media/a\u202Egpj.exe.jpg"}));
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.path() / "media")) {
    if (entry.path().filename() == presenter::kOrderMediaRecord) continue;  // the program's own
    EXPECT_TRUE(safe_file_name(entry.path().filename().string())) << entry.path();
  }

  auto reply = ask_order(port, "POST", "/api/alert", std::string_view("{\"text\":\"Bil\\u0000 ABC\u202E 123\"}"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(f.context.alert.copy(), "Bil ABC 123");

  const std::string backup = zx::testing::make_zip(
      {{"backup.json", R"({"format":"zintrax.backup.v1","created_unix":1,"files":[]})"},
       {"media/a\nb.png", "png"},
       {"media/" + long_name, "lång"},
       {"media/readme.txt", "läs"}});
  reply = ask_order(port, "POST", "/api/backup", std::string_view(backup));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto report = nlohmann::json::parse(reply.body);
  EXPECT_EQ(report["files"], nlohmann::json::array({"media/readme.txt"}));
  EXPECT_EQ(report["left_out"], nlohmann::json::array({"media/a\nb.png", "media/" + long_name}));
  EXPECT_EQ(zx::testing::TempDataDir::read(f.data / "media" / "readme.txt"), "läs");
  EXPECT_FALSE(std::filesystem::exists(f.data / "media" / "a\nb.png"));
}

}  // namespace
}  // namespace zx::api
