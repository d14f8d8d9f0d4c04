/*
 * Exercises the song store against a real SQLite file in a temporary folder, checking results both
 * through the library's own calls and through a second connection. The fixture opens library_
 * before a test body runs, so the tests start from an empty store that stays open while RawDb
 * reads columns, damages a payload or plants a trigger. The second connection shows what the calls
 * hide, such as derived columns and stored JSON, and causes failures in the middle of a write.
 * Many expectations are exact texts, so a changed message, schema layout or order of search parts
 * fails here.
 */
#include "songs/library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/testing/outside_texts.h"
#include "core/testing/sqlite_file.h"
#include "core/testing/temp_data_dir.h"
#include "songs/search.h"
#include "songs/song_json.h"

namespace zx::songs {
namespace {

namespace fs = std::filesystem;

// Several tests spell out the search text of this song, "morgon\nlind\nrad ett\nrad två\npsalmer
// 12\nfri", so changing a value here means changing those expectations too.
StoredSong morgon() {
  StoredSong song;
  song.song.titles = {"Morgon"};
  song.song.authors = {{"Lind", std::nullopt}};
  song.song.copyright = "Fri";
  song.song.verses = {{"v1", std::nullopt, {"Rad ett", "Rad två"}}};
  song.songbooks = {{"Psalmer", "12"}};
  return song;
}

// Without a Zintra id the row stores NULL in zintra_id, and the import then has nothing to
// recognise the song by when it comes a second time.
StoredSong titled(std::string title, std::optional<std::int64_t> zintra_id = {}) {
  StoredSong song;
  song.song.titles = {std::move(title)};
  song.zintra_id = zintra_id;
  return song;
}

// Reads and changes the file through a connection of its own, as another program would.
class RawDb {
 public:
  // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
  // constructor. sqlite3_open creates a missing file, so a wrong path shows up as a missing table
  // and not here.
  explicit RawDb(const fs::path& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK); }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    // SQLite allocates the message and leaves the pointer null on success, hence the test before
    // streaming it. The caller must release it, and sqlite3_free accepts null.
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
  }
  // Gives the first column of the result as text, so numbers compare as strings such as "900". An
  // SQL NULL becomes the word "NULL", which a stored text of the same letters would match too.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // The pointer belongs to the statement and is valid only until the next step, so the text is
      // copied into the list at once.
      const auto* text = sqlite3_column_text(stmt, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class SongLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_song_library(file_);
    // A fatal failure in SetUp keeps the test body from running, which matters because a
    // default-constructed library_ may not be used.
    ASSERT_TRUE(opened) << display_text(opened.error());
    library_ = std::move(*opened);
  }
  std::int64_t count() {
    auto n = count_songs(library_);
    EXPECT_TRUE(n);
    // A failed count becomes -1, which no real count equals, so the caller's comparison fails as
    // well.
    return n.value_or(-1);
  }

  // The order of these members matters: file_ is built from dir_, and destruction runs backwards,
  // so library_ lets go of its connection before dir_ is destroyed.
  testing::TempDataDir dir_;
  fs::path file_ = dir_ / "data" / "nested" / "library.sqlite";
  SongLibrary library_;
};

