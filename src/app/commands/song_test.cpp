// The `song` commands end to end through the built program, against a real song library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/commands/command_fixture.h"
#include "app/commands/song_files_fixture.h"
#include "core/testing/zip_fixtures.h"
#include "songs/library.h"

namespace zx::app::commands {
namespace {

using ::testing::StartsWith;

// Adds a way to fill a library directly, without going through the commands under test. The
// library path here and the relative one given to the commands name the same file.
class SongCommands : public CommandFixture {
 protected:
  std::int64_t add_song(const std::string& title, std::vector<std::string> authors = {}) {
    auto library = songs::open_song_library(path("lib/library.sqlite"));
    EXPECT_TRUE(library.has_value());
    songs::StoredSong stored;
    stored.song.titles = {title};
    // The list of authors is taken by value, so the names can be moved out of it.
    for (auto& name : authors) stored.song.authors.push_back({std::move(name), std::nullopt});
    stored.song.verses = {{"v1", std::nullopt, {"Första raden", "Andra raden"}}};
    auto id = songs::insert_song(*library, stored);
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one. A failed insert is therefore recorded and the test goes on with
    // id 0.
    EXPECT_TRUE(id.has_value());
    return id ? *id : 0;
  }
};

// The query is in lower case and matches both "Härlig" and the longer word "Härliga", but not
// "Blott en dag". The second hit has no authors, so its line has no parentheses.
TEST_F(SongCommands, SearchPrintsOneLinePerHit) {
  const auto a = add_song("Härlig är jorden", {"B. S. Ingemann", "C. J. Berg"});
  const auto b = add_song("Härliga jord");
  add_song("Blott en dag");
  auto result = run({"song", "search", "härlig", "--library", "lib/library.sqlite"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, std::to_string(a) + "  Härlig är jorden  (B. S. Ingemann, C. J. Berg)\n" +
                            std::to_string(b) + "  Härliga jord\n");
  EXPECT_EQ(result.err, "");
}

// The query is echoed with its spaces and capitals as typed. Both a library without a match and
// one that did not exist before count as success.
TEST_F(SongCommands, SearchWithoutHits) {
  add_song("Blott en dag");
  const struct {
    const char* name;
    std::string library;
  } cases[] = {{"no match", "lib/library.sqlite"}, {"new library", "ny/library.sqlite"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run({"song", "search", " Ingen Sådan ", "--library", c.library});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "inga träffar för « Ingen Sådan »\n");
    // Opening a library creates it, even for a search and in a folder that is new.
    EXPECT_TRUE(std::filesystem::exists(path(c.library)));
  }
}

TEST_F(SongCommands, SearchShowsAtMostFortyHits) {
  // Starting at 100 keeps all the numbers three digits long, so the titles sort the same way as
  // text and as numbers.
  for (int i = 0; i < 45; ++i) add_song("Psalm " + std::to_string(100 + i));
  auto result = run({"song", "search", "psalm", "--library", "lib/library.sqlite"});
  EXPECT_EQ(result.exit_code, 0);
  // Each hit takes one line, so the line breaks count the hits: 45 songs are added and 40 are
  // shown.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 40);
  EXPECT_THAT(result.out, StartsWith("1  Psalm 100\n"));
}

constexpr std::string_view kSongSlides =
    "--- slide 1/3 ---\n[Härlig är jorden · v1]\nHärlig är jorden\nhärlig är Guds himmel\n"
    "— B. S. Ingemann, C. J. Berg\nFri\nCCLI 22025\n"
    "--- slide 2/3 ---\n[Härlig är jorden · c]\nSläkten skall komma\n— B. S. Ingemann, C. J. Berg\nFri\nCCLI 22025\n"
    "--- slide 3/3 ---\n[Härlig är jorden · v2]\nTiderna växla\n— B. S. Ingemann, C. J. Berg\nFri\nCCLI 22025\n";

TEST_F(SongCommands, ParseAndSlidesOfASongFile) {
  write("song.xml", kSongXml);
  write("bare.xml", kBareSongXml);
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"song", "parse", "song.xml"},
       "titel: Härlig är jorden\nförfattare: B. S. Ingemann, C. J. Berg\nversordning: v1 c v2\nverser: 3\n"
       "slides: 3\ncopyright: Fri\nCCLI: 22025\n"},
      {{"song", "parse", "bare.xml"}, "titel: Untitled\nversordning: (filordning)\nverser: 1\nslides: 1\n"},
      {{"song", "slides", "song.xml"}, std::string(kSongSlides)},
      {{"song", "slides", "bare.xml"}, "--- slide 1/1 ---\n[Untitled · v1]\nEn rad\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

// Both commands read through the same function, so each file must be refused in the same way by
// both, with exit code 1 and nothing on standard output.
TEST_F(SongCommands, ParseRefusesWhatIsNotASong) {
  // The byte E5 is "å" in Latin-1, but in UTF-8 it must be followed by continuation bytes and here
  // a "<" comes next. The file is refused before the XML is parsed, hence the read error.
  write("latin1.xml", "<song>\xE5</song>");
  write("other.xml", "<html/>");
  write("broken.xml", "<song><lyrics>");
  const struct {
    std::string file;
    std::string err;
  } cases[] = {
      {"saknas.xml", "fel: kunde inte läsa fil: "},
      {"latin1.xml", "fel: kunde inte läsa fil: "},
      {"other.xml", "fel: saknar <song>-rot\n"},
      {"broken.xml", "fel: ogiltig XML: "},
      // An endless file is read only up to the cap and one byte more.
      {"/dev/zero", "fel: filen är för stor (max 16 MB)\n"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"parse", "slides"}) {
      SCOPED_TRACE(c.file + " " + command);
      auto result = run({"song", command, c.file});
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, "");
      // Only the start is compared, since the tail of some messages comes from the system or the
      // XML parser.
      EXPECT_THAT(result.err, StartsWith(c.err));
    }
  }
}

TEST_F(SongCommands, ShowPrintsTheSongItsLibraryFieldsAndSlides) {
  // The library is opened directly because add_song cannot set topics, songbooks or a zintra_id.
  auto library = songs::open_song_library(path("lib/library.sqlite"));
  ASSERT_TRUE(library.has_value());
  songs::StoredSong full;
  full.song.titles = {"Blott en dag"};
  full.song.verses = {{"v1", std::nullopt, {"Blott en dag"}}};
  full.zintra_id = 42;
  full.topics = {"Tröst", "Vardag"};
  full.songbooks = {{"Psalmer och Sånger", "249"}, {"Egen", std::nullopt}};
  ASSERT_TRUE(songs::insert_song(*library, full).has_value());
  const auto bare = add_song("Enkel");

  // The test never assigns full.id itself, so the number has to come from the insert.
  auto shown = run({"song", "show", std::to_string(full.id), "--library", "lib/library.sqlite"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "titel: Blott en dag\nversordning: (filordning)\nverser: 1\nslides: 1\nzintra-id: 42\n"
            "ämnen: Tröst, Vardag\nsångböcker: Psalmer och Sånger #249, Egen\n\n"
            "--- slide 1/1 ---\n[Blott en dag · v1]\nBlott en dag\n");

  // The second song has none of the library fields. Their lines disappear, but the empty line
  // before the slides stays.
  auto plain = run({"song", "show", std::to_string(bare), "--library", "lib/library.sqlite"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "titel: Enkel\nversordning: (filordning)\nverser: 1\nslides: 1\n\n"
            "--- slide 1/1 ---\n[Enkel · v1]\nFörsta raden\nAndra raden\n");
}

// The id is missing both from a library that holds another song and from one created by the
// command itself. Both must give the same error about the song, not one about the library.
TEST_F(SongCommands, ShowOfAMissingSong) {
  add_song("Enkel");
  for (const char* library : {"lib/library.sqlite", "ny/library.sqlite"}) {
    SCOPED_TRACE(library);
    auto result = run({"song", "show", "99", "--library", library});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "fel: ingen sång med id 99\n");
  }
}

// A song database of the Zintra desktop program.
void write_zintra_db(const std::filesystem::path& file, const std::string& rows) {
  // SQLite creates the database file but not the folders above it.
  std::filesystem::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT, temporary BOOLEAN);" + rows;
  // A failed statement is only recorded, so the connection is still closed below. An ASSERT would
  // return first.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The three rows take one path each: song 1 is imported, song 2 is skipped as temporary, and song
// 3 has broken XML and fails.
TEST_F(SongCommands, ImportZintraListsFailuresAndSkipsWhatIsThere) {
  write_zintra_db(path("zintra/songs/songs.sqlite"),
                  "INSERT INTO songs VALUES (1, 'Morgon', 'Rad ett', 0), (2, 'Prov', '', 1),"
                  "(3, 'Trasig', '<song><lyrics>', 0);");
  // The source is a folder here; the database is found below it, in songs/songs.sqlite.
  const std::vector<std::string> args = {"song", "import-zintra", "zintra", "--into", "lib/library.sqlite"};
  auto first = run(args);
  // One failed song is enough for exit code 1, although song 1 was stored.
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(first.out, "importerade 1 sånger till lib/library.sqlite\nhoppade över 1 tillfälliga sånger\n");
  EXPECT_THAT(first.err, StartsWith("misslyckades id 3: ogiltig XML: "));
  EXPECT_THAT(first.err, ::testing::EndsWith("fel: en eller flera sånger kunde inte importeras\n"));

  // The same import again: song 1 is now skipped as already there, and song 3 fails once more
  // because it was never stored. The exit code therefore stays 1.
  auto second = run(args);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out,
            "importerade 0 sånger till lib/library.sqlite\nhoppade över 1 tillfälliga sånger\n"
            "hoppade över 1 sånger som redan fanns\n");

  // The search shows that song 1 was kept despite the failed exit code, and that the second run
  // added no copy.
  auto search = run({"song", "search", "morgon", "--library", "lib/library.sqlite"});
  EXPECT_EQ(search.out, "1  Morgon\n");
}

TEST_F(SongCommands, ImportZintraFromAZipOrAFile) {
  // The temporary column is NULL here, and the song must still be imported, so NULL counts as not
  // temporary.
  write_zintra_db(path("db/songs.sqlite"), "INSERT INTO songs VALUES (7, 'Kväll', 'Rad', NULL);");
  // The zip holds the bytes of the database just written, so the first two cases import the same
  // song in two forms.
  write("backup.zip", zx::testing::make_zip({{"Zintra/songs/songs.sqlite", read(path("db/songs.sqlite"))}}));
  write("text.txt", "inte en databas");
  const struct {
    std::string file;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {"backup.zip", 0, "importerade 1 sånger till a.sqlite\n", ""},
      {"db/songs.sqlite", 0, "importerade 1 sånger till b.sqlite\n", ""},
      {"saknas", 1, "", "fel: hittade inte filen saknas\n"},
      {"text.txt", 1, "", "fel: filen är varken en SQLite-databas eller en zip-backup från Zintra\n"},
  };
  std::string into = "a.sqlite";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto result = run({"song", "import-zintra", c.file, "--into", into});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // Only the first case writes to a.sqlite. If the second case used it too, the song would
    // already be there and the count would be 0 instead of 1.
    into = "b.sqlite";
  }
}

