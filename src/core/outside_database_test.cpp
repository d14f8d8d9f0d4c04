#include "core/outside_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/sqlite_file.h"
#include "core/testing/temp_data_dir.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
using testing::TempDataDir;


// The first column of every row of `sql`, as text; a failure gives "fel: " and SQLite's message.
std::vector<std::string> column(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::string> values;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return {"fel: " + std::string(sqlite3_errmsg(db))};
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    values.emplace_back(text != nullptr ? text : "");
  }
  if (rc != SQLITE_DONE) values.push_back("fel: " + std::string(sqlite3_errmsg(db)));
  sqlite3_finalize(stmt);
  return values;
}

TEST(OutsideDatabase, ReadsWithoutCreatingAnythingBesideTheFile) {
  TempDataDir dir;
  const auto file = dir / "songs.sqlite";
  // A database in WAL mode whose log was checkpointed and removed when its program closed it.
  testing::run_sql_file(file, "PRAGMA journal_mode=WAL; CREATE TABLE songs (title TEXT); INSERT INTO songs VALUES ('Psalm');");
  ASSERT_EQ(TempDataDir::names_in(dir.path()), std::vector<std::string>{"songs.sqlite"});
  const std::string before = TempDataDir::read(file);
  {
    auto db = open_outside_database(file);
    ASSERT_TRUE(db.has_value()) << db.error().text;
    EXPECT_FALSE(db->reads_private_copy());
    EXPECT_EQ(column(db->handle(), "SELECT title FROM songs"), std::vector<std::string>{"Psalm"});
    EXPECT_EQ(TempDataDir::names_in(dir.path()), std::vector<std::string>{"songs.sqlite"});
    // Writes are refused.
    EXPECT_EQ(sqlite3_exec(db->handle(), "INSERT INTO songs VALUES ('x')", nullptr, nullptr, nullptr) == SQLITE_OK, false);
  }
  EXPECT_EQ(TempDataDir::names_in(dir.path()), std::vector<std::string>{"songs.sqlite"});
  EXPECT_EQ(TempDataDir::read(file), before);
}