// Whichever importer or form brings a song, the library stores and reads it under the one rule of
// texts from outside: what hides or turns a line, and a pile of marks on a letter, never reach the
// pages, in a title, a verse line, an author, a songbook or a comment; real scripts stay whole. A
// row written before the rule (by an older program, or restored) is read the same way.
TEST_F(SongLibraryTest, EverySongTextKeepsToTheRuleOfOutsideTexts) {
  for (const auto& t : zx::testing::hostile_outside_texts()) {
    SCOPED_TRACE(t.name);
    StoredSong song = titled("Titel " + t.text);
    song.song.verses = {{"v1", std::nullopt, {"Rad " + t.text, "Rad två"}}};
    song.song.authors = {{"Lind " + t.text, std::nullopt}};
    song.songbooks = {{"Psalmer " + t.text, std::nullopt}};
    song.comments = "rad ett\n" + t.text;
    auto id = insert_song(library_, song);
    ASSERT_TRUE(id);
    auto stored = get_song(library_, *id);
    ASSERT_TRUE(stored && *stored);
    const Song& kept = (*stored)->song;
    EXPECT_EQ(kept.titles, std::vector<std::string>{"Titel " + t.visible});
    EXPECT_EQ(kept.verses[0].lines, (std::vector<std::string>{"Rad " + t.visible, "Rad två"}));
    EXPECT_EQ(kept.authors[0].name, "Lind " + t.visible);
    EXPECT_EQ((*stored)->songbooks[0].name, "Psalmer " + t.visible);
    EXPECT_EQ((*stored)->comments, "rad ett\n" + t.visible);
    // An edit is kept the same way.
    song = **stored;
    // The edit starts from the stored song because update_song needs the row's id. The hostile
    // text goes into the line that was harmless at insert, so a clean result must come from the
    // update's own path.
    song.song.verses[0].lines[1] = "Ny " + t.text;
    ASSERT_TRUE(update_song(library_, song));
    EXPECT_EQ((*get_song(library_, *id))->song.verses[0].lines[1], "Ny " + t.visible);
  }
  for (const auto& t : zx::testing::kept_outside_texts()) {
    SCOPED_TRACE(t.name);
    StoredSong song = titled(t.text);
    song.song.verses = {{"v1", std::nullopt, {t.text}}};
    auto id = insert_song(library_, song);
    ASSERT_TRUE(id);
    EXPECT_EQ((*get_song(library_, *id))->song.verses[0].lines[0], t.text);
  }
  // A row another program wrote with an override in a line is read without it.
  StoredSong written = morgon();
  auto id = insert_song(library_, written);
  ASSERT_TRUE(id);
  {
    RawDb raw(file_);
    // The change touches only the JSON in payload, behind the library's back. As no library call
    // wrote the character, get_song has to remove it while reading.
    raw.exec("UPDATE songs SET payload = replace(payload, 'Rad ett', 'Rad ' || char(0x202E) || 'ett') WHERE id = " +
             std::to_string(*id));
  }
  EXPECT_EQ((*get_song(library_, *id))->song.verses[0].lines[0], "Rad ett");
}

TEST_F(SongLibraryTest, OpenCreatesFoldersAndSchemaAndKeepsRows) {
  EXPECT_TRUE(fs::exists(file_));
  EXPECT_EQ(library_.path(), file_);
  EXPECT_EQ(count(), 0);
  auto song = morgon();
  ASSERT_TRUE(insert_song(library_, song));
  // Drops the fixture's handle, the only one in this test, so the row counted below comes from a
  // newly opened connection. From here on library_ is an empty slot and must not be used.
  library_ = {};

  auto reopened = open_song_library(file_);
  ASSERT_TRUE(reopened);
  auto n = count_songs(*reopened);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);

  RawDb raw(file_);
  // sqlite_master keeps the statement's text, so the line breaks and indentation of the CREATE
  // TABLE are part of what is compared.
  EXPECT_EQ(raw.column("SELECT sql FROM sqlite_master WHERE name = 'songs'"),
            std::vector<std::string>{"CREATE TABLE songs (\n"
                                     "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                                     "    zintra_id INTEGER,\n"
                                     "    title TEXT NOT NULL,\n"
                                     "    search_text TEXT NOT NULL,\n"
                                     "    payload TEXT NOT NULL\n"
                                     ")"});
  // An INTEGER PRIMARY KEY is the rowid itself and has no index of its own, so only the two named
  // indexes are listed.
  EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            (std::vector<std::string>{"idx_songs_title", "idx_songs_zintra_id"}));
}

TEST_F(SongLibraryTest, OpenRefusesWhatCannotBeALibrary) {
  // The kind shows where opening stopped: a file with foreign content is refused with a message, a
  // parent that is not a folder fails as Io, and a path that is not UTF-8 fails as Sqlite.
  const struct {
    fs::path path;
    SongError::Kind kind;
  } cases[] = {
      {dir_ / "not-sqlite.sqlite", SongError::Kind::Message},        // a text file
      {dir_ / "a-file" / "library.sqlite", SongError::Kind::Io},     // parent is a file
      {dir_ / "bad\xff" "name.sqlite", SongError::Kind::Sqlite},     // not UTF-8
  };
  dir_.write("not-sqlite.sqlite", std::string(200, 'x'));
  dir_.write("a-file", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto opened = open_song_library(c.path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, c.kind) << display_text(opened.error());
  }
}

