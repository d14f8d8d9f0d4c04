/*
 * Tests how a song import goes from a path or uploaded bytes to the songs read. The first groups
 * test the steps one by one: telling SQLite from zip by the first bytes, ranking zip entries, and
 * unpacking the best one with its companion files into a temporary folder. The fixture groups then
 * run whole imports from files, folders and uploads, and compare the Swedish error texts word for
 * word. Most inputs are built on the spot, as small SQLite files or zip fixtures inside a
 * TempDataDir. Several tests end by looking for leftover working folders, so results that own one
 * must be released before that check.
 */
#include "songs/song_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"

namespace zx::songs {
namespace {

namespace fs = std::filesystem;
using zx::testing::Entries;
using zx::testing::make_zip;
using zx::testing::TempDataDir;

// Expected both for a backup known by its manifest inside the zip and for an upload known only by
// its file name.
constexpr const char* kBackup = "det här är en zintrax-säkerhetskopia (.zinxbak) — använd Återställ, inte sångimport";
// Expected when a zip opens but no entry in it ranks as a database.
constexpr const char* kNoDbInZip =
    "hittade ingen songs.sqlite i zip-filen — packa upp Zintra-backupen och välj songs/songs.sqlite";

// A failing statement is recorded but does not stop the calling test. The message stays null on
// success, and sqlite3_free accepts null.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
}

// The bytes of a song database holding one song with the given title.
std::string song_db_bytes(const TempDataDir& dir, const std::string& title) {
  // The title goes unescaped into both the file name and the SQL, so it must hold no slash and no
  // single quote.
  const fs::path file = dir / ("make-" + title + ".sqlite");
  // A file left under this name would already have the table, and CREATE TABLE would fail.
  fs::remove(file);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  exec(db, "PRAGMA synchronous=OFF; CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT);"
           "INSERT INTO songs VALUES (1, '" + title + "', 'Rad');");
  // Closing comes before reading, so the bytes are those of a finished database that no connection
  // holds.
  sqlite3_close(db);
  std::string bytes = TempDataDir::read(file);
  fs::remove(file);
  return bytes;
}

// Working folders of this process with the prefix that are still in the temporary folder.
std::vector<fs::path> leftovers(const std::string& prefix) {
  std::vector<fs::path> found;
  // The process id in the name keeps folders of test processes running at the same time out of the
  // count.
  const std::string head = prefix + "-" + std::to_string(::getpid()) + "-";
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (entry.path().filename().string().rfind(head, 0) == 0) found.push_back(entry.path());
  }
  return found;
}

// Takes the first title of each song in batch order; at() throws if a song has none.
std::vector<std::string> titles(const SongImportBatch& batch) {
  std::vector<std::string> out;
  for (const StoredSong& song : batch.songs) out.push_back(song.song.titles.at(0));
  return out;
}

// Gives a success a text of its own, so a test that expects a refusal fails with a readable
// difference instead of reading an error that is not there.
std::string error_text(const Result<SongImportBatch, SongError>& result) {
  return result ? "(lyckades)" : display_text(result.error());
}

TEST(SongSourceHeaders, TellsSqliteAndZipByTheirFirstBytes) {
  struct Case {
    std::string bytes;
    bool sqlite;
    bool zip;
  };
  // The NUL that ends the SQLite signature survives only where the length 16 is given; a plain
  // literal stops before it. The second case shows that the 15 visible characters are enough. PK
  // 05 06 followed by 18 zero bytes is the 22-byte end record of an empty archive, which counts as
  // a zip, while PK 01 02, a central directory header, does not.
  const Case cases[] = {
      {std::string("SQLite format 3\0", 16), true, false},
      {"SQLite format 3", true, false},
      {"SQLite format", false, false},
      {"sqlite format 3\0", false, false},
      {std::string("PK\x03\x04", 4), false, true},
      {std::string("PK\x05\x06", 4) + std::string(18, '\0'), false, true},
      {std::string("PK\x01\x02", 4), false, false},
      {"PK\x03", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_sqlite_header(c.bytes), c.sqlite);
    EXPECT_EQ(is_zip_header(c.bytes), c.zip);
  }
}