TEST(OutsideDatabase, OnlyTheTemporarySchemaIsWrittenAndTheGuardComesBack) {
  TempDataDir dir;
  const auto file = dir / "songs.sqlite";
  const auto logged = dir / "logged.sqlite";  // opened from a private copy, which SQLite could write
  for (const auto& path : {file, logged}) {
    testing::run_sql_file(path, "CREATE TABLE links (author INTEGER, song INTEGER); INSERT INTO links VALUES (1, 7);");
  }
  std::ofstream(dir / "logged.sqlite-journal") << std::string(512, '\0');  // a journal that holds nothing
  const std::string before = TempDataDir::read(file);
  for (const auto& path : {file, logged}) {
    SCOPED_TRACE(path.filename().string());
    auto db = open_outside_database(path);
    ASSERT_TRUE(db.has_value()) << db.error().text;
    EXPECT_EQ(db->reads_private_copy(), path == logged);
    auto made = exec_in_temp_schema(*db, "CREATE TEMP TABLE links AS SELECT * FROM main.links;"
                                                  "CREATE INDEX temp.links_by_song ON links (song);");
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_EQ(column(db->handle(), "SELECT song FROM links"), std::vector<std::string>{"7"});  // the copy
    // The guard is back for anything else, the temporary schema included.
    EXPECT_NE(sqlite3_exec(db->handle(), "CREATE TEMP TABLE other (a)", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_NE(sqlite3_exec(db->handle(), "INSERT INTO main.links VALUES (2, 8)", nullptr, nullptr, nullptr), SQLITE_OK);
    // A failing statement reports SQLite's text and puts the guard back too.
    auto failed = exec_in_temp_schema(*db, "CREATE TEMP TABLE links (a);");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text.find("already exists"), std::string::npos) << failed.error().text;
    EXPECT_NE(sqlite3_exec(db->handle(), "CREATE TEMP TABLE other (a)", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(exec_in_temp_schema(*db, "DROP TABLE temp.links;"));
    EXPECT_EQ(column(db->handle(), "SELECT song FROM links"), std::vector<std::string>{"7"});  // the file's own
  }
  EXPECT_EQ(TempDataDir::read(file), before);
  EXPECT_EQ(TempDataDir::names_in(dir.path()),
            (std::vector<std::string>{"logged.sqlite", "logged.sqlite-journal", "songs.sqlite"}));
}

TEST(OutsideDatabase, ALogBesideTheFileIsReadFromAPrivateCopy) {
  TempDataDir dir;
  const auto file = dir / "songs.sqlite";
  testing::run_sql_file(file, "PRAGMA journal_mode=WAL; CREATE TABLE songs (title TEXT);");
  // A second program keeps the database open with an unmerged log, as a running Zintra would.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
  sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0; INSERT INTO songs VALUES ('Ny sång');", nullptr, nullptr, nullptr);
  const auto listed = TempDataDir::names_in(dir.path());
  const std::string wal = TempDataDir::read(dir / "songs.sqlite-wal");
  ASSERT_FALSE(wal.empty());
  {
    auto db = open_outside_database(file);
    ASSERT_TRUE(db.has_value()) << db.error().text;
    EXPECT_TRUE(db->reads_private_copy());
    EXPECT_EQ(column(db->handle(), "SELECT title FROM songs"), std::vector<std::string>{"Ny sång"});
  }
  EXPECT_EQ(TempDataDir::names_in(dir.path()), listed);
  EXPECT_EQ(TempDataDir::read(dir / "songs.sqlite-wal"), wal);
  sqlite3_close(writer);
}

TEST(OutsideDatabase, RefusesGeneratedColumnsAndBoundsValues) {
  TempDataDir dir;
  const auto generated = dir / "generated.sqlite";
  // A few kilobytes that would expand past any sane value on reading.
  testing::run_sql_file(generated,
                        "CREATE TABLE songs (n INTEGER, title TEXT GENERATED ALWAYS AS (printf('%.*c', n, 'T')) VIRTUAL);"
                        "INSERT INTO songs (n) VALUES (20000000);");
  auto refused = open_outside_database(generated);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, SqliteError::Kind::Refused);
  EXPECT_EQ(refused.error().text,
            "databasen «" + generated.string() + "» har beräknade kolumner (tabellen «songs») och läses inte");

  // A view may compute big values too: no value grows past the limit.
  const auto view = dir / "view.sqlite";
  testing::run_sql_file(view, "CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (20000000);"
                              "CREATE VIEW songs AS SELECT zeroblob(n) AS title FROM t;");
  auto db = open_outside_database(view);
  ASSERT_TRUE(db.has_value()) << db.error().text;
  EXPECT_EQ(column(db->handle(), "SELECT title FROM songs"), std::vector<std::string>{"fel: string or blob too big"});
}

TEST(OutsideDatabase, OnlyRegularFilesAreOpened) {
  TempDataDir dir;
  const auto fifo = dir / "songs.sqlite";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto refused = open_outside_database(fifo);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "«" + fifo.string() + "» är ingen vanlig fil");

  auto missing = open_outside_database(dir / "saknas.sqlite");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, SqliteError::Kind::Io);

  // A file that is no database opens; its first query fails as SQLite's own would.
  auto text = open_outside_database(dir.write("text.sqlite", "inte en databas, men lång nog att läsas som en sida............"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(column(text->handle(), "SELECT 1 FROM sqlite_schema"), std::vector<std::string>{"fel: file is not a database"});

  // A name that looks like a URI or carries "?" and "%" is still the file itself.
  const auto odd = dir / "file:a?b%20#c.sqlite";
  testing::run_sql_file(odd, "CREATE TABLE t (x);");
  EXPECT_TRUE(open_outside_database(odd).has_value());
}

}  // namespace
}  // namespace zx
