/*
 * Wraps SQLite connections and prepared statements in owning types that report failures as
 * SongError values. A connection is opened directly with flags or through the separate route for
 * outside files, and statements are then prepared on it. Values are bound in a chain, step or run
 * executes the statement, and the column readers work on the current row. A failed bind is
 * remembered and comes out at the next step, so callers check for errors in one place.
 */
#include "songs/sqlite_db.h"

#include <sqlite3.h>

namespace zx::songs {
namespace {

// Names the type found in a column for the error texts of integer() and text().
std::string storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

SongError sqlite_error(std::string text) { return SongError{SongError::Kind::Sqlite, std::move(text)}; }

// The _v2 form puts off the real close until the last statement is finalized, so a Statement may
// be destroyed after its Database.
void Database::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<Database, SongError> Database::open(const std::string& file, int flags, int busy_timeout_ms) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  Database db;
  // SQLite usually hands out a connection even when opening fails, and it must be closed too, so
  // it gets its owner before the result is checked.
  db.db_.reset(raw);
  if (rc != SQLITE_OK) {
    // There is no handle only when SQLite could not allocate one, so the text has to come from the
    // code alone.
    if (raw == nullptr) return fail(sqlite_error(sqlite3_errstr(rc)));
    return fail(db.last_error());
  }
  sqlite3_extended_result_codes(raw, 1);
  // A locked database is retried for up to this many milliseconds before a call fails as busy.
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  // These settings limit what SQL and the file's own schema can do: no deliberate damage to the
  // database file, no functions in views or triggers unless they are marked harmless, and no
  // loading of extensions.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  return db;
}

Result<Database, SongError> Database::open_outside(const std::filesystem::path& file) {
  auto opened = open_outside_database(file);
  if (!opened) {
    const auto& error = opened.error();
    switch (error.kind) {
      // An open failure is the database's, as SQLite's own would be.
      case OutsideDatabaseError::Kind::Io:
      case OutsideDatabaseError::Kind::Sqlite: return fail(sqlite_error(error.text));
      // A refusal becomes a plain message, shown without the "sqlite: " prefix that the other
      // kinds get.
      case OutsideDatabaseError::Kind::Refused: return fail(message_error(error.text));
    }
  }
  Database db;
  db.outside_ = std::make_shared<OutsideDatabase>(std::move(*opened));
  return db;
}

Result<void, SongError> Database::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(handle(), sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The text is copied before SQLite's buffer is freed on the next line.
  std::string text = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(sqlite_error(std::move(text)));
}

SongError Database::last_error() const { return sqlite_error(sqlite3_errmsg(handle())); }

void Statement::Finalize::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Result<Statement, SongError> Statement::prepare(const Database& db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed along, so the text needs no terminating NUL. Only the first statement in
  // it is compiled, and the rest is ignored.
  const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(db.last_error());
  }
  Statement statement;
  // A bare handle used for error texts; it does not keep the Database alive.
  statement.db_ = db.handle();
  statement.stmt_.reset(raw);
  return statement;
}

void Statement::check_bind(int rc) {
  // Only the first failure is kept, as the most likely cause of later ones.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = sqlite_error(sqlite3_errmsg(db_));
}

Statement& Statement::bind(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end right after the call. A view
  // whose data pointer is null is bound as NULL, not as empty text.
  check_bind(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::optional<std::int64_t> value) {
  if (value) return bind(index, *value);
  check_bind(sqlite3_bind_null(stmt_.get(), index));
  return *this;
}

// True means a row is ready to read, false that the statement has finished. After a failed bind
// nothing is executed.
Result<bool, SongError> Statement::step() {
  if (bind_error_) return fail(*bind_error_);
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(sqlite3_errmsg(db_)));
}

// Steps to the end and drops any rows, because a statement has done all its work only when it
// reports that it is done.
Result<void, SongError> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  // sqlite3_reset keeps the bound values, so without this a parameter left unbound next time would
  // reuse the old one.
  sqlite3_clear_bindings(stmt_.get());
  bind_error_.reset();
}

Statement::StorageClass Statement::storage_class(int column) const {
  switch (sqlite3_column_type(stmt_.get(), column)) {
    case SQLITE_INTEGER: return StorageClass::Integer;
    case SQLITE_FLOAT: return StorageClass::Real;
    case SQLITE_TEXT: return StorageClass::Text;
    case SQLITE_BLOB: return StorageClass::Blob;
    default: return StorageClass::Null;
  }
}

double Statement::real(int column) const { return sqlite3_column_double(stmt_.get(), column); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
bool Statement::is_blob(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_BLOB; }

Result<std::int64_t, SongError> Statement::integer(int column) const {
  // The type is checked first because SQLite would otherwise convert without a word: the text "12"
  // would read as 12. Here it is an error that names the type and the column, counted from 0.
  const int type = sqlite3_column_type(stmt_.get(), column);
  if (type != SQLITE_INTEGER)
    return fail(sqlite_error("ogiltig kolumntyp " + storage_class_name(type) + " i kolumn " +
                             std::to_string(column)));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), column));
}

Result<std::string_view, SongError> Statement::text(int column) const {
  const int type = sqlite3_column_type(stmt_.get(), column);
  if (type != SQLITE_TEXT)
    return fail(sqlite_error("ogiltig kolumntyp " + storage_class_name(type) + " i kolumn " +
                             std::to_string(column)));
  return as_text(column);
}

std::string_view Statement::as_text(int column) const {
  // The text is fetched before its length, since fetching may convert the value and change its
  // size; an integer 12 becomes "12" with 2 bytes. The view points into SQLite's memory and ends
  // with the next step or reset.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}

}  // namespace zx::songs