TEST(SongSourceHeaders, ReadsAtMostSixteenBytes) {
  TempDataDir dir;
  // Of 100 bytes only 16 come back. The two-byte file below shows that a short file is no error,
  // and the missing one that a failed open is reported as Io.
  auto head = read_file_head(dir.write("long", std::string(100, 'x')));
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, std::string(16, 'x'));
  head = read_file_head(dir.write("short", "PK"));
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, "PK");
  head = read_file_head(dir / "saknas");
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, SongError::Kind::Io);
}

TEST(RankZipEntry, PrefersTheSongsFolderThenTheNameThenAnyDatabase) {
  struct Case {
    const char* name;
    unsigned rank;
  };
  // A lower rank is better. Rank 0 needs a whole folder name, so mysongs/songs.sqlite gets only 1.
  // Case is ignored, and a backslash separates folders like a slash. library.sqlite at 80 comes
  // after an unrelated database at 20, and 1000 marks what is no database, such as a -wal file, a
  // folder, or a file below a folder named songs.sqlite.
  const Case cases[] = {
      {"songs/songs.sqlite", 0},        {"x/Songs/Songs.SQLITE", 0},   {"x\\songs\\songs.sqlite", 0},
      {"mysongs/songs.sqlite", 1},      {"songs.sqlite", 1},           {"data/SONGS.sqlite", 1},
      {"backup/mysongs.db", 2},         {"Songbook.sqlite", 2},        {"library.sqlite", 80},
      {"bible.db", 20},                 {"x/other.SQLITE", 20},        {"songs.sqlite-wal", 1000},
      {"notes.txt", 1000},              {"songs/", 1000},              {"songs.sqlite/x", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rank_zip_entry(c.name), c.rank);
  }
}

TEST(ExtractSongsDbFromZip, ChoosesTheBestRankedEntryAndTheEarliestOfEqualRanks) {
  TempDataDir dir;
  struct Case {
    const char* name;
    Entries entries;
    std::string chosen;  // the content of the entry taken, or the error text
  };
  // In the first case the entries rank 1, 0 and 80, so the second is taken although it is not
  // first in the archive. In the second case 20 beats 80. The manifest name is matched with its
  // case here: Backup.JSON does not stop the import, backup.json does, even beside an entry of
  // rank 0.
  const Case cases[] = {
      {"songs folder first", {{"songs.sqlite", "b"}, {"x/Songs/Songs.SQLite", "a"}, {"library.sqlite", "c"}}, "a"},
      {"any database before the library", {{"library.sqlite", "c"}, {"bible.db", "d"}}, "d"},
      {"earliest of two", {{"a/songs.sqlite", "1"}, {"b/songs.sqlite", "2"}}, "1"},
      {"backup manifest in other case", {{"data/Backup.JSON", "{}"}, {"songs.sqlite", "s"}}, "s"},
      {"nothing to take", {{"notes.txt", "n"}, {"songs/", ""}}, kNoDbInZip},
      {"backup manifest", {{"data/backup.json", "{}"}, {"songs/songs.sqlite", "s"}}, kBackup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path zip = dir.write("in.zip", make_zip(c.entries));
    auto taken = extract_songs_db_from_zip(zip);
    // For a refused archive the expected string is the error text, so there is no content to look
    // at.
    if (!taken) {
      EXPECT_EQ(display_text(taken.error()), c.chosen);
      continue;
    }
    // The unpacked file gets this fixed name whatever the entry was called, so bible.db also ends
    // up as songs.sqlite.
    EXPECT_EQ(taken->db_path, taken->temp_dir.path() / "songs.sqlite");
    EXPECT_EQ(taken->temp_dir.path().filename().string().rfind("zintra-songs-zip-", 0), 0u);
    EXPECT_EQ(TempDataDir::read(taken->db_path), c.chosen);
  }
  // Each result went out of scope at the end of its round and took its folder with it.
  EXPECT_TRUE(leftovers("zintra-songs-zip").empty());
}

TEST(ExtractSongsDbFromZip, TakesCompanionsOfExactlyTheChosenName) {
  TempDataDir dir;
  // The chosen entry is db/songs.sqlite. Its -wal matches, and so does the -shm written with a
  // backslash. The journal differs in the case of one letter and the last -wal lies in another
  // folder, so both stay behind.
  const fs::path zip = dir.write(
      "in.zip", make_zip({{"db/songs.sqlite", "db"}, {"db/songs.sqlite-wal", "wal"}, {"db\\songs.sqlite-shm", "shm"},
                          {"db/Songs.sqlite-journal", "journal"}, {"songs.sqlite-wal", "other"}}));
  auto taken = extract_songs_db_from_zip(zip);
  ASSERT_TRUE(taken) << display_text(taken.error());
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(taken->temp_dir.path())) {
    files.push_back(entry.path().filename().string() + "=" + TempDataDir::read(entry.path()));
  }
  // Directory order is unspecified, so the list is sorted first. The database comes last because
  // '-' sorts before '='.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"songs.sqlite-shm=shm", "songs.sqlite-wal=wal", "songs.sqlite=db"}));
  // The path is copied because the next assignment destroys the object it comes from.
  const fs::path folder = taken->temp_dir.path();
  // Putting an error in place of the value destroys the temporary folder object, which must delete
  // the folder and its files.
  taken = fail(message_error("släppt"));
  EXPECT_FALSE(fs::exists(folder));
}

