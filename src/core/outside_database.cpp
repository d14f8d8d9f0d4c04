#include "core/outside_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "core/temp_dir.h"
#include "core/utf8.h"

namespace zx {
namespace fs = std::filesystem;

struct OutsideDatabase::Impl {
  TempDir copy_dir;  // declared first: removed after the connection is closed
  sqlite3* db = nullptr;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

namespace {

using Kind = OutsideDatabaseError::Kind;

OutsideDatabaseError io_failure(const std::error_code& ec) { return {Kind::Io, ec.message()}; }

std::string quoted(const fs::path& file) { return "«" + decode_utf8_lossy(file.native()) + "»"; }

// "file:" and the path with everything but unreserved characters and "/" percent-encoded.
std::string file_uri(const fs::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : absolute.native()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri + "?immutable=1";
}

// A log beside the file that SQLite would need to read the current content.
bool has_log_beside(const fs::path& file) {
  for (const char* suffix : {"-wal", "-journal"}) {
    struct stat info {};
    fs::path log = file;
    log += suffix;
    if (::stat(log.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) return true;
  }
  return false;
}

Result<fs::path, OutsideDatabaseError> copy_privately(const fs::path& file, TempDir& dir) {
  auto made = make_owned_temp_dir("zintrax-db");
  if (!made) return fail(OutsideDatabaseError{Kind::Io, display_text(made.error())});
  dir = std::move(*made);
  const fs::path copy = dir.path() / "db.sqlite";
  std::error_code ec;
  fs::copy_file(file, copy, ec);
  if (ec) return fail(io_failure(ec));
  for (const char* suffix : {"-wal", "-journal"}) {
    fs::path log = file;
    log += suffix;
    fs::path log_copy = copy;
    log_copy += suffix;
    if (fs::is_regular_file(log, ec)) {
      fs::copy_file(log, log_copy, ec);
      if (ec) return fail(io_failure(ec));
    }
  }
  return copy;
}

OutsideDatabaseError sqlite_failure(sqlite3* db, int rc) {
  return {Kind::Sqlite, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
}

// The first table with a generated column, or the empty text.
Result<std::string, OutsideDatabaseError> table_with_generated_column(sqlite3* db) {
  static constexpr std::string_view kQuery =
      "SELECT s.name FROM sqlite_schema AS s, pragma_table_xinfo(s.name) AS c "
      "WHERE s.type = 'table' AND c.hidden IN (2, 3) LIMIT 1";
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, kQuery.data(), static_cast<int>(kQuery.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(sqlite_failure(db, rc));
  }
  std::string found;
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    found.assign(text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    if (found.empty()) found = "?";
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(sqlite_failure(db, rc));
  return found;
}

}  // namespace

OutsideDatabase::OutsideDatabase() = default;
OutsideDatabase::OutsideDatabase(OutsideDatabase&&) noexcept = default;
OutsideDatabase& OutsideDatabase::operator=(OutsideDatabase&&) noexcept = default;
OutsideDatabase::~OutsideDatabase() = default;

sqlite3* OutsideDatabase::handle() const { return impl_ ? impl_->db : nullptr; }
bool OutsideDatabase::reads_private_copy() const { return impl_ && !impl_->copy_dir.path().empty(); }

Result<OutsideDatabase, OutsideDatabaseError> open_outside_database(const fs::path& file) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec);
  if (ec) return fail(io_failure(ec));
  struct stat info {};
  if (::stat(absolute.c_str(), &info) != 0) return fail(io_failure(std::error_code(errno, std::generic_category())));
  if (!S_ISREG(info.st_mode)) return fail(OutsideDatabaseError{Kind::Refused, quoted(file) + " är ingen vanlig fil"});

  auto impl = std::make_unique<OutsideDatabase::Impl>();
  int rc = SQLITE_OK;
  if (has_log_beside(absolute)) {
    auto copy = copy_privately(absolute, impl->copy_dir);
    if (!copy) return fail(copy.error());
    // The copy is ours: SQLite may replay its log there; query_only below still refuses writes.
    rc = sqlite3_open_v2(copy->c_str(), &impl->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  } else {
    rc = sqlite3_open_v2(file_uri(absolute).c_str(), &impl->db,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  }
  if (rc != SQLITE_OK) return fail(sqlite_failure(impl->db, rc));
  sqlite3* db = impl->db;
  sqlite3_extended_result_codes(db, 1);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kOutsideValueLimit);
  for (const auto& [option, value] : {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1},
                                      std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                      std::pair{SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0}}) {
    if (sqlite3_db_config(db, option, value, nullptr) != SQLITE_OK) return fail(sqlite_failure(db, SQLITE_ERROR));
  }
  rc = sqlite3_exec(db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_failure(db, rc));

  // A schema that cannot be read at all (no database, a damaged one) hides no generated column:
  // the caller's own first query meets the same failure and reports it as it always has.
  auto generated = table_with_generated_column(db);
  if (generated && !generated->empty()) {
    return fail(OutsideDatabaseError{Kind::Refused, "databasen " + quoted(file) + " har beräknade kolumner (tabellen «" +
                                                        decode_utf8_lossy(*generated) + "») och läses inte"});
  }
  OutsideDatabase opened;
  opened.impl_ = std::move(impl);
  return opened;
}

Result<void, std::string> exec_in_temp_schema(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  bool guarded = false;
  if (sqlite3_prepare_v2(db, "PRAGMA query_only", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    guarded = sqlite3_column_int(statement, 0) != 0;
  }
  sqlite3_finalize(statement);
  if (guarded && sqlite3_exec(db, "PRAGMA query_only = 0", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(std::string(sqlite3_errmsg(db)));
  }
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string text = message != nullptr ? message : "";
  sqlite3_free(message);
  // A connection to a foreign file is never left writable.
  if (guarded && sqlite3_exec(db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  if (rc != SQLITE_OK) return fail(text);
  return {};
}

}  // namespace zx
