/*
 * Runs the wrapper against real database files in a temporary folder that each test makes for
 * itself. open_or_fail gives a connection and column turns one query into a list, with a failure
 * as a "fel: " entry, so results and errors are compared in the same way. Blocks in braces matter:
 * their end closes a connection or drops a transaction, and the checks after them look at what
 * remains. The expected English messages are SQLite's own.
 */
#include "core/sqlite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/temp_data_dir.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
using testing::TempDataDir;

constexpr SqliteOpenOptions kCreate{.access = SqliteAccess::ReadWriteCreate};

// EXPECT is used because ASSERT's bare return does not compile in a function that gives a value.
// After a failed open the test goes on with an empty SqliteDatabase, whose handle is null.
SqliteDatabase open_or_fail(const fs::path& file, const SqliteOpenOptions& options = kCreate) {
  auto db = SqliteDatabase::open(file.string(), options);
  EXPECT_TRUE(db) << display_text(db.error());
  return db ? std::move(*db) : SqliteDatabase();
}

// The first column of every row as text, or "fel: " and the failure's text.
std::vector<std::string> column(const SqliteDatabase& db, const std::string& sql) {
  // A query can fail here or at a step, as preparing may already read the schema; both give the
  // same kind of entry.
  auto statement = SqliteStatement::prepare(db, sql);
  if (!statement) return {"fel: " + statement.error().text};
  std::vector<std::string> values;
  for (;;) {
    auto row = statement->step();
    if (!row) {
      values.push_back("fel: " + row.error().text);
      break;
    }
    if (!*row) break;
    // as_text gives a view that the next step ends, so the list keeps a copy.
    values.emplace_back(statement->as_text(0));
  }
  return values;
}

TEST(Sqlite, OpensAsAskedAndReportsWhatFails) {
  TempDataDir dir;
  const fs::path missing = dir / "saknas.sqlite";
  // Neither mode may create the file, so both opens fail and the folder stays without it.
  for (const SqliteAccess access : {SqliteAccess::ReadOnly, SqliteAccess::ReadWrite}) {
    auto refused = SqliteDatabase::open(missing.string(), {.access = access});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SqliteError::Kind::Sqlite);
    EXPECT_EQ(refused.error().text, "unable to open database file");
    EXPECT_FALSE(fs::exists(missing));
  }

  const fs::path file = dir / "ny.sqlite";
  {
    SqliteDatabase db = open_or_fail(file);
    ASSERT_TRUE(db.exec("CREATE TABLE t (a); INSERT INTO t VALUES (1);"));
  }
  SqliteDatabase reader = open_or_fail(file, {.access = SqliteAccess::ReadOnly});
  EXPECT_EQ(column(reader, "SELECT a FROM t"), std::vector<std::string>{"1"});
  auto write = reader.exec("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind, SqliteError::Kind::Sqlite);
  EXPECT_EQ(write.error().text, "attempt to write a readonly database");

  // The file is opened ReadWrite, so what refuses the insert is query_only and not the access
  // mode; the count stays 1.
  SqliteDatabase guarded = open_or_fail(file, {.access = SqliteAccess::ReadWrite, .query_only = true});
  EXPECT_FALSE(guarded.exec("INSERT INTO t VALUES (2)"));
  EXPECT_EQ(column(guarded, "SELECT count(*) FROM t"), std::vector<std::string>{"1"});

  // A file that is no database opens; its first read fails with SQLite's text.
  const fs::path corrupt = dir.write("trasig.sqlite", std::string(4096, 'x'));
  SqliteDatabase damaged = open_or_fail(corrupt, {.access = SqliteAccess::ReadOnly});
  EXPECT_EQ(column(damaged, "SELECT 1 FROM sqlite_schema"), std::vector<std::string>{"fel: file is not a database"});
  // Looking up t needs the schema, so here the failure comes from prepare, before any step.
  auto prepared = SqliteStatement::prepare(damaged, "SELECT * FROM t");
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().text, "file is not a database");
}