TEST_F(SongCommands, AnotherProgramsDatabaseIsNeverWrittenAsALibrary) {
  // The Zintra database itself given as the library: the search and the import refuse it by name
  // and leave it byte-identical (no index, no table).
  write_zintra_db(path("db/songs.sqlite"), "INSERT INTO songs VALUES (7, 'Kväll', 'Rad', NULL);");
  // The bytes are taken after the helper has closed its connection, so they are the finished file
  // to compare with at the end.
  const std::string before = read(path("db/songs.sqlite"));
  const std::string refusal = "fel: «db/songs.sqlite» är inget sångbibliotek för zintrax — filen lämnades orörd\n";
  auto search = run({"song", "search", "k", "--library", "db/songs.sqlite"});
  EXPECT_EQ(search.exit_code, 1);
  EXPECT_EQ(search.err, refusal);
  // Source and target are the same file, which is valid as a source, so the refusal has to come
  // from opening it as a library.
  auto import = run({"song", "import-zintra", "db/songs.sqlite", "--into", "db/songs.sqlite"});
  EXPECT_EQ(import.exit_code, 1);
  EXPECT_EQ(import.err, refusal);
  // Compared after both commands, so a write by either of them would show.
  EXPECT_EQ(read(path("db/songs.sqlite")), before);
}

}  // namespace
}  // namespace zx::app::commands
