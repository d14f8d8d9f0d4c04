/*
 * Checks the reader against small databases written in plain SQL, comparing the songs, failures
 * and skipped counts that come out. The fixture gives each test its own directory; its helpers
 * write songs.sqlite there and read it through the function that opens the file. Tests that run
 * through a table of cases remove that file between them, so that each case starts from an empty
 * database. A few open their own connection, to try the probes or to see what a read leaves
 * behind, and one covers the merging of import reports without any database.
 */
#include "songs/zintra_songs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "songs/library.h"

#include "core/testing/sqlite_file.h"
#include "core/testing/temp_data_dir.h"

namespace zx::songs {
namespace {

namespace fs = std::filesystem;

// Makes a database file with the given statements, as the desktop program would have left it.
fs::path make_db(const fs::path& file, const std::string& sql) {
  // The file is thrown away after the test, so waiting for the disk would only cost time.
  zx::testing::run_sql_file(file, "PRAGMA synchronous=OFF;" + sql);
  return file;
}

// Has neither song_book_id nor song_number, so a test built on it alone gets no songbooks.
constexpr const char* kSongsTable =
    "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, alternate_title TEXT, lyrics TEXT, "
    "verse_order TEXT, copyright TEXT, comments TEXT, ccli_number TEXT, temporary BOOLEAN);";

// With songs_songbooks present the reader takes the newer songbook layout, and with author_type it
// takes the query of four columns.
constexpr const char* kLinkTables =
    "CREATE TABLE authors (id INTEGER PRIMARY KEY, first_name TEXT, last_name TEXT, display_name TEXT);"
    "CREATE TABLE authors_songs (author_id INTEGER, song_id INTEGER, author_type TEXT);"
    "CREATE TABLE song_books (id INTEGER PRIMARY KEY, name TEXT, publisher TEXT);"
    "CREATE TABLE songs_songbooks (songbook_id INTEGER, song_id INTEGER, entry TEXT);"
    "CREATE TABLE topics (id INTEGER PRIMARY KEY, name TEXT);"
    "CREATE TABLE songs_topics (song_id INTEGER, topic_id INTEGER);";

// The line break inside the first CDATA makes two lines of verse v1; the second verse becomes c1
// with one line. The verse names are put together from type and label.
const char* const kLyrics =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><song version=\"1.0\"><lyrics>"
    "<verse label=\"1\" type=\"v\"><![CDATA[Rad ett\nRad två]]></verse>"
    "<verse label=\"1\" type=\"c\"><![CDATA[Refräng]]></verse></lyrics></song>";

// The leading colons are needed: inside zx, a plain `testing` finds zx::testing, where TempDataDir
// lives, and not GoogleTest.
class ZintraSongs : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no test sees another's files.
  testing::TempDataDir dir;