// Sets the compression method of every entry named `name` to one no reader knows.
void spoil_method(std::string& zip, std::string_view name) {
  // Walks the archive byte by byte looking for header signatures. 46 is the fixed size of a
  // central header; a local header has 30, and the central directory behind it makes the bound
  // hold for it too.
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    const bool local = zip.compare(at, 4, "PK\x03\x04") == 0;
    const bool central = zip.compare(at, 4, "PK\x01\x02") == 0;
    if (!local && !central) continue;
    // The name follows the fixed part of the header, and its length is a two-byte field at offset
    // 26 (local) or 28 (central).
    const std::size_t name_at = at + (local ? 30 : 46);
    const std::uint16_t length = zx::testing::read_u16(zip, at + (local ? 26 : 28));
    if (length == name.size() && zip.compare(name_at, length, name) == 0) {
      // The method is a little-endian two-byte field, so 77 goes into the low byte and 0 into the
      // high one. Both headers of the entry are changed and so still agree.
      zip[at + (local ? 8 : 10)] = 77;
      zip[at + (local ? 9 : 11)] = 0;
    }
  }
}

TEST(ExtractSongsDbFromZip, PassesOverEntriesThatCannotBeOpenedButNotTheirCompanions) {
  TempDataDir dir;
  // The spoilt entry has rank 0 and is tried first; since it cannot be opened, the entry of rank 1
  // is taken.
  std::string spoilt_db = make_zip({{"songs/songs.sqlite", "bad"}, {"x/songs.sqlite", "good"}});
  spoil_method(spoilt_db, "songs/songs.sqlite");
  auto taken = extract_songs_db_from_zip(dir.write("a.zip", spoilt_db));
  ASSERT_TRUE(taken) << display_text(taken.error());
  EXPECT_EQ(TempDataDir::read(taken->db_path), "good");

  // With a companion there is no falling back: without its log the database could lack songs
  // unnoticed, so the whole extraction fails.
  std::string spoilt_wal = make_zip({{"songs/songs.sqlite", "db"}, {"songs/songs.sqlite-wal", "wal"}});
  spoil_method(spoilt_wal, "songs/songs.sqlite-wal");
  auto failed = extract_songs_db_from_zip(dir.write("b.zip", spoilt_wal));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SongError::Kind::Zip);
}

TEST(ExtractSongsDbFromZip, StopsAtTheBudgetAndAtDamagedDataAndLeavesNoFolder) {
  TempDataDir dir;
  // The budget covers the database and its companions together: 1000 + 1000 bytes fit into 2000
  // but not into 1999.
  const fs::path big = dir.write("big.zip", make_zip({{"songs.sqlite", std::string(1000, 'a')},
                                                      {"songs.sqlite-wal", std::string(1000, 'b')}}));
  auto exact = extract_songs_db_from_zip(big, 2000);
  EXPECT_TRUE(exact);
  // Releases the successful extraction, whose folder the last check would otherwise count.
  exact = fail(message_error("släppt"));
  auto over = extract_songs_db_from_zip(big, 1999);
  ASSERT_FALSE(over);
  // The text names 512 MB even though the test passes a smaller budget.
  EXPECT_EQ(display_text(over.error()), "Zintra-backupen är för stor att packa upp (max 512 MB)");

  std::string damaged = make_zip({{"songs.sqlite", std::string(1000, 'a')}});
  // With a wrong checksum the entry opens normally and the damage shows only while its data is
  // read, after unpacking has begun.
  zx::testing::patch_field(damaged, "songs.sqlite", zx::testing::Field::Crc, 1);
  auto broken = extract_songs_db_from_zip(dir.write("damaged.zip", damaged));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, SongError::Kind::Zip);
  // The two failed results hold only errors, so the failing calls themselves must have removed
  // their folders.
  EXPECT_TRUE(leftovers("zintra-songs-zip").empty());
}

