#include "api/handlers_zintra.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/dispatcher.h"
#include "api/test_fixture.h"
#include "api/zintra_upload.h"
#include "core/testing/deadline.h"
#include "core/testing/sqlite_file.h"
#include "core/testing/zip_fixtures.h"
#include "http/testing/test_client.h"
#include "services/backup.h"

namespace zx::api {
namespace {

namespace fs = std::filesystem;
using http::testing::raw_request;
using http::testing::RawClient;
using nlohmann::json;
using testing::LiveFixture;

const std::string kSongs =
    "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT, temporary BOOLEAN);"
    "INSERT INTO songs VALUES (7, 'Morgon', '<?xml version=\"1.0\" encoding=\"UTF-8\"?><song version=\"1.0\">"
    "<lyrics><verse label=\"1\" type=\"v\"><![CDATA[Rad ett]]></verse></lyrics></song>', 0);"
    "INSERT INTO songs VALUES (8, 'Kväll', '<?xml version=\"1.0\" encoding=\"UTF-8\"?><song version=\"1.0\">"
    "<lyrics><verse label=\"1\" type=\"v\"><![CDATA[Rad två]]></verse></lyrics></song>', 0);";

const std::string kBible =
    "CREATE TABLE book (id INTEGER, name TEXT, book_reference_id INTEGER);"
    "CREATE TABLE verse (id INTEGER PRIMARY KEY, book_id INTEGER, chapter INTEGER, verse INTEGER, text TEXT);"
    "CREATE TABLE metadata (key TEXT, value TEXT);"
    "INSERT INTO metadata VALUES ('name', 'Gamla bibeln');"
    "INSERT INTO book VALUES (43, 'Johannes', 43);"
    "INSERT INTO verse (book_id, chapter, verse, text) VALUES (43, 3, 16, 'Ty så älskade Gud världen');";

// A database that another program wrote, as the bytes of an upload.
std::string database(const zx::testing::TempDataDir& dir, const std::string& name, const std::string& sql) {
  const auto file = dir.path() / "källor" / name;
  zx::testing::run_sql_file(file, sql);
  return zx::testing::TempDataDir::read(file);
}

struct Answer {
  int status = 0;
  json body;
};

Answer upload(std::uint16_t port, std::string_view path, std::string_view name, const std::string& bytes) {
  RawClient client(port);
  // A whole import of tens of thousands of songs is answered when it is done: on a slow or
  // sanitized machine that is later than the client's usual 30 s.
  client.set_timeout(std::chrono::duration_cast<std::chrono::seconds>(zx::testing::scaled(std::chrono::seconds(30))));
  client.send(raw_request("POST", path, {{"X-Filename", std::string(name)}}, bytes));
  const auto reply = client.read_reply();
  EXPECT_TRUE(reply);
  return reply ? Answer{reply->status, json::parse(reply->body, nullptr, false)} : Answer{};
}

TEST(ZintraEndpoint, SongsAndABibleComeInAndShowInTheOverview) {
  LiveFixture f;
  const auto port = f.start();
  const auto songs = upload(port, "/api/library/zintra", "songs.sqlite", database(f.dir, "songs.sqlite", kSongs));
  ASSERT_EQ(songs.status, 200) << songs.body;
  EXPECT_EQ(songs.body["imported"], 2);
  EXPECT_EQ(songs.body["song_count"], 2);
  EXPECT_EQ(songs.body["failed"], 0);
  EXPECT_FALSE(songs.body["summary"].get<std::string>().empty());

  // A bible database sent to the bible upload reaches the same import and is loaded at once.
  const auto bible = upload(port, "/api/library/bible", "gammal.sqlite", database(f.dir, "gammal.sqlite", kBible));
  ASSERT_EQ(bible.status, 200) << bible.body;
  EXPECT_EQ(bible.body["bibles_imported"], 1);
  ASSERT_EQ(f.context.bibles.copy().size(), 1u);
  EXPECT_EQ(f.context.bibles.copy()[0]->name, "Gamla bibeln");
  EXPECT_TRUE(fs::exists(f.data / "bibles" / (f.context.bibles.copy()[0]->id + ".json")));
  EXPECT_NE(bible.body["bibles"].dump().find("Gamla bibeln"), std::string::npos) << bible.body["bibles"];

  // The program's own backup is not a Zintra backup.
  auto archive = services::write_backup(services::backup_sources_of(f.data));
  ASSERT_TRUE(archive);
  const auto own = upload(port, "/api/library/zintra", "sakerhetskopia.zip", *archive);
  EXPECT_EQ(own.status, 400);
  EXPECT_EQ(own.body["error"], "det här är en zintrax-säkerhetskopia (.zinxbak) — använd Återställ");
}

// The reply's bytes: the overview and the import's counts as one object, keys in byte order.
TEST(ZintraEndpoint, TheReplyIsTheOverviewWithTheImportsCounts) {
  LiveFixture f;
  const auto port = f.start();
  RawClient client(port);
  client.send(raw_request("POST", "/api/library/zintra", {{"X-Filename", "songs.sqlite"}},
                          database(f.dir, "songs.sqlite", kSongs)));
  const auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  std::string body = reply->body;
  const std::string library = (f.data / "library.sqlite").string();
  if (const auto at = body.find(library); at != std::string::npos) body.replace(at, library.size(), "LIBRARY");
  EXPECT_EQ(body, R"({"audio_imported":0,"bible":null,"bible_id":null,"bible_layout":"kolumner","bible_layouts":[)"
                  R"({"key":"vers-per-rad","label":"Vers per rad"},{"key":"lopande-text","label":"Löpande text"},)"
                  R"({"key":"kolumner","label":"Parallella kolumner"}],"bible_verse_numbers":true,"bibles":[],)"
                  R"("bibles_imported":0,"bibles_skipped":0,"can_backup":true,"can_import_bible":true,)"
                  R"("can_import_zintra":true,"can_restore":true,"ccli":true,"custom_imported":0,"failed":0,)"
                  R"("images_imported":0,"imported":2,"library_path":"LIBRARY","media_counts":{"audio":0,"custom":0,)"
                  R"("image":0,"presentation":0,"video":0},"media_imported":0,"presentations_imported":0,)"
                  R"("services_imported":0,"skipped_existing":0,"skipped_temporary":0,"skipped_themes":0,"song":true,)"
                  R"("song_count":2,"summary":"Importerade 2 sånger från Zintra-backupen.","translate":false,)"
                  R"("video_imported":0})");
}

// An upload is read, unpacked and parsed before the import takes any lock: with a song live,
// slide control answers while the import is under way, and the song library is free meanwhile.
// Every route that reaches the import is tried, with a body in memory and one kept on disk.
TEST(ZintraEndpoint, SlideControlAnswersWhileAnImportIsUnderWay) {
  LiveFixture f({testing::library_song("Morgon", {"Anna"}, std::nullopt, std::nullopt)});
  f.set_running_order({testing::text_slide("Välkommen", {"Hej"}), testing::text_slide("Slut", {"Hej då"})});
  http::HttpServerConfig config;
  config.address = "127.0.0.1:0";
  config.report = [](std::string_view) {};
  config.spool_dir = f.data;
  config.spool_threshold = 64 * 1024;
  attach_to_server(config, f.state);
  auto server = http::start_http_server(std::move(config));
  ASSERT_TRUE(server) << server.error();
  const auto port = server->ports().front();
  ASSERT_EQ(testing::ask(port, "GET", "/api/library/song?id=1").status, 200);

  std::atomic<int> calls{0};
  std::atomic<int> next_status{0};
  std::atomic<bool> library_free{false};
  set_zintra_import_observer_for_testing([&] {
    ++calls;
    library_free = f.context.songs.try_lock().has_value();
    next_status = testing::ask(port, "POST", "/api/next").status;
  });
  const std::string songs = database(f.dir, "songs.sqlite", kSongs);
  // Over the spool threshold: the server keeps it on disk and the import reads it from there.
  const std::string large_songs =
      database(f.dir, "stor.sqlite", kSongs + "CREATE TABLE fyllnad (x BLOB); INSERT INTO fyllnad VALUES (randomblob(200000));");
  // Far over the spool threshold: the zip holds a picture that does not compress.
  std::string picture(256 * 1024, '\0');
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string zip = zx::testing::make_zip({{"data/songs.sqlite", songs}, {"media/bild.jpg", picture}});
  const struct {
    const char* route;
    const char* name;
    const std::string& bytes;
  } cases[] = {
      {"/api/library/zintra", "songs.sqlite", songs},
      {"/api/library/zintra", "songs.sqlite", large_songs},
      {"/api/library/zintra", "zintra.zip", zip},
      {"/api/library/bible", "zintra.zip", zip},
      {"/api/bible/import", "zintra.zip", zip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.name);
    calls = 0;
    next_status = 0;
    library_free = false;
    const auto answer = upload(port, c.route, c.name, c.bytes);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(next_status, 200);
    EXPECT_TRUE(library_free);
  }
  set_zintra_import_observer_for_testing({});
  server->stop();
}

// A database of 50,000 songs goes in batch by batch; with the library held by a batch, slide
// control and the state answer from another connection: a song whose credits were read shows
// them, one never read shows none until the library is free.
TEST(ZintraEndpoint, NoReaderOfStateWaitsForAnImportHoldingTheLibrary) {
  LiveFixture f({testing::library_song("Morgon", {"Anna"}, std::nullopt, std::nullopt),
                 testing::library_song("Kväll", {"Berit"}, std::nullopt, std::nullopt)});
  f.set_running_order({testing::song_slide("Morgon", {"Rad ett"}), testing::song_slide("Morgon", {"Rad två"}),
                       testing::song_slide("Kväll", {"Rad tre"})});
  f.spools_to_data = true;
  const auto port = f.start();
  const auto parsed = [](const http::testing::RawReply& reply) {
    return Answer{reply.status, json::parse(reply.body, nullptr, false)};
  };
  const auto before = parsed(testing::ask(port, "GET", "/api/state"));
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(before.body.value("source", ""), "Anna");

  int batches = 0;
  std::vector<Answer> during;  // asked on the import's own thread, the library held
  set_zintra_batch_observer_for_testing([&] {
    if (++batches != 1) return;
    during.push_back(parsed(testing::ask(port, "POST", "/api/next")));
    during.push_back(parsed(testing::ask(port, "POST", "/api/next")));
    during.push_back(parsed(testing::ask(port, "GET", "/api/state")));
  });
  const std::string many =
      "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
      "INSERT INTO songs SELECT i, 'Sång ' || i, '<song><lyrics><verse label=\"1\" type=\"v\"><![CDATA[Rad ' || i || "
      "']]></verse></lyrics></song>' FROM n;";
  const auto answer = upload(port, "/api/library/zintra", "songs.sqlite", database(f.dir, "songs.sqlite", many));
  set_zintra_batch_observer_for_testing({});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["song_count"], 50'002);
  EXPECT_GE(batches, 100);  // never more than a batch of songs in memory
  ASSERT_EQ(during.size(), 3u);
  for (const auto& reply : during) EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(during[0].body.value("lines", json::array()), json::array({"Rad två"}));
  EXPECT_EQ(during[0].body.value("source", ""), "Anna");
  EXPECT_EQ(during[1].body.value("title", ""), "Kväll");
  EXPECT_EQ(during[1].body.value("source", json()), nullptr) << during[1].body.dump();
  EXPECT_EQ(during[2].body.value("title", ""), "Kväll");
  // The library free again, the state carries its credits.
  const auto after = parsed(testing::ask(port, "GET", "/api/state"));
  EXPECT_EQ(after.body.value("title", ""), "Kväll");
  EXPECT_EQ(after.body.value("source", ""), "Berit");
}

TEST(ZintraEndpoint, WithoutADataFolderTheLibrarysFolderTakesTheImport) {
  LiveFixture f({}, std::nullopt, false);
  const auto folder = f.dir.path() / "kyrkan";
  fs::create_directories(folder);
  {
    auto opened = songs::open_song_library(folder / "sanger.sqlite");
    ASSERT_TRUE(opened);
    f.context.songs.replace(std::move(*opened));
    f.context.paths.lock()->library_path = folder / "sanger.sqlite";
  }
  const auto port = f.start();
  const auto bible = upload(port, "/api/library/zintra", "gammal.sqlite", database(f.dir, "gammal.sqlite", kBible));
  ASSERT_EQ(bible.status, 200) << bible.body;
  EXPECT_TRUE(fs::is_directory(folder / "bibles"));
  EXPECT_FALSE(fs::exists(f.dir.path() / "data"));
}

TEST(ZintraEndpoint, WithoutADataFolderOrALibraryNothingIsCreated) {
  LiveFixture f({}, std::nullopt, false);
  const auto port = f.start();
  const auto answer = upload(port, "/api/library/zintra", "songs.sqlite", database(f.dir, "songs.sqlite", kSongs));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body["error"], "starta med --data ./voved-data så Zintra-sångerna sparas i kyrkans bibliotek");
  EXPECT_FALSE(f.context.songs.lock()->has_value());
  EXPECT_FALSE(fs::exists(f.dir.path() / "data"));
}

TEST(ZintraEndpoint, ALibraryIsOpenedInTheDataFolderWhenNoneIsOpen) {
  LiveFixture f;
  f.context.songs.replace(std::nullopt);
  fs::remove(f.data / "library.sqlite");
  const auto port = f.start();
  const auto answer = upload(port, "/api/library/zintra", "songs.sqlite", database(f.dir, "songs.sqlite", kSongs));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["song_count"], 2);
  EXPECT_TRUE(fs::exists(f.data / "library.sqlite"));
  EXPECT_EQ(clone_storage_paths(f.context).library_path, f.data / "library.sqlite");
  // Random bytes are neither a song database nor a data folder.
  const auto junk = upload(port, "/api/library/zintra", "songs.sqlite", "SQLite format 3\0 men sedan skräp");
  EXPECT_EQ(junk.status, 400);
}

}  // namespace
}  // namespace zx::api