TEST_F(SongLibraryTest, AnotherProgramsDatabaseIsRefusedAndLeftByteIdentical) {
  // Another program's song database (its own "songs" table), one with no songs table, a text
  // file and a FIFO: none is a library, and none may change.
  const auto foreign = dir_ / "foreign.sqlite";
  // The table has the right name but other columns, so finding a table called songs is not enough
  // to accept a file.
  testing::run_sql_file(foreign, "CREATE TABLE songs (id INTEGER PRIMARY KEY, name TEXT, lyrics BLOB);"
                                 "INSERT INTO songs (name) VALUES ('Psalm 1');");
  const auto other = dir_ / "other.sqlite";
  testing::run_sql_file(other, "CREATE TABLE verse (book INTEGER, text TEXT);");
  const auto text = dir_.write("text.sqlite", std::string(200, 'x'));
  const auto fifo = dir_ / "fifo.sqlite";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& file : {foreign, other, text, fifo}) {
    SCOPED_TRACE(file.string());
    // Only regular files are read back, since opening a FIFO for reading would wait for a writer
    // that never comes.
    const std::string before = fs::is_regular_file(file) ? testing::TempDataDir::read(file) : "";
    auto opened = open_song_library(file);
    ASSERT_FALSE(opened);
    EXPECT_EQ(display_text(opened.error()),
              "«" + file.string() + "» är inget sångbibliotek för zintrax — filen lämnades orörd");
    if (fs::is_regular_file(file)) { EXPECT_EQ(testing::TempDataDir::read(file), before); }
  }
  // An empty file is a new library.
  EXPECT_TRUE(open_song_library(dir_.write("empty.sqlite", "")));
}

TEST_F(SongLibraryTest, NameLookingLikeAUriIsAPlainFile) {
  // Were this path taken as a URI, the part after the question mark would be a parameter asking
  // for a database in memory. The song is therefore inserted first, and the file must then exist
  // under the whole odd name.
  const auto odd = dir_ / "file:odd.sqlite?mode=memory";
  auto opened = open_song_library(odd);
  ASSERT_TRUE(opened) << display_text(opened.error());
  auto song = morgon();
  ASSERT_TRUE(insert_song(*opened, song));
  EXPECT_TRUE(fs::exists(odd));
}

TEST_F(SongLibraryTest, InsertAssignsRowIdAndDerivedColumns) {
  auto first = morgon();
  // A wrong id on purpose: the insert must ignore it, take the row's id from the table (1 in a new
  // file) and write that back into the song.
  first.id = 5;
  first.zintra_id = 900;
  auto id = insert_song(library_, first);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1);
  EXPECT_EQ(first.id, 1);

  // A song with no titles at all is stored as "Untitled", while one whose title is an empty string
  // keeps it. The placeholder stays out of search_text, which is empty for both rows.
  StoredSong untitled;
  ASSERT_TRUE(insert_song(library_, untitled));
  auto empty_title = titled("");
  ASSERT_TRUE(insert_song(library_, empty_title));

  RawDb raw(file_);
  EXPECT_EQ(raw.column("SELECT title FROM songs ORDER BY id"), (std::vector<std::string>{"Morgon", "Untitled", ""}));
  EXPECT_EQ(raw.column("SELECT zintra_id FROM songs ORDER BY id"), (std::vector<std::string>{"900", "NULL", "NULL"}));
  EXPECT_EQ(raw.column("SELECT search_text FROM songs ORDER BY id"),
            (std::vector<std::string>{"morgon\nlind\nrad ett\nrad två\npsalmer 12\nfri", "", ""}));
  // `first` now carries id 1, so this also proves that the payload was written with the assigned
  // id and not with the 5 it came with.
  EXPECT_EQ(raw.column("SELECT payload FROM songs WHERE id = 1"), std::vector<std::string>{stored_song_to_json(first)});

  auto got = get_song(library_, 1);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, first);
  EXPECT_EQ(count(), 3);
}