// GoogleTest builds a new fixture object for each test, so every test starts with a folder of its
// own.
class SongSourcePaths : public ::testing::Test {
 protected:
  TempDataDir dir;
};

TEST_F(SongSourcePaths, ReadsAFileAZipOrAFolder) {
  const std::string db = song_db_bytes(dir, "Morgon");
  const fs::path file = dir.write("kopia.sqlite", db);
  // Kept to show that reading a user's file in place leaves its bytes unchanged.
  const std::string before = TempDataDir::read(file);
  auto direct = open_song_source(file);
  EXPECT_EQ(titles(*direct), std::vector<std::string>{"Morgon"}) << error_text(direct);
  EXPECT_EQ(TempDataDir::read(file), before);

  auto zipped = open_song_source(dir.write("backup.zip", make_zip({{"Zintra/songs/songs.sqlite", db}})));
  ASSERT_TRUE(zipped) << error_text(zipped);
  EXPECT_EQ(titles(*zipped), std::vector<std::string>{"Morgon"});
  // The batch is still alive here, so the songs must have been read out completely before the
  // unpacked copy was deleted.
  EXPECT_TRUE(leftovers("zintra-songs-zip").empty());

  // The database lies two folders below the one that is opened.
  dir.write("data/Zintra/songs/songs.sqlite", db);
  auto folder = open_song_source(dir / "data");
  ASSERT_TRUE(folder) << error_text(folder);
  EXPECT_EQ(titles(*folder), std::vector<std::string>{"Morgon"});
}

