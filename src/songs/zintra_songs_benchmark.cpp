// Reading a Zintra song database of a large church: 20,000 songs, each with three authors, a
// songbook entry and two topics, in link tables keyed by (author or book or topic, song) as the
// desktop program keeps them, so that a lookup by song finds no index of its own.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "core/testing/temp_data_dir.h"
#include "songs/zintra_songs.h"

namespace zx::songs {
namespace {

// The recursive insert below repeats this number in its SQL, and the size check in the benchmark
// needs the two to agree.
constexpr int kZintraSongs = 20000;

// sqlite3_exec stops at the first failing statement. In the batch below COMMIT is then not
// reached, closing the connection rolls everything back, and the benchmark reports a failed read.
void exec(sqlite3* db, const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

const std::filesystem::path& zintra_db() {
  // Both statics are set up on the first call and kept until the program ends, so repeated runs
  // share one file. The directory comes first because the file's path is built from it.
  static zx::testing::TempDataDir dir;
  static const std::filesystem::path file = [] {
    const auto path = dir / "songs.sqlite";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The links are spread by remainders: song 1 gets authors 8, 12 and 14, book 2 and topics 2
    // and 9. A single transaction without waiting for the disk keeps the setup short.
    exec(db,
         "PRAGMA synchronous=OFF; BEGIN;"
         "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, alternate_title TEXT, lyrics TEXT,"
         " verse_order TEXT, copyright TEXT, comments TEXT, ccli_number TEXT, temporary BOOLEAN);"
         "CREATE TABLE authors (id INTEGER PRIMARY KEY, first_name TEXT, last_name TEXT, display_name TEXT);"
         "CREATE TABLE authors_songs (author_id INTEGER, song_id INTEGER, author_type TEXT,"
         " PRIMARY KEY (author_id, song_id, author_type));"
         "CREATE TABLE song_books (id INTEGER PRIMARY KEY, name TEXT);"
         "CREATE TABLE songs_songbooks (songbook_id INTEGER, song_id INTEGER, entry TEXT,"
         " PRIMARY KEY (songbook_id, song_id, entry));"
         "CREATE TABLE topics (id INTEGER PRIMARY KEY, name TEXT);"
         "CREATE TABLE songs_topics (song_id INTEGER, topic_id INTEGER, PRIMARY KEY (topic_id, song_id));"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
         " INSERT INTO songs SELECT i, 'Sång ' || i, NULL, '<song version=\"1.0\"><lyrics>"
         "<verse type=\"v\" label=\"1\"><![CDATA[Herre, din nåd\när ny varje morgon]]></verse>"
         "<verse type=\"c\" label=\"1\"><![CDATA[Halleluja]]></verse></lyrics></song>',"
         " 'v1 c1', 'Fri', NULL, '' || (1000000 + i), 0 FROM n;"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)"
         " INSERT INTO authors SELECT i, 'Förnamn' || i, 'Efternamn' || i, NULL FROM n;"
         "INSERT INTO authors_songs SELECT (id * 7) % 600 + 1, id, 'words' FROM songs;"
         "INSERT INTO authors_songs SELECT (id * 11) % 600 + 1, id, 'music' FROM songs;"
         "INSERT INTO authors_songs SELECT (id * 13) % 600 + 1, id, 'translation' FROM songs;"
         "INSERT INTO song_books VALUES (1, 'Psalmer'), (2, 'Lovsång');"
         "INSERT INTO songs_songbooks SELECT id % 2 + 1, id, '' || (id % 900) FROM songs;"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
         " INSERT INTO topics SELECT i, 'Ämne ' || i FROM n;"
         "INSERT INTO songs_topics SELECT id, id % 40 + 1 FROM songs;"
         "INSERT INTO songs_topics SELECT id, (id + 7) % 40 + 1 FROM songs;"
         "COMMIT;");
    sqlite3_close(db);
    return path;
  }();
  return file;
}

void BM_ReadZintraSongDb(benchmark::State& state) {
  // Made before the loop, so that the timing covers opening, probing, copying the link tables and
  // reading, but not building the file.
  const auto& file = zintra_db();
  for (auto _ : state) {
    auto batch = read_zintra_song_file(file);
    // The test of `batch` comes first, as a failed read has no songs to count.
    if (!batch || batch->songs.size() != kZintraSongs) state.SkipWithError("read failed");
    // Keeps the compiler from removing a read whose result is otherwise unused.
    benchmark::DoNotOptimize(batch);
  }
}
BENCHMARK(BM_ReadZintraSongDb)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx::songs