  SongImportBatch read(const std::string& sql) {
    auto batch = read_zintra_song_file(make_db(dir / "songs.sqlite", sql));
    // An EXPECT, because ASSERT cannot be used in a function that returns a value. After a failure
    // the caller gets an empty batch.
    EXPECT_TRUE(batch) << (batch ? "" : display_text(batch.error()));
    return batch ? *batch : SongImportBatch{};
  }
  SongError read_error(const std::string& sql) {
    auto batch = read_zintra_song_file(make_db(dir / "songs.sqlite", sql));
    EXPECT_FALSE(batch);
    // An unexpected success yields an error with an empty text, which does not match the texts the
    // tests compare with.
    return batch ? SongError{SongError::Kind::Message, ""} : batch.error();
  }
};

// A large database is handed on in batches within the batch limits, every song and failure once,
// in order; the whole read gathers the same.
TEST_F(ZintraSongs, ALargeDatabaseIsReadInBatches) {
  // Of the ids 1 to 1300 every tenth has lyrics with unclosed tags, which leaves 130 failures and
  // 1170 songs.
  std::string sql = std::string(kSongsTable) + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                    "WHERE i < 1300) INSERT INTO songs (id, title, lyrics) SELECT i, 'Sång ' || i, "
                    "CASE WHEN i % 10 = 0 THEN '<song><lyrics><verse>' ELSE '" + std::string(kLyrics) +
                    "' END FROM n;";
  const auto file = make_db(dir / "songs.sqlite", sql);
  std::vector<std::size_t> sizes;
  std::int64_t next_id = 1;
  std::size_t failures = 0;
  auto read = read_zintra_song_file(file, [&](SongImportBatch batch) -> Result<void, SongError> {
    EXPECT_LE(batch.songs.size(), kSongBatchSongs);
    sizes.push_back(batch.songs.size());
    for (const auto& song : batch.songs) {
      // Steps over the ids whose lyrics are broken: after song 9 the next one expected is 11. A
      // song that is missing, doubled or out of order breaks the count from there on.
      if (next_id % 10 == 0) ++next_id;
      EXPECT_EQ(song.zintra_id, next_id++);
    }
    failures += batch.failed.size();
    return {};
  });
  ASSERT_TRUE(read) << display_text(read.error());
  // 1170 songs at no more than 500 a batch need at least three batches. The exact number is left
  // open, because the byte limit may end a batch as well.
  EXPECT_GE(sizes.size(), 3u);
  EXPECT_EQ(failures, 130u);
  std::size_t songs = 0;
  for (auto size : sizes) songs += size;
  EXPECT_EQ(songs, 1170u);
  EXPECT_EQ(read_zintra_song_file(file)->songs.size(), 1170u);

  // A sink that refuses ends the read with its failure.
  int batches = 0;
  auto stopped = read_zintra_song_file(file, [&](SongImportBatch) -> Result<void, SongError> {
    ++batches;
    return fail(message_error("stopp"));
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(display_text(stopped.error()), display_text(message_error("stopp")));
  // One call and no more: after a refusal the reader neither fetches further rows nor hands on a
  // last batch.
  EXPECT_EQ(batches, 1);
}

// An import's failures are counted whole and listed only up to the first ones.
TEST(SongImportReports, FailuresAreListedUpToTheLimitAndCountedBeyond) {
  SongImportReport total;
  // Three parts of 60 failures each, with ids from 0, 100 and 200, so that an id tells which part
  // it came from.
  for (int b = 0; b < 3; ++b) {
    SongImportReport part;
    part.imported = 2;
    for (int i = 0; i < 60; ++i) part.failed.emplace_back(b * 100 + i, "fel");
    add_import_report(total, std::move(part));
  }
  EXPECT_EQ(total.imported, 6u);
  EXPECT_EQ(total.failed.size(), kMostListedFailures);
  // The count covers all 3 * 60 failures, also those that no longer fit in the list.
  EXPECT_EQ(total.failure_count(), 180u);
  EXPECT_EQ(total.failed.front().first, 0);
  // The first part fills 60 places with ids 0 to 59, and the second adds 40 more, 100 to 139,
  // before the list is full.
  EXPECT_EQ(total.failed.back().first, 139);
}

TEST_F(ZintraSongs, ReadsAWholeSongWithItsLinkedRows) {
  // Most values carry blanks to show which fields are trimmed. The comment is all blanks, the
  // second author has no display name and an empty type, and one topic has an empty name.
  const std::string sql = std::string(kSongsTable) + kLinkTables +
      "INSERT INTO songs VALUES (7, 'Morgon', 'Gryning', '" + kLyrics +
      "', 'v1 c1  v1', ' © Fri ', '  ', ' 12345 ', 0);"
      "INSERT INTO authors VALUES (1, 'Anna', 'Berg', 'Anna Berg'), (2, 'Per', 'Lind', NULL);"
      "INSERT INTO authors_songs VALUES (1, 7, ' words '), (2, 7, '');"
      "INSERT INTO song_books VALUES (3, 'Psalmer', NULL);"
      "INSERT INTO songs_songbooks VALUES (3, 7, ' 12 ');"
      "INSERT INTO topics VALUES (1, 'Morgon'), (2, ''), (3, ' Tack ');"
      "INSERT INTO songs_topics VALUES (7, 1), (7, 2), (7, 3);";
  const SongImportBatch batch = read(sql);
  ASSERT_EQ(batch.songs.size(), 1u);
  EXPECT_TRUE(batch.failed.empty());
  EXPECT_EQ(batch.skipped_temporary, 0u);

  // Fields not set here must be unset in the result too; that is how the blank comment is checked.
  StoredSong expected;
  expected.zintra_id = 7;
  expected.song.titles = {"Morgon", "Gryning"};
  expected.song.authors = {{"Anna Berg", "words"}, {"Per Lind", std::nullopt}};
  expected.song.copyright = "© Fri";
  expected.song.ccli = "12345";
  // The double blank in 'v1 c1  v1' gives no empty entry, and a verse may occur more than once.
  expected.song.verse_order = {"v1", "c1", "v1"};
  expected.song.verses = {{"v1", std::nullopt, {"Rad ett", "Rad två"}}, {"c1", std::nullopt, {"Refräng"}}};
  expected.songbooks = {{"Psalmer", "12"}};
  // The empty topic is gone, while the blanks around the third remain, unlike those of the author
  // type and the songbook entry.
  expected.topics = {"Morgon", " Tack "};
  EXPECT_EQ(batch.songs[0], expected);
}

TEST_F(ZintraSongs, RefusesFilesThatAreNoSongDatabase) {
  struct Case {
    const char* name;
    std::string sql;
    SongError::Kind kind;
    std::string text;
  };
  // The first three fail the table probe, which accepts only real tables and compares the name
  // exactly. The fourth fails the search for lyrics. The last passes both and fails when the main
  // query is prepared, hence the other kind and SQLite's own wording.
  const Case cases[] = {
      {"no songs table", "CREATE TABLE verse (id INTEGER);", SongError::Kind::Message,
       "filen saknar tabellen songs — är det en Zintra songs.sqlite?"},
      {"songs is a view", "CREATE TABLE s (id, title, lyrics); CREATE VIEW songs AS SELECT * FROM s;",
       SongError::Kind::Message, "filen saknar tabellen songs — är det en Zintra songs.sqlite?"},
      {"upper-case table name", "CREATE TABLE Songs (id, title, lyrics);", SongError::Kind::Message,
       "filen saknar tabellen songs — är det en Zintra songs.sqlite?"},
      {"no lyrics column", "CREATE TABLE songs (id, title, text);", SongError::Kind::Message,
       "filen är inte Zintra:s sångdatabas (saknar lyrics). En .zinxbak återställs med Återställ."},
      {"no title column", "CREATE TABLE songs (id, lyrics); INSERT INTO songs VALUES (1, 'x');",
       SongError::Kind::Sqlite, "sqlite: no such column: title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the next case would meet the tables of the one before.
    fs::remove(dir / "songs.sqlite");
    const SongError error = read_error(c.sql);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(display_text(error), c.text);
  }
}

TEST_F(ZintraSongs, AFileThatCannotBeOpenedIsASqliteError) {
  auto missing = read_zintra_song_file(dir / "saknas.sqlite");
  ASSERT_FALSE(missing);
  // The kind tells the caller that opening failed, as opposed to a database that opened but lacks
  // the expected tables.
  EXPECT_EQ(missing.error().kind, SongError::Kind::Sqlite);
  EXPECT_FALSE(fs::exists(dir / "saknas.sqlite"));  // never created

  auto text = read_zintra_song_file(dir.write("songs.sqlite", "bara text, ingen databas här alls........"));
  // Only the refusal is checked here, not its kind or wording.
  ASSERT_FALSE(text);
}

TEST_F(ZintraSongs, ReadsOnlyTheThreeColumnsATableMayLackTheRest) {
  // song_number is there but song_book_id is not, so the older songbook lookup is not prepared and
  // the book in song_books stays unused.
  const SongImportBatch batch = read(
      "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT, song_number TEXT);"
      "CREATE TABLE song_books (id INTEGER PRIMARY KEY, name TEXT);"
      "INSERT INTO song_books VALUES (1, 'Psalmer');"
      "INSERT INTO songs VALUES (1, 'En', 'Rad', '5');");
  ASSERT_EQ(batch.songs.size(), 1u);
  const StoredSong& song = batch.songs[0];
  EXPECT_EQ(song.song.titles, std::vector<std::string>{"En"});
  // Lyrics that are plain text and not XML become a single verse v1.
  EXPECT_EQ(song.song.verses, (std::vector<Verse>{{"v1", std::nullopt, {"Rad"}}}));
  EXPECT_FALSE(song.song.copyright);
  EXPECT_FALSE(song.song.ccli);
  EXPECT_FALSE(song.comments);
  EXPECT_TRUE(song.songbooks.empty());
  EXPECT_TRUE(song.song.verse_order.empty());
  EXPECT_FALSE(song.song.lang);
  // The reader fills in zintra_id alone; `id` keeps its starting value.
  EXPECT_EQ(song.id, 0);
}

TEST_F(ZintraSongs, TurnsEveryValueIntoText) {
  // The title column takes any value; the title shows what the value became.
  struct Case {
    const char* value;
    std::string title;
  };
  // The number cases go through the integer and real branches, the next two through the
  // replacement of invalid bytes. char(8238) and char(8295) are the direction controls U+202E and
  // U+2067. They are removed along with the line break, and a title left empty by that counts as
  // missing.
  const Case cases[] = {
      {"-7", "-7"},
      {"2.5", "2.5"},
      {"1.0", "1"},
      {"1e20", "100000000000000000000"},
      {"0.1", "0.1"},
      {"X'41FF42'", "A\xEF\xBF\xBD" "B"},
      {"CAST(X'C3A5FF' AS TEXT)", "å\xEF\xBF\xBD"},
      {"'Blå'", "Blå"},
      {"NULL", "Untitled"},
      {"''", "Untitled"},
      {"'  '", "  "},
      {"'Lov' || char(8238) || 'sång' || char(10)", "Lovsång"},  // what hides or turns text goes
      {"char(8295)", "Untitled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    fs::remove(dir / "songs.sqlite");
    const SongImportBatch batch =
        read(std::string("CREATE TABLE songs (id, title, lyrics); INSERT INTO songs VALUES (1, ") + c.value +
             ", '');");
    ASSERT_EQ(batch.songs.size(), 1u);
    EXPECT_EQ(batch.songs[0].song.titles, std::vector<std::string>{c.title});
  }
}

TEST_F(ZintraSongs, LeavesOutTemporarySongsOnly) {
  struct Case {
    const char* value;
    bool temporary;
  };
  // The flag is compared after its conversion to text, which is why 1.0 counts as 1. Letter case
  // is ignored for the word, but blanks are not.
  const Case cases[] = {
      {"1", true},      {"'1'", true},   {"'true'", true}, {"'TrUe'", true}, {"1.0", true},
      {"0", false},     {"'0'", false},  {"'yes'", false}, {"' 1'", false},  {"1.5", false},
      {"NULL", false},  {"'true '", false}, {"2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    fs::remove(dir / "songs.sqlite");
    const SongImportBatch batch = read(
        std::string("CREATE TABLE songs (id, title, lyrics, temporary); INSERT INTO songs VALUES (1, 'T', '', ") +
        c.value + ");");
    // A temporary song is counted as skipped and does not turn up among the songs.
    EXPECT_EQ(batch.skipped_temporary, c.temporary ? 1u : 0u);
    EXPECT_EQ(batch.songs.size(), c.temporary ? 0u : 1u);
  }
}

TEST_F(ZintraSongs, TakesTheZintraIdFromADecimalIdOnly) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> id;
  };
  // The largest 64-bit value is accepted, and one more is refused rather than wrapped round. A
  // refused id does not fail the song; it is read without one.
  const Case cases[] = {
      {"42", 42},          {"'+42'", 42},     {"'-3'", -3},     {"' 4'", std::nullopt},
      {"'4a'", std::nullopt}, {"NULL", std::nullopt}, {"4.5", std::nullopt},
      {"'9223372036854775807'", INT64_C(9223372036854775807)}, {"'9223372036854775808'", std::nullopt},
      {"'+-1'", std::nullopt}, {"'-'", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    fs::remove(dir / "songs.sqlite");
    const SongImportBatch batch =
        read(std::string("CREATE TABLE songs (id, title, lyrics); INSERT INTO songs VALUES (") + c.value +
             ", 'T', '');");
    ASSERT_EQ(batch.songs.size(), 1u);
    EXPECT_EQ(batch.songs[0].zintra_id, c.id);
  }
}

TEST_F(ZintraSongs, ASongThatFailsIsListedAndTheOthersAreRead) {
  // The broken rows stand first and last, to show that reading goes on after a failure and that a
  // failure in the last row is still handed on.
  const SongImportBatch batch = read(
      "CREATE TABLE songs (id, title, lyrics);"
      "INSERT INTO songs VALUES (1, 'Trasig', '<song><lyrics><verse>');"
      "INSERT INTO songs VALUES (2, 'Tom', '');"
      "INSERT INTO songs VALUES (3, 'Utan', NULL);"
      "INSERT INTO songs VALUES (NULL, 'Trasig utan id', '<verse');");
  ASSERT_EQ(batch.songs.size(), 2u);
  EXPECT_EQ(batch.songs[0].song.titles[0], "Tom");
  EXPECT_TRUE(batch.songs[0].song.verses.empty());
  EXPECT_EQ(batch.songs[1].song.titles[0], "Utan");
  EXPECT_TRUE(batch.songs[1].song.verses.empty());
  ASSERT_EQ(batch.failed.size(), 2u);
  EXPECT_EQ(batch.failed[0].first, 1);
  // rfind from position 0 tests for a prefix. The rest comes from the XML parser and is left open.
  EXPECT_EQ(batch.failed[0].second.rfind("ogiltig XML: ", 0), 0u) << batch.failed[0].second;
  // A row without a usable id is listed under 0.
  EXPECT_EQ(batch.failed[1].first, 0);
}

TEST_F(ZintraSongs, TitlesKeepTheirBlanks) {
  const SongImportBatch batch = read(
      "CREATE TABLE songs (id, title, lyrics, alternate_title);"
      "INSERT INTO songs VALUES (1, ' Ett ', '', ' Andra ');"
      "INSERT INTO songs VALUES (2, 'Två', '', '');"
      "INSERT INTO songs VALUES (3, 'Tre', '', 'Tre');");
  ASSERT_EQ(batch.songs.size(), 3u);
  EXPECT_EQ(batch.songs[0].song.titles, (std::vector<std::string>{" Ett ", " Andra "}));
  EXPECT_EQ(batch.songs[1].song.titles, (std::vector<std::string>{"Två"}));
  // An alternate title equal to the main one is not merged with it.
  EXPECT_EQ(batch.songs[2].song.titles, (std::vector<std::string>{"Tre", "Tre"}));
}

TEST_F(ZintraSongs, NamesAuthorsFromWhatTheRowHolds) {
  struct Case {
    const char* names;  // first_name, last_name, display_name
    const char* type;   // author_type
    Author author;
  };
  // The third case has two empty names, which join to a single blank. The next two have just one
  // name, which keeps its own blanks. "Unknown" appears only when all three columns are NULL.
  const Case cases[] = {
      {"'Anna', 'Berg', 'A. Berg'", "'music'", {"A. Berg", "music"}},
      {"' Anna ', ' Berg ', '  '", "' words '", {"Anna Berg", "words"}},
      {"'', '', NULL", "NULL", {" ", std::nullopt}},
      {"NULL, ' Berg ', NULL", "'  '", {" Berg ", std::nullopt}},
      {"' Anna', NULL, ''", "''", {" Anna", std::nullopt}},
      {"NULL, NULL, NULL", "'translation'", {"Unknown", "translation"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    fs::remove(dir / "songs.sqlite");
    const SongImportBatch batch = read(
        std::string("CREATE TABLE songs (id, title, lyrics); INSERT INTO songs VALUES (1, 'T', '');"
                    "CREATE TABLE authors (id, first_name, last_name, display_name);"
                    "CREATE TABLE authors_songs (author_id, song_id, author_type);"
                    "INSERT INTO authors VALUES (5, ") +
        c.names + "); INSERT INTO authors_songs VALUES (5, 1, " + c.type + ");");
    ASSERT_EQ(batch.songs.size(), 1u);
    EXPECT_EQ(batch.songs[0].song.authors, std::vector<Author>{c.author});
  }
}

TEST_F(ZintraSongs, AuthorsWithoutTypesAndBrokenAuthorTables) {
  const SongImportBatch plain = read(
      "CREATE TABLE songs (id, title, lyrics); INSERT INTO songs VALUES (1, 'T', ''), (2, 'U', '');"
      "CREATE TABLE authors (id, first_name, last_name, display_name);"
      "CREATE TABLE authors_songs (author_id, song_id);"
      "INSERT INTO authors VALUES (5, 'Anna', 'Berg', NULL), (6, 'Per', 'Lind', 'Per Lind');"
      "INSERT INTO authors_songs VALUES (6, 1), (5, 1), (5, 2);");
  ASSERT_EQ(plain.songs.size(), 2u);
  // The order follows the link rows, 6 before 5, and not the author ids.
  EXPECT_EQ(plain.songs[0].song.authors,
            (std::vector<Author>{{"Per Lind", std::nullopt}, {"Anna Berg", std::nullopt}}));
  EXPECT_EQ(plain.songs[1].song.authors, (std::vector<Author>{{"Anna Berg", std::nullopt}}));

  fs::remove(dir / "songs.sqlite");
  // authors has no display_name, so the statement cannot be prepared. Both songs fail although
  // neither has an author, because the stored error is given to every song that asks for authors.
  const SongImportBatch broken = read(
      "CREATE TABLE songs (id, title, lyrics); INSERT INTO songs VALUES (1, 'T', ''), (2, 'U', '');"
      "CREATE TABLE authors (id, first_name, last_name);"
      "CREATE TABLE authors_songs (author_id, song_id, author_type);");
  EXPECT_TRUE(broken.songs.empty());
  ASSERT_EQ(broken.failed.size(), 2u);
  for (const auto& [id, text] : broken.failed) {
    EXPECT_EQ(text, broken.failed[0].second);
    EXPECT_EQ(text.rfind("sqlite: ", 0), 0u) << text;
  }
  EXPECT_EQ(broken.failed[1].first, 2);

  fs::remove(dir / "songs.sqlite");
  // The number 17 stays an integer in an untyped column, and the reader does not convert names.
  // Only song 2 links to that author, so song 1 is still read.
  const SongImportBatch wrong_type = read(
      "CREATE TABLE songs (id, title, lyrics); INSERT INTO songs VALUES (1, 'T', ''), (2, 'U', '');"
      "CREATE TABLE authors (id, first_name, last_name, display_name);"
      "CREATE TABLE authors_songs (author_id, song_id);"
      "INSERT INTO authors VALUES (5, 'Anna', 'Berg', 17);"
      "INSERT INTO authors_songs VALUES (5, 2);");
  ASSERT_EQ(wrong_type.songs.size(), 1u);
  ASSERT_EQ(wrong_type.failed.size(), 1u);
  EXPECT_EQ(wrong_type.failed[0].first, 2);
  EXPECT_EQ(wrong_type.failed[0].second.rfind("sqlite: ", 0), 0u);
}

TEST_F(ZintraSongs, AValueOfAnotherStorageClassNamesItsColumn) {
  const SongImportBatch batch = read(
      "CREATE TABLE songs (id, title, lyrics); INSERT INTO songs VALUES (1, 'T', ''), (2, 'U', ''), (3, 'V', '');"
      "CREATE TABLE topics (id, name); CREATE TABLE songs_topics (topic_id, song_id);"
      "INSERT INTO topics VALUES (1, 17), (2, NULL), (3, x'c3');"
      "INSERT INTO songs_topics VALUES (1, 1), (2, 2), (3, 3);");
  EXPECT_TRUE(batch.songs.empty());
  // The storage class is checked before the bytes: x'c3' is refused as a blob, not as invalid
  // UTF-8. Column 0 is the position in the topics query, not in the table.
  EXPECT_EQ(batch.failed, (std::vector<std::pair<std::int64_t, std::string>>{
                              {1, "sqlite: ogiltig kolumntyp Integer i kolumn 0"},
                              {2, "sqlite: ogiltig kolumntyp Null i kolumn 0"},
                              {3, "sqlite: ogiltig kolumntyp Blob i kolumn 0"},
                          }));
}

TEST_F(ZintraSongs, SongbooksFromTheOlderLayout) {
  // A book id in songs and no songs_songbooks table select the older lookup. Song 2 names a book
  // that does not exist and song 3 an id that is no number; both are read without a songbook. Song
  // 4 has its id as text, which works, and a blank number.
  const SongImportBatch batch = read(
      "CREATE TABLE songs (id, title, lyrics, song_book_id, song_number);"
      "CREATE TABLE song_books (id INTEGER PRIMARY KEY, name TEXT);"
      "INSERT INTO song_books VALUES (3, 'Psalmer');"
      "INSERT INTO songs VALUES (1, 'A', '', 3, ' 12 ');"
      "INSERT INTO songs VALUES (2, 'B', '', 4, '1');"
      "INSERT INTO songs VALUES (3, 'C', '', 'tre', '1');"
      "INSERT INTO songs VALUES (4, 'D', '', '3', '  ');");
  ASSERT_EQ(batch.songs.size(), 4u);
  EXPECT_EQ(batch.songs[0].songbooks, (std::vector<SongbookEntry>{{"Psalmer", "12"}}));
  EXPECT_TRUE(batch.songs[1].songbooks.empty());
  EXPECT_TRUE(batch.songs[2].songbooks.empty());
  EXPECT_EQ(batch.songs[3].songbooks, (std::vector<SongbookEntry>{{"Psalmer", std::nullopt}}));
}

TEST_F(ZintraSongs, ReadsTheFileWithoutChangingIt) {
  const fs::path file = make_db(dir / "songs.sqlite",
                                std::string(kSongsTable) + kLinkTables +
                                    "PRAGMA journal_mode=DELETE; INSERT INTO songs (id, title, lyrics) "
                                    "VALUES (1, 'A', 'x');");
  // Bytes and modification time are both taken, since rewriting the file with the same content
  // would show only in the time.
  const std::string before = testing::TempDataDir::read(file);
  const auto time = fs::last_write_time(file);
  auto batch = read_zintra_song_file(file);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->songs.size(), 1u);
  EXPECT_EQ(testing::TempDataDir::read(file), before);
  EXPECT_EQ(fs::last_write_time(file), time);
  // A journal left beside the file would mean that the reader had tried to write to it.
  EXPECT_FALSE(fs::exists(dir / "songs.sqlite-journal"));
}

TEST_F(ZintraSongs, AGeneratedColumnIsRefusedBeforeAnyRowIsRead) {
  // A few kilobytes on disk whose title would expand far past any sane value on reading.
  const SongError error = read_error(
      "CREATE TABLE songs (id INTEGER PRIMARY KEY, n INTEGER, lyrics TEXT,"
      " title TEXT GENERATED ALWAYS AS (printf('%.*c', n, 'T')) VIRTUAL);"
      "INSERT INTO songs (id, n, lyrics) VALUES (1, 20000000, 'x');");
  // Message and not Sqlite: the file is refused on purpose, and no statement failed.
  EXPECT_EQ(error.kind, SongError::Kind::Message);
  EXPECT_EQ(display_text(error), "databasen «" + (dir / "songs.sqlite").string() +
                                     "» har beräknade kolumner (tabellen «songs») och läses inte");
}

TEST_F(ZintraSongs, AWriteAheadLogDatabaseLeavesNothingBesideIt) {
  // The journal mode is stored in the file, so an ordinary connection opening it would create the
  // -wal and -shm files beside it.
  const fs::path file = make_db(dir / "songs.sqlite", std::string(kSongsTable) + kLinkTables +
                                                          "PRAGMA journal_mode=WAL; INSERT INTO songs (id, title, lyrics) "
                                                          "VALUES (1, 'A', 'x');");
  // A precondition: SQLite removes the log when the last connection closes, so any found after the
  // read would be the reader's doing.
  ASSERT_FALSE(fs::exists(dir / "songs.sqlite-wal"));
  auto batch = read_zintra_song_file(file);
  ASSERT_TRUE(batch) << display_text(batch.error());
  EXPECT_EQ(batch->songs.size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "songs.sqlite-wal"));
  EXPECT_FALSE(fs::exists(dir / "songs.sqlite-shm"));
}

TEST_F(ZintraSongs, ProbesNeverFail) {
  // The view shows that only tables count, and the name with a quote shows that names are bound
  // and not pasted into the SQL.
  make_db(dir / "songs.sqlite",
          "CREATE TABLE songs (id, title, lyrics); CREATE VIEW v AS SELECT 1; CREATE TABLE \"a'b\" (x);");
  auto db = SqliteDatabase::open((dir / "songs.sqlite").string(), {.access = SqliteAccess::ReadOnly});
  ASSERT_TRUE(db);
  EXPECT_TRUE(table_exists(*db, "songs"));
  EXPECT_FALSE(table_exists(*db, "SONGS"));
  EXPECT_FALSE(table_exists(*db, "v"));
  EXPECT_TRUE(table_exists(*db, "a'b"));
  // A set compares without regard to the order of the columns in the table.
  EXPECT_EQ(table_columns(*db, "songs"), (std::set<std::string>{"id", "title", "lyrics"}));
  EXPECT_EQ(table_columns(*db, "a'b"), (std::set<std::string>{"x"}));
  EXPECT_TRUE(table_columns(*db, "saknas").empty());
  // The whole string is looked up as one table name, which does not exist, so the part after the
  // bracket is not run as SQL.
  EXPECT_TRUE(table_columns(*db, "songs) UNION SELECT 1 --").empty());
}

TEST_F(ZintraSongs, SongsWithoutIdsAreNotTakenForOneAnother) {
  // NULL and 'x' both give no id. Had they been stored as 0, the second song would look like the
  // first one again.
  const SongImportBatch batch = read(
      "CREATE TABLE songs (id, title, lyrics);"
      "INSERT INTO songs VALUES (NULL, 'Ett', ''), ('x', 'Två', ''), (4, 'Tre', '');");
  auto library = open_song_library(dir / "library.sqlite");
  ASSERT_TRUE(library);
  auto report = import_stored_songs(*library, batch);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->imported, 3u);
  EXPECT_EQ(report->skipped_existing, 0u);
  auto again = import_stored_songs(*library, batch);
  ASSERT_TRUE(again);
  // The other two are imported a second time, because nothing identifies them.
  EXPECT_EQ(again->skipped_existing, 1u);  // only the song with an id is known again
}

TEST_F(ZintraSongs, LeavesTheCallersConnectionAsItWas) {
  make_db(dir / "songs.sqlite",
          std::string(kSongsTable) + kLinkTables +
              "INSERT INTO songs (id, title, lyrics) VALUES (1, 'A', ''), (2, 'B', '');"
              "INSERT INTO authors VALUES (1, 'Anna', 'Berg', NULL);"
              "INSERT INTO authors_songs VALUES (1, 2, NULL), (1, 1, NULL);");
  auto db = SqliteDatabase::open((dir / "songs.sqlite").string(), {.access = SqliteAccess::ReadOnly});
  ASSERT_TRUE(db);
  // The second run uses the same connection, so copies or statements left by the first would get
  // in its way. SQLite keeps the temporary schema apart from the file, which is why a read-only
  // connection can hold the copies at all.
  for (int run = 0; run < 2; ++run) {
    auto batch = read_desktop_song_db(*db);
    ASSERT_TRUE(batch) << display_text(batch.error());
    ASSERT_EQ(batch->songs.size(), 2u);
    // Song 2 finds its author although its link row was inserted before that of song 1.
    EXPECT_EQ(batch->songs[1].song.authors, (std::vector<Author>{{"Anna Berg", std::nullopt}}));
  }
  // sqlite_temp_master lists what the connection's temporary schema holds. Zero means that the
  // copied tables are gone, and their indexes with them.
  auto temp = SqliteStatement::prepare(*db, "SELECT COUNT(*) FROM sqlite_temp_master");
  ASSERT_TRUE(temp);
  ASSERT_TRUE(*temp->step());
  EXPECT_EQ(*temp->integer(0), 0);
}

TEST_F(ZintraSongs, ALinkTableWithoutSongIdFailsItsSongs) {
  // Both topic tables exist, so the reader expects topics. The copy cannot be indexed without
  // song_id and is dropped, and then the topics statement fails to prepare as well.
  const SongImportBatch batch = read(
      "CREATE TABLE songs (id, title, lyrics); INSERT INTO songs VALUES (1, 'T', '');"
      "CREATE TABLE topics (id, name); CREATE TABLE songs_topics (topic, song);");
  EXPECT_TRUE(batch.songs.empty());
  ASSERT_EQ(batch.failed.size(), 1u);
  // The song is listed with SQLite's message about the statement, not with one about the failed
  // copy.
  EXPECT_EQ(batch.failed[0].second, "sqlite: no such column: s.song_id");
}

}  // namespace
}  // namespace zx::songs