TEST_F(SongSourcePaths, RefusesWhatIsNoSongSource) {
  struct Case {
    std::string name;
    std::string content;  // none: the path is not made
    std::string text;
  };
  // Empty content means that the path is not created, which gives the first case its missing file.
  // A file that exists but is empty therefore needs the branch for "tom" below, and its text
  // column is not used.
  const Case cases[] = {
      {"saknas.sqlite", "", "hittade inte filen " + (dir / "saknas.sqlite").string()},
      {"text.txt", "bara text", "filen är varken en SQLite-databas eller en zip-backup från Zintra"},
      {"kort", "PK\x03", "filen är varken en SQLite-databas eller en zip-backup från Zintra"},
      {"tom", "", ""},
      {"sak.zinxbak", make_zip({{"backup.json", "{}"}, {"library.sqlite", "x"}}), kBackup},
      {"noll.zip", make_zip({{"notes.txt", "n"}}), kNoDbInZip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = dir / c.name;
    if (c.name == "tom") {
      path = dir.write(c.name, "");
      auto empty = open_song_source(path);
      EXPECT_EQ(error_text(empty), "filen är varken en SQLite-databas eller en zip-backup från Zintra");
      continue;
    }
    if (!c.content.empty()) dir.write(c.name, c.content);
    EXPECT_EQ(error_text(open_song_source(path)), c.text);
  }
}

TEST_F(SongSourcePaths, FindsTheDatabaseInAFolder) {
  const fs::path root = dir / "z";
  // The contents are no databases, because only the chosen path matters here. songs/ comes before
  // data/songs/, and a songs.sqlite directly in the folder, added below, comes before both.
  dir.write("z/songs/songs.sqlite", "second");
  dir.write("z/data/songs/songs.sqlite", "third");
  EXPECT_EQ(*find_songs_db_in_folder(root), root / "songs" / "songs.sqlite");
  dir.write("z/songs.sqlite", "first");
  EXPECT_EQ(*find_songs_db_in_folder(root), root / "songs.sqlite");

  dir.write("y/Data/songs/songs.sqlite", "x");
  EXPECT_EQ(*find_songs_db_in_folder(dir / "y"), dir / "y" / "Data" / "songs" / "songs.sqlite");

  // The search: the folder's own files first, then each subfolder to its end.
  dir.write("s/a/b/SONGS.SQLITE", "deep");
  // This file lies higher up but loses, because folder a is searched to its end before b is
  // entered.
  dir.write("s/b/songs.sqlite", "shallow, later folder");
  EXPECT_EQ(*find_songs_db_in_folder(dir / "s"), dir / "s" / "a" / "b" / "SONGS.SQLITE");
  dir.write("s/Songs.Sqlite", "own file");
  EXPECT_EQ(*find_songs_db_in_folder(dir / "s"), dir / "s" / "Songs.Sqlite");

  auto none = find_songs_db_in_folder(dir / "e");
  // A subfolder named songs is not enough without the file in it, and the error names the folder
  // that was searched.
  fs::create_directories(dir / "e" / "songs");
  none = find_songs_db_in_folder(dir / "e");
  ASSERT_FALSE(none);
  EXPECT_EQ(display_text(none.error()), "hittade ingen songs.sqlite i " + (dir / "e").string() +
                                            " — packa upp Zintra-backupen och välj songs/songs.sqlite");
}

TEST_F(SongSourcePaths, AFifoUnderTheDatabasesNameIsNeverOpened) {
  // Opening a FIFO for reading would wait for a writer for ever.
  fs::create_directories(dir / "z" / "a");
  // Here the FIFO lies where the search through subfolders meets it.
  ASSERT_EQ(::mkfifo((dir / "z" / "a" / "songs.sqlite").c_str(), 0600), 0);
  auto none = open_song_source(dir / "z");
  ASSERT_FALSE(none);
  EXPECT_EQ(error_text(none), "hittade ingen songs.sqlite i " + (dir / "z").string() +
                                  " — packa upp Zintra-backupen och välj songs/songs.sqlite");
  // Now it lies directly in the chosen folder, the first place looked at, and must be passed over
  // there as well.
  ASSERT_EQ(::mkfifo((dir / "z" / "songs.sqlite").c_str(), 0600), 0);
  EXPECT_FALSE(open_song_source(dir / "z"));
}

TEST_F(SongSourcePaths, SearchesSixLevelsBelowTheFolder) {
  // The second argument of search_songs_db is the depth of the starting folder, 0 here. A file
  // inside the sixth nested folder is still found, one inside the seventh is not. A missing folder
  // gives no result rather than an exception.
  dir.write("six/1/2/3/4/5/6/songs.sqlite", "x");
  dir.write("seven/1/2/3/4/5/6/7/songs.sqlite", "x");
  EXPECT_EQ(search_songs_db(dir / "six", 0), dir / "six/1/2/3/4/5/6/songs.sqlite");
  EXPECT_EQ(search_songs_db(dir / "seven", 0), std::nullopt);
  EXPECT_FALSE(find_songs_db_in_folder(dir / "seven"));
  EXPECT_EQ(search_songs_db(dir / "missing", 0), std::nullopt);
}

TEST_F(SongSourcePaths, DoesNotFollowLinksToFolders) {
  dir.write("elsewhere/songs.sqlite", "x");
  fs::create_directories(dir / "f");
  // A followed link could lead out of the chosen folder or round in a circle.
  fs::create_directory_symlink(dir / "elsewhere", dir / "f" / "link");
  EXPECT_EQ(search_songs_db(dir / "f", 0), std::nullopt);
}

// Fixture for imports that start from bytes in memory and an optional file name.
class SongUploads : public ::testing::Test {
 protected:
  TempDataDir dir;
};

TEST_F(SongUploads, RefusesEmptyBackupAndOtherBytes) {
  const std::string db = song_db_bytes(dir, "Morgon");
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string_view> file_name;
    std::string text;
  };
  // The cases also fix the order of the checks. Empty bytes are reported as empty even under a
  // .zinxbak name, and that name, in any case, refuses bytes that are a valid database. A file
  // name never turns text into a database. Unlike for a zip on disk, the manifest is recognised
  // here in any case.
  const Case cases[] = {
      {"empty", "", "x.zinxbak", "tom fil"},
      {"empty without name", "", std::nullopt, "tom fil"},
      {"backup name", db, "Kopia.ZinxBak", kBackup},
      {"backup manifest in any case", make_zip({{"data/Backup.JSON", "{}"}, {"songs.sqlite", db}}), "z.zip",
       kBackup},
      // The archive library does not open an archive with bytes in front; such bytes are neither.
      {"archive behind other bytes", "junk" + make_zip({{"backup.json", "{}"}}), std::nullopt,
       "filen är varken Zintra:s songs.sqlite eller en zip som innehåller den"},
      {"text", "hej", "songs.sqlite", "filen är varken Zintra:s songs.sqlite eller en zip som innehåller den"},
      {"zip without a database", make_zip({{"notes.txt", "n"}}), std::nullopt, kNoDbInZip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(resolve_import_source(c.bytes, c.file_name)), c.text);
  }
}

