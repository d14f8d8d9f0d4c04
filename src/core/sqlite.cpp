/*
 * Turns SQLite's C calls into move-only owners and Result values. SqliteDatabase::open makes and
 * configures a connection, prepare compiles a statement against its handle, and bind, step or run,
 * and the column readers then work on that statement in this order. Statements and transactions
 * borrow the raw connection pointer, which stays the same when the SqliteDatabase is moved; a
 * transaction must end before its connection is closed. Later calls replace the message a
 * connection holds, so a failure is copied into a SqliteError at once.
 */
#include "core/sqlite.h"

#include <sqlite3.h>

namespace zx {
namespace {

SqliteError sqlite_failure(std::string text) { return SqliteError{SqliteError::Kind::Sqlite, std::move(text)}; }

SqliteError connection_failure(sqlite3* db) { return sqlite_failure(sqlite3_errmsg(db)); }

// SQLite wants exactly one access mode, so the switch picks it and the rest is or-ed on:
// ReadWriteCreate with uri gives READWRITE, CREATE and URI together.
int open_flags(const SqliteOpenOptions& options) {
  int flags = 0;
  switch (options.access) {
    case SqliteAccess::ReadOnly: flags = SQLITE_OPEN_READONLY; break;
    case SqliteAccess::ReadWrite: flags = SQLITE_OPEN_READWRITE; break;
    case SqliteAccess::ReadWriteCreate: flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  if (options.uri) flags |= SQLITE_OPEN_URI;
  if (options.no_mutex) flags |= SQLITE_OPEN_NOMUTEX;
  return flags;
}

}  // namespace

std::string_view storage_class_name(SqliteStorageClass type) {
  switch (type) {
    case SqliteStorageClass::Integer: return "Integer";
    case SqliteStorageClass::Real: return "Real";
    case SqliteStorageClass::Text: return "Text";
    case SqliteStorageClass::Blob: return "Blob";
    case SqliteStorageClass::Null: break;
  }
  return "Null";
}

// The v2 form accepts a connection whose statements are not yet finalized and frees it with the
// last of them, so a SqliteStatement may be destroyed after its SqliteDatabase.
void SqliteDatabase::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

SqliteDatabase::SqliteDatabase() = default;
SqliteDatabase::SqliteDatabase(SqliteDatabase&&) noexcept = default;
SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&&) noexcept = default;
SqliteDatabase::~SqliteDatabase() = default;

Result<SqliteDatabase, SqliteError> SqliteDatabase::open(const std::string& file, const SqliteOpenOptions& options) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, open_flags(options), nullptr);
  SqliteDatabase db;
  // SQLite usually hands back a connection even when opening fails, and it must still be closed.
  // Owned before rc is looked at, it is closed on every early return. When none could be allocated
  // raw is null, and the text comes from the code instead.
  db.db_.reset(raw);
  if (rc != SQLITE_OK) return fail(raw != nullptr ? db.last_error() : sqlite_failure(sqlite3_errstr(rc)));
  sqlite3_extended_result_codes(raw, 1);
  if (options.busy_timeout_ms > 0) sqlite3_busy_timeout(raw, options.busy_timeout_ms);
  if (options.value_limit > 0) sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, options.value_limit);
  // The first setting that SQLite refuses ends the open, so no caller gets a connection with only
  // some of them in force.
  for (const auto& [option, value] : {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1},
                                      std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                      std::pair{SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0}}) {
    if (sqlite3_db_config(raw, option, value, nullptr) != SQLITE_OK) return fail(db.last_error());
  }
  if (options.query_only) {
    if (auto guarded = db.exec("PRAGMA query_only = 1"); !guarded) return fail(guarded.error());
  }
  return db;
}

Result<void, SqliteError> SqliteDatabase::exec(const std::string& sql) {
  char* message = nullptr;
  // Runs the statements in order and stops at the first that fails; outside a transaction the
  // earlier ones stay in effect. With no callback, rows are dropped.
  const int rc = sqlite3_exec(handle(), sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(sqlite_failure(std::move(text)));
}

bool SqliteDatabase::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

// A plain BEGIN takes no lock yet, so a locked database shows first at a later read or write. A
// failed one makes no SqliteTransaction and leaves an outer one alone.
Result<SqliteTransaction, SqliteError> SqliteDatabase::begin() {
  if (auto begun = exec("BEGIN"); !begun) return fail(begun.error());
  return SqliteTransaction(handle());
}

std::int64_t SqliteDatabase::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle()); }

Result<void, SqliteError> SqliteDatabase::backup_into(SqliteDatabase& destination) const {
  sqlite3_backup* backup = sqlite3_backup_init(destination.handle(), "main", handle(), "main");
  if (backup == nullptr) return fail(destination.last_error());
  sqlite3_backup_step(backup, -1);
  if (sqlite3_backup_finish(backup) != SQLITE_OK) return fail(destination.last_error());
  return {};
}

SqliteError SqliteDatabase::last_error() const { return connection_failure(handle()); }

