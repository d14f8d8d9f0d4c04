// The live credits' lookup of a title among many spellings of it in other cases: the lowest id of
// a title equal but for ASCII case, followed through saves, renames and another program's writes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "core/testing/sqlite_file.h"
#include "core/testing/temp_data_dir.h"
#include "core/unicode.h"
#include "songs/library.h"
#include "songs/search.h"

namespace zx::songs {
namespace {

constexpr std::string_view kTitle = "Sanctus Dei";  // ten letters: 1,024 spellings

// Every spelling of `title` in the cases of its ASCII letters.
std::vector<std::string> case_spellings(std::string_view title) {
  std::vector<std::string> spellings{std::string(title)};
  for (std::size_t at = 0; at < title.size(); ++at) {
    if (!is_ascii_letter(static_cast<unsigned char>(title[at]))) continue;
    const std::size_t count = spellings.size();
    for (std::size_t i = 0; i < count; ++i) {
      std::string other = spellings[i];
      other[at] =
          ascii_lower(other[at]) == other[at] ? static_cast<char>(other[at] - 'a' + 'A') : ascii_lower(other[at]);
      spellings.push_back(std::move(other));
    }
  }
  return spellings;
}

class ExactTitle : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_song_library(dir_ / "library.sqlite");
    ASSERT_TRUE(opened) << display_text(opened.error());
    library_ = std::move(*opened);
    // Every spelling, in a shuffled order, between titles that begin alike.
    auto spellings = case_spellings(kTitle);
    std::shuffle(spellings.begin(), spellings.end(), std::mt19937(3));
    SongImportBatch batch;
    for (const auto& title : spellings) {
      for (const auto& stored : {title, title + " II", title.substr(0, 7)}) {
        StoredSong song;
        song.song.titles = {stored};
        song.song.verses = {{"v1", std::nullopt, {"Helig"}}};
        batch.songs.push_back(std::move(song));
      }
    }
    ASSERT_TRUE(import_stored_songs(library_, std::move(batch)));
  }

  std::optional<std::int64_t> found(std::string_view title) {
    auto song = find_song_by_exact_title(library_, title);
    EXPECT_TRUE(song) << display_text(song.error());
    return song && song->has_value() ? std::optional((*song)->id) : std::nullopt;
  }

  // The lowest id of a stored title equal to `title` but for ASCII case, read from every row.
  std::optional<std::int64_t> lowest_stored(std::string_view title) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((dir_ / "library.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id, title FROM songs ORDER BY id", -1, &stmt, nullptr), SQLITE_OK);
    std::optional<std::int64_t> lowest;
    while (!lowest && sqlite3_step(stmt) == SQLITE_ROW) {
      const std::string stored = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      if (equal_ignoring_ascii_case(stored, title)) lowest = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return lowest;
  }

  void rename(std::int64_t id, std::string title) {
    auto song = get_song(library_, id);
    ASSERT_TRUE(song && song->has_value());
    (*song)->song.titles = {std::move(title)};
    ASSERT_TRUE(update_song(library_, **song));
  }

  testing::TempDataDir dir_;
  SongLibrary library_;
};

TEST_F(ExactTitle, LowestIdAmongEveryCaseSpelling) {
  const auto first = lowest_stored(kTitle);
  ASSERT_TRUE(first);
  // Each step changes the library, then every lookup of the table must give the lowest id that
  // holds the title now, as reading every row gives it.
  const struct {
    const char* what;
    std::function<void()> step;
  } steps[] = {
      {"as imported", [] {}},
      {"the lowest renamed", [&] { rename(*first, "Annan titel"); }},
      {"a new song in another spelling",
       [&] {
         StoredSong song;
         song.song.titles = {"SANCTUS dei"};
         ASSERT_TRUE(insert_song(library_, song));
       }},
      {"the first renamed back", [&] { rename(*first, "sanctus DEI"); }},
      {"another program renames the lowest",
       [&] {
         testing::run_sql_file(dir_ / "library.sqlite",
                               "UPDATE songs SET title = 'Främmande' WHERE id = " + std::to_string(*first));
       }},
      {"another program adds one",
       [&] {
         testing::run_sql_file(dir_ / "library.sqlite",
                               "INSERT INTO songs (title, search_text, payload) SELECT 'sanctus dei', '', payload "
                               "FROM songs WHERE id = 1");
       }},
  };
  const std::string_view lookups[] = {"Sanctus Dei", "sanctus dei",   "SANCTUS DEI", "sAnCtUs DeI", "  Sanctus Dei ",
                                      "Sanctus De",  "Sanctus Dei I", "Sanctus Dej", "Sanctus"};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.step();
    for (const auto title : lookups) {
      SCOPED_TRACE(std::string(title));
      EXPECT_EQ(found(title), lowest_stored(trim_white_space(title)));
    }
  }
}

}  // namespace
}  // namespace zx::songs