TEST(BuildSearchText, EveryPartInOrderLowerCased) {
  StoredSong song;
  song.song.titles = {"ÅR", "Second"};
  song.song.authors = {{"Lind", "words"}, {"", std::nullopt}};
  song.song.verses = {{"v1", std::nullopt, {"A", "B"}}, {"c", std::nullopt, {"ΣΟΦΟΣ"}}};
  song.topics = {"Tro"};
  song.songbooks = {{"Psalmer", "12"}, {"Lovsång", std::nullopt}};
  song.comments = "Kom";
  song.song.ccli = "77";
  song.song.copyright = "© Fri";
  EXPECT_EQ(build_search_text(song), "år\nsecond\nlind\n\na\nb\nσοφος\ntro\npsalmer 12\nlovsång\nkom\n77\n© fri");
  EXPECT_EQ(build_search_text(morgon()), "morgon\nlind\nrad ett\nrad två\npsalmer 12\nfri");
  EXPECT_EQ(build_search_text(StoredSong{}), "");
}

TEST_F(SongLibraryTest, UpdateRewritesRowOrRefuses) {
  auto song = morgon();
  ASSERT_TRUE(insert_song(library_, song));
  song.song.titles = {"Kväll"};
  song.zintra_id = 4;
  ASSERT_TRUE(update_song(library_, song));
  RawDb raw(file_);
  // In SQL, || gives NULL as soon as one operand is NULL, so this single value also proves that
  // zintra_id was filled in by the update.
  EXPECT_EQ(raw.column("SELECT title || '|' || zintra_id || '|' || search_text FROM songs"),
            std::vector<std::string>{"Kväll|4|kväll\nlind\nrad ett\nrad två\npsalmer 12\nfri"});

  // An id of zero or below counts as missing, while 2 is a possible id that no row has. The two
  // get different messages, and the check after the loop shows that the existing row was not
  // touched.
  const struct {
    std::int64_t id;
    std::string message;
  } refused[] = {{0, "sången saknar id"}, {-3, "sången saknar id"}, {2, "sången finns inte i biblioteket"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.id);
    auto other = titled("Annan");
    other.id = c.id;
    auto updated = update_song(library_, other);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind, SongError::Kind::Message);
    EXPECT_EQ(display_text(updated.error()), c.message);
  }
  EXPECT_EQ(raw.column("SELECT title FROM songs"), std::vector<std::string>{"Kväll"});
}

TEST_F(SongLibraryTest, GetGivesNoneOrNamesTheRowThatDoesNotRead) {
  auto song = morgon();
  ASSERT_TRUE(insert_song(library_, song));
  // A row that does not exist is a success holding an empty optional. Only a row that exists but
  // cannot be read is an error.
  auto none = get_song(library_, 2);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  RawDb raw(file_);
  // The new payload is well-formed JSON but an array, so it passes a JSON parser and fails on its
  // shape.
  raw.exec("UPDATE songs SET payload = '[1, 2]' WHERE id = 1");
  auto broken = get_song(library_, 1);
  ASSERT_FALSE(broken);
  EXPECT_EQ(display_text(broken.error()), "sång 1 i biblioteket går inte att läsa: den sparade posten är skadad");
}

TEST_F(SongLibraryTest, FailedIdUpdateLeavesNoRow) {
  RawDb raw(file_);
  // The row's id is known only after the INSERT, so the payload is written again by an UPDATE, and
  // this trigger stops that second write. RAISE(ABORT) undoes just the failing statement, so the
  // store itself has to take back the inserted row.
  raw.exec("CREATE TRIGGER no_second_write BEFORE UPDATE OF payload ON songs "
           "WHEN NEW.payload LIKE '%\"Trasig\"%' BEGIN SELECT RAISE(ABORT, 'nej'); END");
  auto broken = titled("Trasig");
  broken.id = 9;
  auto inserted = insert_song(library_, broken);
  ASSERT_FALSE(inserted);
  EXPECT_EQ(display_text(inserted.error()), "sqlite: nej");
  // A failed insert leaves the caller's song as it was, including the id it came with.
  EXPECT_EQ(broken.id, 9);
  EXPECT_EQ(count(), 0);

  auto fine = titled("Hel");
  // A later insert on the same connection must work, which shows that the failure left no
  // transaction open.
  ASSERT_TRUE(insert_song(library_, fine));
  EXPECT_EQ(raw.column("SELECT payload FROM songs"), std::vector<std::string>{stored_song_to_json(fine)});
}