SqliteTransaction::~SqliteTransaction() {
  // db_ is null after a commit or a move, and then nothing is undone. The result is dropped, as a
  // destructor has no way to return it.
  if (db_ != nullptr) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void, SqliteError> SqliteTransaction::commit() {
  // A second commit() stops here and never reaches SQLite, where it could end a later transaction
  // on the same connection.
  if (db_ == nullptr) return fail(sqlite_failure("ingen öppen transaktion"));
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(sqlite_failure(std::move(text)));
  }
  // Cleared only on success: this turns off the destructor's ROLLBACK, while a failed COMMIT keeps
  // db_ and may be tried again.
  db_ = nullptr;
  return {};
}

void SqliteStatement::Finalize::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Result<SqliteStatement, SqliteError> SqliteStatement::prepare(const SqliteDatabase& db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed, so sql needs no closing zero. Only the first statement in sql is
  // compiled; what follows it is ignored, unlike in exec.
  const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(db.last_error());
  }
  SqliteStatement statement;
  statement.db_ = db.handle();
  statement.stmt_.reset(raw);
  return statement;
}

Result<void, SqliteError> SqliteStatement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return fail(connection_failure(db_));
  return {};
}

Result<void, SqliteError> SqliteStatement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

Result<void, SqliteError> SqliteStatement::bind(int index, std::string_view text) {
  return check_bind(
      sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void, SqliteError> SqliteStatement::bind(int index, std::optional<std::int64_t> value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<void, SqliteError> SqliteStatement::bind_real(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_.get(), index, value));
}

// Text and blob both arrive as string_view, so the method chosen sets the storage class: a value
// bound here is later read by blob() and refused by text().
Result<void, SqliteError> SqliteStatement::bind_blob(int index, std::string_view bytes) {
  return check_bind(sqlite3_bind_blob64(stmt_.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

Result<void, SqliteError> SqliteStatement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_.get(), index));
}

Result<bool, SqliteError> SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(connection_failure(db_));
}

Result<void, SqliteError> SqliteStatement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

void SqliteStatement::reset() {
  // SQLite refuses to bind once a statement has been stepped and not reset. The reset itself keeps
  // the old values, so they are then cleared to NULL; its return code only repeats a failure that
  // step already gave.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

// Ask before as_text or real: once they convert a value, SQLite no longer defines its type.
SqliteStorageClass SqliteStatement::storage_class(int column) const {
  switch (sqlite3_column_type(stmt_.get(), column)) {
    case SQLITE_INTEGER: return SqliteStorageClass::Integer;
    case SQLITE_FLOAT: return SqliteStorageClass::Real;
    case SQLITE_TEXT: return SqliteStorageClass::Text;
    case SQLITE_BLOB: return SqliteStorageClass::Blob;
    default: return SqliteStorageClass::Null;
  }
}

std::string SqliteStatement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_.get(), column);
  return name != nullptr ? name : "?";
}

double SqliteStatement::real(int column) const { return sqlite3_column_double(stmt_.get(), column); }

std::string_view SqliteStatement::as_text(int column) const {
  // The text must be fetched before the length: fetching converts the value, and the length is
  // then that of the text, 2 for the integer 12.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}

// Gives an error on a mismatch and nothing on a match, so the readers return early when it holds a
// value. Columns count from 0, unlike parameters: text(0) on an integer column gives "ogiltig
// kolumntyp Integer i kolumn 0".
std::optional<SqliteError> SqliteStatement::expect(int column, SqliteStorageClass type) const {
  const SqliteStorageClass found = storage_class(column);
  if (found == type) return std::nullopt;
  SqliteError error{SqliteError::Kind::ColumnType,
                    "ogiltig kolumntyp " + std::string(storage_class_name(found)) + " i kolumn " +
                        std::to_string(column)};
  error.column = column;
  error.column_name = column_name(column);
  error.found = found;
  error.expected = type;
  return error;
}

Result<std::int64_t, SqliteError> SqliteStatement::integer(int column) const {
  if (auto wrong = expect(column, SqliteStorageClass::Integer)) return fail(std::move(*wrong));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), column));
}

Result<std::string_view, SqliteError> SqliteStatement::text(int column) const {
  if (auto wrong = expect(column, SqliteStorageClass::Text)) return fail(std::move(*wrong));
  return as_text(column);
}

Result<std::string_view, SqliteError> SqliteStatement::blob(int column) const {
  if (auto wrong = expect(column, SqliteStorageClass::Blob)) return fail(std::move(*wrong));
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_.get(), column));
  // SQLite gives a null pointer for a blob of length zero; NULL itself was refused above, so this
  // is an empty value and no error.
  if (data == nullptr) return std::string_view();
  return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

Result<std::optional<std::int64_t>, SqliteError> SqliteStatement::optional_integer(int column) const {
  // NULL must be caught first, as integer() refuses it. An empty optional means NULL, a failed
  // Result another storage class.
  if (is_null(column)) return std::optional<std::int64_t>();
  auto value = integer(column);
  if (!value) return fail(value.error());
  return std::optional<std::int64_t>(*value);
}

Result<std::optional<std::string_view>, SqliteError> SqliteStatement::optional_text(int column) const {
  if (is_null(column)) return std::optional<std::string_view>();
  auto value = text(column);
  if (!value) return fail(value.error());
  return std::optional<std::string_view>(*value);
}

}  // namespace zx
