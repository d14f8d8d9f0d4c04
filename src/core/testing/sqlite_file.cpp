/*
 * Runs a script of SQL on a connection opened for this call alone, reporting trouble as gtest
 * failures instead of throwing.
 */
#include "core/testing/sqlite_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zx::testing {

void run_sql_file(const std::filesystem::path& file, const std::string& sql) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (opened != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errstr(opened);
    // A failed open usually still hands back a handle that must be closed; closing null does
    // nothing.
    sqlite3_close(db);
    return;
  }
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

}  // namespace zx::testing
