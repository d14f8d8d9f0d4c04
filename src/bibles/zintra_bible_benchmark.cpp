// A whole Zintra bible database read into a module and saved as its file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "bibles/module_file.h"
#include "bibles/zintra_bible.h"
#include "core/testing/temp_data_dir.h"

namespace zx::bibles {
namespace {

// 66 books of 18 chapters of 26 verses (30,888 verses), about the size of a whole bible.
void make_bible_db(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // The BEGIN at the end leaves a transaction open that the COMMIT below closes, so the 30,888
  // inserts share one commit instead of making one each.
  sqlite3_exec(db,
               "CREATE TABLE metadata (key TEXT, value TEXT);"
               "INSERT INTO metadata VALUES ('name', 'Svenska Folkbibeln'), ('language', 'sv');"
               "CREATE TABLE book (id INTEGER PRIMARY KEY, name TEXT, book_reference_id INTEGER);"
               "CREATE TABLE verse (id INTEGER PRIMARY KEY, book_id INTEGER, chapter INTEGER, verse INTEGER, text TEXT);"
               "BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* book = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO book VALUES (?, 'bok', ?)", -1, &book, nullptr);
  sqlite3_stmt* verse = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO verse (book_id, chapter, verse, text) VALUES (?, ?, ?, ?)", -1, &verse, nullptr);
  // Declared outside the loops because the verse is bound with SQLITE_STATIC: SQLite keeps the
  // pointer without copying, so the string must stay unchanged until the last step.
  const std::string text = "Ty så älskade Gud världen att han gav sin enfödde Son, för att var och en som tror";
  for (int b = 1; b <= 66; ++b) {
    sqlite3_bind_int(book, 1, b);
    // The book's number is also its reference number, so the 66 books map by 1 to 66 although all
    // are named 'bok'.
    sqlite3_bind_int(book, 2, b);
    sqlite3_step(book);
    sqlite3_reset(book);
    for (int c = 1; c <= 18; ++c) {
      for (int v = 1; v <= 26; ++v) {
        sqlite3_bind_int(verse, 1, b);
        sqlite3_bind_int(verse, 2, c);
        sqlite3_bind_int(verse, 3, v);
        sqlite3_bind_text(verse, 4, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_step(verse);
        sqlite3_reset(verse);
      }
    }
  }
  // Both statements are finalized before the close, as sqlite3_close refuses a connection that
  // still has some.
  sqlite3_finalize(book);
  sqlite3_finalize(verse);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_ReadZintraBibleAndSaveIt(benchmark::State& state) {
  const testing::TempDataDir dir;
  const auto file = dir / "bibel.sqlite";
  // Built before the loop, so the time measured covers reading and saving but not the inserts.
  make_bible_db(file);
  const auto target = dir / "bibel.json";
  for (auto _ : state) {
    auto module = read_zintra_bible_db(file);
    // 66 * 18 * 26 = 30,888: a read that dropped verses would look faster, so the count is checked
    // too.
    if (!module || module->verses.size() != 30'888 || !write_bible_module(*module, target)) {
      // SkipWithError does not leave the loop by itself, hence the return.
      state.SkipWithError("the bible was not read or not saved");
      return;
    }
  }
}
BENCHMARK(BM_ReadZintraBibleAndSaveIt)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx::bibles