TEST(Sqlite, BindFailuresAreReported) {
  TempDataDir dir;
  // A value_limit of 16 is itself allowed: 17 bytes are refused below and 16 are bound.
  SqliteDatabase db = open_or_fail(dir / "db.sqlite", {.access = SqliteAccess::ReadWriteCreate, .value_limit = 16});
  auto statement = SqliteStatement::prepare(db, "SELECT ?1");
  ASSERT_TRUE(statement);
  const std::string long_text(17, 'a');
  struct Case {
    const char* name;
    Result<void, SqliteError> bound;
    std::string text;
  };
  // The binds run in this order while the array is built, and each Result keeps its own copy of
  // the message, so later failures do not disturb earlier ones. The only parameter is ?1, so 0 and
  // 2 are out of range; bind_all binds 1 to ?1 and fails on its second value.
  const Case cases[] = {
      {"index 0", statement->bind(0, std::int64_t{1}), "column index out of range"},
      {"index past the last", statement->bind(2, std::string_view("x")), "column index out of range"},
      {"null past the last", statement->bind_null(2), "column index out of range"},
      {"real past the last", statement->bind_real(2, 1.5), "column index out of range"},
      {"text over the limit", statement->bind(1, std::string_view(long_text)), "string or blob too big"},
      {"blob over the limit", statement->bind_blob(1, long_text), "string or blob too big"},
      {"second of bind_all", statement->bind_all(std::int64_t{1}, std::int64_t{2}), "column index out of range"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bound) << c.name;
    EXPECT_EQ(c.bound.error().kind, SqliteError::Kind::Sqlite) << c.name;
    EXPECT_EQ(c.bound.error().text, c.text) << c.name;
  }
  statement->reset();
  // The string is a temporary that ends with this line; the read below shows that SQLite kept its
  // own copy.
  ASSERT_TRUE(statement->bind(1, std::string_view(std::string(16, 'b'))));  // at the limit
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(*statement->text(0), std::string(16, 'b'));
}

TEST(Sqlite, TransactionsCommitOrRollBack) {
  TempDataDir dir;
  SqliteDatabase db = open_or_fail(dir / "db.sqlite");
  ASSERT_TRUE(db.exec("CREATE TABLE t (a UNIQUE)"));
  auto insert = SqliteStatement::prepare(db, "INSERT INTO t VALUES (?1)");
  ASSERT_TRUE(insert);
  // The reset comes first because an earlier call may have stepped the statement, even if it
  // failed, and SQLite refuses new binds until then.
  const auto insert_value = [&](std::int64_t value) {
    insert->reset();
    if (auto bound = insert->bind(1, value); !bound) return bound;
    return insert->run();
  };
  {
    auto transaction = db.begin();
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(insert_value(1));
    // The constraint undoes only this insert; the transaction stays open with the first 1 in it.
    auto twice = insert_value(1);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text, "UNIQUE constraint failed: t.a");
    EXPECT_EQ(column(db, "SELECT a FROM t"), std::vector<std::string>{"1"});  // seen inside
  }  // ends without commit
  EXPECT_EQ(column(db, "SELECT count(*) FROM t"), std::vector<std::string>{"0"});
  {
    auto transaction = db.begin();
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(insert_value(2));
    ASSERT_TRUE(transaction->commit());
  }
  EXPECT_EQ(column(db, "SELECT a FROM t"), std::vector<std::string>{"2"});
  // The row rolled back earlier left its rowid free, so 2 is stored under rowid 1.
  EXPECT_EQ(db.last_insert_rowid(), 1);
  // A second BEGIN inside an open transaction is SQLite's error, and the first still rolls back.
  {
    auto outer = db.begin();
    ASSERT_TRUE(outer);
    ASSERT_TRUE(insert_value(3));
    // The failed begin() makes no SqliteTransaction, so only the end of outer rolls back, and 3
    // goes with it.
    auto inner = db.begin();
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().text, "cannot start a transaction within a transaction");
  }
  EXPECT_EQ(column(db, "SELECT a FROM t"), std::vector<std::string>{"2"});
}