TEST_F(SongLibraryTest, ImportSkipsExistingAndCollectsFailures) {
  RawDb raw(file_);
  raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON songs WHEN NEW.title = 'Trasig' "
           "BEGIN SELECT RAISE(ABORT, 'vägrad'); END");
  // Built anew for both runs, so ids or moved-out songs from the first import cannot affect the
  // second.
  auto batch = [] {
    SongImportBatch b;
    b.songs = {titled("Ett", 1), titled("Två", 2), titled("Utan id"), titled("Trasig", 3), titled("Ett igen", 1)};
    b.failed = {{40, "trasig text"}};
    b.skipped_temporary = 2;
    return b;
  };
  auto first = import_stored_songs(library_, batch());
  ASSERT_TRUE(first) << display_text(first.error());
  EXPECT_EQ(first->imported, 3u);
  EXPECT_EQ(first->skipped_existing, 1u);  // the second song with Zintra id 1
  EXPECT_EQ(first->skipped_temporary, 2u);
  // Failures that came with the batch stand first, followed by those met while storing. One
  // refused song does not stop the import: "Ett igen" after it is still examined and skipped.
  EXPECT_EQ(first->failed, (std::vector<std::pair<std::int64_t, std::string>>{{40, "trasig text"}, {3, "sqlite: vägrad"}}));

  auto second = import_stored_songs(library_, batch());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->imported, 1u);  // only the song without a Zintra id
  // Ids 1 and 2 are there already and 1 occurs twice in the batch, which makes three. "Trasig" was
  // never stored, so it is tried again and not counted as existing.
  EXPECT_EQ(second->skipped_existing, 3u);
  EXPECT_EQ(raw.column("SELECT title FROM songs ORDER BY id"),
            (std::vector<std::string>{"Ett", "Två", "Utan id", "Utan id"}));
  // Compares the id inside the JSON with the row's own id, as the two are written separately and
  // must agree.
  EXPECT_EQ(raw.column("SELECT count(*) FROM songs WHERE json_extract(payload, '$.id') = id"),
            std::vector<std::string>{"4"});
}

TEST_F(SongLibraryTest, BackupIsAWorkingCopyThatReplacesTheOldOne) {
  auto song = morgon();
  ASSERT_TRUE(insert_song(library_, song));
  const auto target = dir_ / "backup.sqlite";
  // The old file at the target is not a database, so the backup has to replace it and cannot write
  // into it.
  dir_.write("backup.sqlite", "an older backup");
  ASSERT_TRUE(backup_song_library(library_, target));
  auto copy = open_song_library(target);
  ASSERT_TRUE(copy);
  auto got = get_song(*copy, 1);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, song);

  // The online-backup copy, which backs up when VACUUM INTO cannot run.
  auto second = titled("Kväll");
  ASSERT_TRUE(insert_song(library_, second));
  // `copy` still has the previous backup at this path open while the new one takes its place.
  ASSERT_TRUE(copy_song_library(library_, target));
  auto copy2 = open_song_library(target);
  ASSERT_TRUE(copy2);
  auto n = count_songs(*copy2);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  // Looks only at the top folder, where the backup was written; the library itself lies deeper, in
  // data/nested.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(SongLibraryTest, FailedBackupKeepsWhatWasThere) {
  auto song = morgon();
  ASSERT_TRUE(insert_song(library_, song));
  // The target is a folder with something in it, so a backup that cleared its target first would
  // lose the content checked below.
  const auto folder = dir_ / "a-folder";
  fs::create_directories(folder / "inside");
  auto into_folder = backup_song_library(library_, folder);
  ASSERT_FALSE(into_folder);
  EXPECT_EQ(into_folder.error().kind, SongError::Kind::Io);
  EXPECT_TRUE(fs::exists(folder / "inside"));

  // The name holds a byte that is not valid in UTF-8. The refusal must come before the old backup
  // is touched, hence the comparison of its content.
  const auto not_utf8 = dir_.write("old\xff.sqlite", "an older backup");
  auto refused = backup_song_library(library_, not_utf8);
  ASSERT_FALSE(refused);
  EXPECT_EQ(display_text(refused.error()), "sökvägen till säkerhetskopian är inte UTF-8");
  EXPECT_EQ(testing::TempDataDir::read(not_utf8), "an older backup");

  // Opening a library creates missing folders, but a backup into a missing folder is expected to
  // fail.
  auto missing_folder = backup_song_library(library_, dir_ / "missing" / "backup.sqlite");
  EXPECT_FALSE(missing_folder);
}

}  // namespace
}  // namespace zx::songs