TEST_F(SongUploads, ReadsAnUploadedDatabaseOrZipAndRemovesItsFolder) {
  const std::string db = song_db_bytes(dir, "Morgon");
  auto plain = resolve_import_source(db, "songs.sqlite");
  ASSERT_TRUE(plain) << error_text(plain);
  EXPECT_EQ(titles(*plain), std::vector<std::string>{"Morgon"});

  // Not a song database: the folder goes all the same.
  const std::string other = std::string("SQLite format 3\0", 16) + std::string(2000, '\0');
  // The signature passes the header check, so the refusal has to come from reading the database
  // itself.
  EXPECT_FALSE(resolve_import_source(other, std::nullopt));
  EXPECT_TRUE(leftovers("zintra-songs-bytes").empty());

  auto zipped = resolve_import_source(make_zip({{"songs/songs.sqlite", db}}), "z.zip");
  ASSERT_TRUE(zipped) << error_text(zipped);
  EXPECT_EQ(titles(*zipped), std::vector<std::string>{"Morgon"});
  // An SQLite file has at least one page of 512 bytes, so this one cannot fit into a budget of
  // 100.
  auto over = resolve_import_source(make_zip({{"songs/songs.sqlite", db}}), "z.zip", 100);
  EXPECT_EQ(error_text(over), "Zintra-backupen är för stor att packa upp (max 512 MB)");
  EXPECT_TRUE(leftovers("zintra-songs-zip").empty());
}

TEST_F(SongUploads, ReadsTheWriteAheadLogBesideTheDatabase) {
  // A database whose last song is still only in its -wal file.
  const fs::path file = dir / "wal.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // Without automatic checkpoints the table and the row stay in the log and are not copied into
  // the main file.
  exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
           "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT);"
           "INSERT INTO songs VALUES (1, 'I loggen', 'Rad');");
  // Both files must be read while the connection is open: closing the last one writes the log back
  // into the database and deletes it.
  const std::string main_bytes = TempDataDir::read(file);
  const std::string wal_bytes = TempDataDir::read(dir / "wal.sqlite-wal");
  sqlite3_close(db);
  ASSERT_FALSE(wal_bytes.empty());

  const std::string with_wal = make_zip({{"db/songs.sqlite", main_bytes}, {"db/songs.sqlite-wal", wal_bytes}});
  auto read = resolve_import_source(with_wal, std::nullopt);
  ASSERT_TRUE(read) << error_text(read);
  EXPECT_EQ(titles(*read), std::vector<std::string>{"I loggen"});

  // The log's name differs in case from the database's, so it is not taken along. What is left may
  // fail to read or hold no songs; both are accepted, but the logged song must not appear.
  const std::string without = make_zip({{"db/songs.sqlite", main_bytes}, {"db/Songs.sqlite-wal", wal_bytes}});
  auto without_log = resolve_import_source(without, std::nullopt);
  EXPECT_TRUE(!without_log || without_log->songs.empty());
  EXPECT_TRUE(leftovers("zintra-songs-zip").empty());
}

TEST_F(SongUploads, ImportsIntoTheLibraryOnlyWhatWasRead) {
  auto library = open_song_library(dir / "library.sqlite");
  ASSERT_TRUE(library);
  auto refused = import_song_bytes(*library, "hej", std::nullopt);
  ASSERT_FALSE(refused);
  // A refused import must leave the library as it was.
  EXPECT_EQ(*count_songs(*library), 0);
  auto report = import_song_bytes(*library, song_db_bytes(dir, "Morgon"), "songs.sqlite");
  ASSERT_TRUE(report) << display_text(report.error());
  EXPECT_EQ(report->imported, 1u);
  EXPECT_EQ(*count_songs(*library), 1);
}

}  // namespace
}  // namespace zx::songs