TEST(Sqlite, ValuesRoundTripAndStrictReadersNameTheColumn) {
  TempDataDir dir;
  const fs::path file = dir / "db.sqlite";
  const std::string text = "Härlig är jorden — سلام بر شما 😀\t\n";
  // The length is given because the bytes begin with a zero, where a constructor without it would
  // stop and leave an empty string.
  const std::string bytes("\0\xff\x01zx\0", 6);
  {
    SqliteDatabase db = open_or_fail(file);
    // Columns without a declared type keep the storage class that was bound.
    ASSERT_TRUE(db.exec("CREATE TABLE t (i, r, s, b, n)"));
    auto insert = SqliteStatement::prepare(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
    ASSERT_TRUE(insert);
    // In size this is 2^53 + 1, which a double cannot hold exactly, so it survives only as a
    // 64-bit integer all the way.
    ASSERT_TRUE(insert->bind(1, std::int64_t{-9007199254740993}));
    ASSERT_TRUE(insert->bind_real(2, 0.1));
    ASSERT_TRUE(insert->bind(3, std::string_view(text)));
    ASSERT_TRUE(insert->bind_blob(4, bytes));
    ASSERT_TRUE(insert->bind(5, std::optional<std::int64_t>()));
    ASSERT_TRUE(insert->run());
  }
  // A new connection reads after the first is closed, so the values come from the file.
  SqliteDatabase db = open_or_fail(file, {.access = SqliteAccess::ReadOnly});
  // The alias shows that errors name the result's column, leer, and not the table's, n.
  auto select = SqliteStatement::prepare(db, "SELECT i, r, s, b, n AS leer FROM t");
  ASSERT_TRUE(select);
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(*select->integer(0), -9007199254740993);
  EXPECT_EQ(select->real(1), 0.1);
  EXPECT_EQ(*select->text(2), text);
  EXPECT_EQ(*select->blob(3), bytes);
  EXPECT_EQ(*select->optional_integer(4), std::nullopt);
  EXPECT_EQ(*select->optional_text(4), std::nullopt);
  EXPECT_EQ(**select->optional_text(2), text);
  EXPECT_EQ(select->storage_class(1), SqliteStorageClass::Real);

  struct Case {
    Result<std::string_view, SqliteError> read;
    const char* text;
    const char* name;
    SqliteStorageClass found, expected;
  };
  // Each read is of the row still current from the step above, and the number in the text is the
  // column's index from 0. The plain readers refuse NULL as well.
  const Case cases[] = {
      {select->text(0), "ogiltig kolumntyp Integer i kolumn 0", "i", SqliteStorageClass::Integer, SqliteStorageClass::Text},
      {select->text(3), "ogiltig kolumntyp Blob i kolumn 3", "b", SqliteStorageClass::Blob, SqliteStorageClass::Text},
      {select->blob(2), "ogiltig kolumntyp Text i kolumn 2", "s", SqliteStorageClass::Text, SqliteStorageClass::Blob},
      {select->text(4), "ogiltig kolumntyp Null i kolumn 4", "leer", SqliteStorageClass::Null, SqliteStorageClass::Text},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.read) << c.text;
    const SqliteError& error = c.read.error();
    EXPECT_EQ(error.kind, SqliteError::Kind::ColumnType);
    EXPECT_EQ(error.text, c.text);
    EXPECT_EQ(error.column_name, c.name);
    EXPECT_EQ(error.found, c.found);
    EXPECT_EQ(error.expected, c.expected);
  }
  // The stored 0.1 is refused, not cut to 0.
  auto integer = select->integer(1);
  ASSERT_FALSE(integer);
  EXPECT_EQ(integer.error().text, "ogiltig kolumntyp Real i kolumn 1");
  EXPECT_FALSE(*select->step());
}

TEST(Sqlite, BackupCopiesTheWholeDatabase) {
  TempDataDir dir;
  SqliteDatabase source = open_or_fail(dir / "a.sqlite");
  ASSERT_TRUE(source.exec("CREATE TABLE t (a); INSERT INTO t VALUES ('ett'), ('två');"));
  SqliteDatabase copy = open_or_fail(dir / "b.sqlite");
  ASSERT_TRUE(source.backup_into(copy));
  EXPECT_EQ(column(copy, "SELECT a FROM t"), (std::vector<std::string>{"ett", "två"}));

  // A second, read-only connection to the copied file. The message expected below is the one
  // recorded on it, the destination, not on source.
  SqliteDatabase reader = open_or_fail(dir / "b.sqlite", {.access = SqliteAccess::ReadOnly});
  auto refused = source.backup_into(reader);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "attempt to write a readonly database");
}

}  // namespace
}  // namespace zx
