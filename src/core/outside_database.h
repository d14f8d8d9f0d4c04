#pragma once
// The one way to open an SQLite database that comes from outside (another program's files, an
// upload, an archive): read-only, defensive, bounded, and without creating anything beside it.
//
//   auto db = open_outside_database(path);
//   if (!db) return fail(my_error(db.error()));
//   auto rows = SqliteStatement::prepare(*db, ...);   // bind every value; no SQL built from input
//
// What it guarantees, so that a small hostile file cannot cost gigabytes or write anywhere:
// - only a regular file is opened (a FIFO or a device under a database's name never blocks);
// - no -wal, -shm or -journal is created in the file's folder: the file is opened as immutable,
//   or, when a write-ahead log or rollback journal lies beside it, a private copy of the file and
//   those logs is opened in a private temporary folder that is removed with the connection;
// - defensive mode, untrusted schema, no extension loading, and the connection answers no writes;
// - no text or blob longer than kOutsideValueLimit bytes is ever made;
// - a database with a generated column in any table is refused before the caller reads it (a
//   file whose schema cannot be read opens, and the caller's first query fails as SQLite's would).
#include <filesystem>
#include <string>

#include "core/result.h"
#include "core/sqlite.h"

namespace zx {

// The longest text or blob value (and row) an outside database may produce: 8 MiB.
inline constexpr int kOutsideValueLimit = 8 * 1024 * 1024;

// Its failures: Io (the file or its private copy could not be read), Sqlite (SQLite's own
// message: not a database, damaged, ...) or Refused (our whole Swedish sentence, naming the file).
// The connection reads a private copy when db.reads_private_copy().
Result<SqliteDatabase, SqliteError> open_outside_database(const std::filesystem::path& file);

// Runs statements of our own that write only the connection's temporary schema (an indexed copy
// of a table, say, so that a lookup need not scan the file's). The guard against writes is lifted
// around them alone and then put back as it was; never pass anything read from the file. The
// error is SQLite's message.
Result<void, SqliteError> exec_in_temp_schema(SqliteDatabase& db, const std::string& sql);

}  // namespace zx
