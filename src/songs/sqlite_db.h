#pragma once
// A small owner of an SQLite connection and its prepared statements. Every failure becomes a
// SongError of kind Sqlite carrying SQLite's own message.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/outside_database.h"
#include "core/result.h"
#include "songs/song_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zx::songs {

SongError sqlite_error(std::string text);

class Database {
 public:
  // Opens `file` (absolute, UTF-8) with the given sqlite3_open_v2 flags, extended result codes,
  // the given busy timeout, and the defensive settings: SQLITE_DBCONFIG_DEFENSIVE on, untrusted
  // schema, no extension loading.
  static Result<Database, SongError> open(const std::string& file, int flags, int busy_timeout_ms);

  // Opens a database from outside through core's open_outside_database (read-only, bounded,
  // nothing created beside it); its refusals become Message, every other failure Sqlite.
  static Result<Database, SongError> open_outside(const std::filesystem::path& file);

  sqlite3* handle() const { return db_ ? db_.get() : outside_->handle(); }
  // Runs a batch of statements.
  Result<void, SongError> exec(const char* sql);
  // SQLite's message for the last failure on this connection.
  SongError last_error() const;

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Close> db_;
  std::shared_ptr<OutsideDatabase> outside_;
};

class Statement {
 public:
  static Result<Statement, SongError> prepare(const Database& db, std::string_view sql);

  // Binders keep the first failure; step() reports it. Texts are copied by SQLite.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::optional<std::int64_t> value);

  // true: a row is ready; false: done.
  Result<bool, SongError> step();
  // Steps until done.
  Result<void, SongError> run();
  // Ready for new bindings and a new run.
  void reset();

  enum class StorageClass { Null, Integer, Real, Text, Blob };
  StorageClass storage_class(int column) const;
  bool is_null(int column) const;
  bool is_blob(int column) const;
  // The value as a double, whatever its storage class (meant for Real columns).
  double real(int column) const;
  // Strict readers: the column must hold that storage class.
  Result<std::int64_t, SongError> integer(int column) const;
  Result<std::string_view, SongError> text(int column) const;
  // Any storage class as text (NULL as the empty text).
  std::string_view as_text(int column) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const;
  };
  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
  std::optional<SongError> bind_error_;
  void check_bind(int rc);
};

}  // namespace zx::songs
