#include "core/outside_database.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/ascii.h"
#include "core/io_error.h"
#include "core/temp_dir.h"
#include "core/utf8.h"

namespace zx {
namespace fs = std::filesystem;

namespace {

using Kind = SqliteError::Kind;

SqliteError io_failure(const std::error_code& ec) { return {Kind::Io, swedish_reason(IoError{ec})}; }

std::string quoted(const fs::path& file) { return "«" + decode_utf8_lossy(file.native()) + "»"; }

// "file:" and the path with everything but unreserved characters and "/" percent-encoded.
std::string file_uri(const fs::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : absolute.native()) {
    const bool plain = is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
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

Result<fs::path, SqliteError> copy_privately(const fs::path& file, TempDir& dir) {
  auto made = make_owned_temp_dir("zintrax-db");
  if (!made) return fail(SqliteError{Kind::Io, display_text(made.error())});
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

// The first table with a generated column, or the empty text.
Result<std::string, SqliteError> table_with_generated_column(const SqliteDatabase& db) {
  auto query = SqliteStatement::prepare(db,
                                        "SELECT s.name FROM sqlite_schema AS s, pragma_table_xinfo(s.name) AS c "
                                        "WHERE s.type = 'table' AND c.hidden IN (2, 3) LIMIT 1");
  if (!query) return fail(query.error());
  auto row = query->step();
  if (!row) return fail(row.error());
  if (!*row) return std::string();
  std::string found(query->as_text(0));
  if (found.empty()) found = "?";
  return found;
}

}  // namespace

Result<SqliteDatabase, SqliteError> open_outside_database(const fs::path& file) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec);
  if (ec) return fail(io_failure(ec));
  struct stat info {};
  if (::stat(absolute.c_str(), &info) != 0) return fail(io_failure(std::error_code(errno, std::generic_category())));
  if (!S_ISREG(info.st_mode)) return fail(SqliteError{Kind::Refused, quoted(file) + " är ingen vanlig fil"});

  SqliteOpenOptions options{.no_mutex = true, .value_limit = kOutsideValueLimit, .query_only = true};
  TempDir copy_dir;
  std::string name;
  if (has_log_beside(absolute)) {
    auto copy = copy_privately(absolute, copy_dir);
    if (!copy) return fail(copy.error());
    // The copy is ours: SQLite may replay its log there; query_only still refuses writes.
    options.access = SqliteAccess::ReadWrite;
    name = copy->native();
  } else {
    options.uri = true;
    name = file_uri(absolute);
  }
  auto db = SqliteDatabase::open(name, options);
  if (!db) return fail(db.error());
  db->keep_until_closed(std::move(copy_dir));

  // A schema that cannot be read at all (no database, a damaged one) hides no generated column:
  // the caller's own first query meets the same failure and reports it as it always has.
  auto generated = table_with_generated_column(*db);
  if (generated && !generated->empty()) {
    return fail(SqliteError{Kind::Refused, "databasen " + quoted(file) + " har beräknade kolumner (tabellen «" +
                                               decode_utf8_lossy(*generated) + "») och läses inte"});
  }
  return std::move(*db);
}

Result<void, SqliteError> exec_in_temp_schema(SqliteDatabase& db, const std::string& sql) {
  bool guarded = false;
  if (auto pragma = SqliteStatement::prepare(db, "PRAGMA query_only")) {
    auto row = pragma->step();
    guarded = row && *row && pragma->integer(0).value_or(0) != 0;
  }
  if (guarded) {
    if (auto lifted = db.exec("PRAGMA query_only = 0"); !lifted) return fail(lifted.error());
  }
  auto done = db.exec(sql);
  // A connection to a foreign file is never left writable.
  if (guarded && !db.exec("PRAGMA query_only = 1")) std::abort();
  return done;
}

}  // namespace zx
