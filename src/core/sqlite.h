#pragma once
// The one wrapper of SQLite: a connection, its prepared statements and its transactions. Every
// failure is a SqliteError value (a failed bind too: nothing is left for a later step to find);
// each library maps it to its own error.
//
//   auto db = SqliteDatabase::open(file, {.access = SqliteAccess::ReadWriteCreate});
//   auto insert = SqliteStatement::prepare(*db, "INSERT INTO songs (title) VALUES (?1)");
//   if (auto bound = insert->bind(1, title); !bound) return fail(my_error(bound.error()));
//   if (auto done = insert->run(); !done) return fail(my_error(done.error()));
//
// Databases from outside are opened through open_outside_database (core/outside_database.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "core/temp_dir.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zx {

enum class SqliteStorageClass { Null, Integer, Real, Text, Blob };

// "Null", "Integer", "Real", "Text", "Blob".
std::string_view storage_class_name(SqliteStorageClass type);

struct SqliteError {
  enum class Kind {
    Io,          // the system's text: the file (or a private copy of it) could not be read
    Sqlite,      // SQLite's own message (not a database, damaged, a constraint, a bad bind, ...)
    ColumnType,  // a strict reader met another storage class: "ogiltig kolumntyp Text i kolumn 2"
    Refused,     // our whole Swedish sentence, naming the file
  };
  Kind kind;
  std::string text;  // what the user is shown, as each library words it around
  // ColumnType only: the column's index and name (or "?"), what it held and what was asked for.
  int column = -1;
  std::string column_name = {};
  SqliteStorageClass found = SqliteStorageClass::Null;
  SqliteStorageClass expected = SqliteStorageClass::Null;
};

inline const std::string& display_text(const SqliteError& error) { return error.text; }

enum class SqliteAccess { ReadOnly, ReadWrite, ReadWriteCreate };

struct SqliteOpenOptions {
  SqliteAccess access = SqliteAccess::ReadOnly;
  bool uri = false;          // the name may be a "file:" URI
  bool no_mutex = false;     // the connection is used by one thread at a time
  int busy_timeout_ms = 0;   // how long a locked database is waited for; 0: not at all
  int value_limit = 0;       // > 0: no text, blob or row longer than this many bytes is made
  bool query_only = false;   // the connection answers no writes (but see exec_in_temp_schema)
};

class SqliteTransaction;

class SqliteDatabase {
 public:
  // Opens `file` (a UTF-8 name, or a URI when options.uri) with extended result codes, defensive
  // mode, an untrusted schema and no extension loading. A failure is SQLite's message.
  static Result<SqliteDatabase, SqliteError> open(const std::string& file, const SqliteOpenOptions& options);

  SqliteDatabase();
  SqliteDatabase(SqliteDatabase&&) noexcept;
  SqliteDatabase& operator=(SqliteDatabase&&) noexcept;
  ~SqliteDatabase();

  sqlite3* handle() const { return db_.get(); }

  // Runs a batch of statements of our own (nothing read from outside goes into them).
  Result<void, SqliteError> exec(const std::string& sql);
  // BEGIN; the transaction rolls back when it ends without commit().
  Result<SqliteTransaction, SqliteError> begin();
  // Inside a transaction or savepoint (not in autocommit).
  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;
  // Copies the whole main database into `destination`, page by page; an error is destination's.
  Result<void, SqliteError> backup_into(SqliteDatabase& destination) const;
  // SQLite's message for the last failure on this connection.
  SqliteError last_error() const;

  // Keeps `folder` (a private copy the connection reads) until the connection is closed.
  void keep_until_closed(TempDir folder) { folder_ = std::move(folder); }
  bool reads_private_copy() const { return !folder_.path().empty(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  TempDir folder_;  // declared first: removed after the connection is closed
  std::unique_ptr<sqlite3, Close> db_;
};

class SqliteTransaction {
 public:
  SqliteTransaction(SqliteTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  SqliteTransaction(const SqliteTransaction&) = delete;
  ~SqliteTransaction();

  // COMMIT; when it fails the transaction is still open and rolls back at its end.
  [[nodiscard]] Result<void, SqliteError> commit();

 private:
  friend class SqliteDatabase;
  explicit SqliteTransaction(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class SqliteStatement {
 public:
  static Result<SqliteStatement, SqliteError> prepare(const SqliteDatabase& db, std::string_view sql);

  // Parameters count from 1. Texts and blobs are copied by SQLite.
  [[nodiscard]] Result<void, SqliteError> bind(int index, std::int64_t value);
  [[nodiscard]] Result<void, SqliteError> bind(int index, std::string_view text);
  [[nodiscard]] Result<void, SqliteError> bind(int index, std::optional<std::int64_t> value);  // none: NULL
  [[nodiscard]] Result<void, SqliteError> bind_real(int index, double value);
  [[nodiscard]] Result<void, SqliteError> bind_blob(int index, std::string_view bytes);
  [[nodiscard]] Result<void, SqliteError> bind_null(int index);
  // Binds ?1, ?2, ... to the values in order; stops at the first failure.
  template <class... Values>
  [[nodiscard]] Result<void, SqliteError> bind_all(const Values&... values) {
    int index = 0;
    Result<void, SqliteError> bound;
    ((bound ? (void)(bound = bind(++index, values)) : (void)0), ...);
    return bound;
  }

  // true: a row is ready; false: done.
  Result<bool, SqliteError> step();
  // Steps until done.
  Result<void, SqliteError> run();
  // Ready for new bindings and a new run.
  void reset();

  SqliteStorageClass storage_class(int column) const;
  bool is_null(int column) const { return storage_class(column) == SqliteStorageClass::Null; }
  bool is_blob(int column) const { return storage_class(column) == SqliteStorageClass::Blob; }
  // The column's name in the result, or "?".
  std::string column_name(int column) const;
  // The value as a double, whatever its storage class (meant for Real columns).
  double real(int column) const;
  // Any storage class as text (NULL as the empty text).
  std::string_view as_text(int column) const;

  // Strict readers: the column must hold that storage class (the optional ones: or NULL). The
  // views last until the next step, reset or read of that column.
  Result<std::int64_t, SqliteError> integer(int column) const;
  Result<std::string_view, SqliteError> text(int column) const;
  Result<std::string_view, SqliteError> blob(int column) const;
  Result<std::optional<std::int64_t>, SqliteError> optional_integer(int column) const;
  Result<std::optional<std::string_view>, SqliteError> optional_text(int column) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const;
  };
  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;

  Result<void, SqliteError> check_bind(int rc) const;
  std::optional<SqliteError> expect(int column, SqliteStorageClass type) const;
};

}  // namespace zx
