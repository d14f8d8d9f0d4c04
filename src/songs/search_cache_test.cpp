// The search's kept state beside the library's writes: saves, imports and another program's
// commits between the slices of a build, and saves while searches still read the state. However
// the writes come, no hold of the library reads it whole, and every answer is the one a freshly
// opened library gives.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/testing/sqlite_file.h"
#include "core/testing/temp_data_dir.h"
#include "songs/library.h"
#include "songs/library_impl.h"
#include "songs/search.h"

namespace zx::songs {
namespace {

constexpr int kSongs = 1500;  // three slices of a build

StoredSong numbered(int n, std::string title_word = "Sång") {
  StoredSong song;
  song.song.titles = {title_word + " " + std::to_string(n)};
  song.song.verses = {{"v1", std::nullopt, {"rad " + std::to_string(n) + " om nåd", "frid"}}};
  return song;
}

// SQLite's work (virtual machine steps, in hundreds) while a step runs on the library.
long work_of(SongLibrary& library, const std::function<void()>& step) {
  long steps = 0;
  sqlite3_progress_handler(
      library.impl->db.handle(), 100,
      [](void* counted) {
        ++*static_cast<long*>(counted);
        return 0;
      },
      &steps);
  step();
  sqlite3_progress_handler(library.impl->db.handle(), 0, nullptr, nullptr);
  return steps;
}

class SearchBesideWrites : public ::testing::Test {
 protected:
  void SetUp() override { make_library(); }

  // A library of kSongs songs, made anew (each case of a table has its own).
  void make_library() {
    library_ = SongLibrary{};
    std::filesystem::remove(dir_ / "library.sqlite");
    holds_ = 0;
    most_ = 0;
    auto opened = open_song_library(dir_ / "library.sqlite");
    ASSERT_TRUE(opened) << display_text(opened.error());
    library_ = std::move(*opened);
    SongImportBatch batch;
    for (int n = 0; n < kSongs; ++n) batch.songs.push_back(numbered(n));
    ASSERT_TRUE(import_stored_songs(library_, std::move(batch)));
    // What a build of the whole library at once costs: the measure of a hold that reads it whole.
    auto fresh = open_song_library(dir_ / "library.sqlite");
    ASSERT_TRUE(fresh);
    whole_ = work_of(*fresh, [&] { ASSERT_TRUE(list_songs(*fresh, "nåd", std::nullopt, 0, 10)); });
    ASSERT_GT(whole_, 20);
  }

  // The library as its owner lends it: `before_each` runs first in every hold (the writes that
  // come between the slices), then the step, whose work is measured.
  WithLibrary lent(std::function<void(int hold)> before_each = {}) {
    return [this, before_each](const std::function<void(SongLibrary&)>& step) {
      if (before_each) before_each(holds_);
      ++holds_;
      most_ = std::max(most_, work_of(library_, [&] { step(library_); }));
      return true;
    };
  }

  void save(std::int64_t id, const std::string& title) {
    auto song = get_song(library_, id);
    ASSERT_TRUE(song && song->has_value());
    (*song)->song.titles = {title};
    (*song)->song.verses[0].lines.push_back("ändrad " + title);
    ASSERT_TRUE(update_song(library_, **song));
  }

  void run_sql(const std::string& sql) { testing::run_sql_file(dir_ / "library.sqlite", sql); }

  // Every query's page through the lent library equals a freshly opened library's.
  void expect_as_fresh() {
    auto fresh = open_song_library(dir_ / "library.sqlite");
    ASSERT_TRUE(fresh);
    for (std::string_view query : {"nåd", "", "ändrad", "rad 7", "främmande"}) {
      SCOPED_TRACE(std::string(query));
      auto prepared = prepare_song_search_in_slices(lent(), query, std::nullopt, 0, 5000);
      ASSERT_TRUE(prepared && *prepared);
      auto page = run_song_search(**prepared);
      auto read_anew = list_songs(*fresh, query, std::nullopt, 0, 5000);
      ASSERT_TRUE(page && read_anew);
      EXPECT_EQ(page->hits, read_anew->hits);
      EXPECT_EQ(page->letters, read_anew->letters);
      EXPECT_EQ(page->total, read_anew->total);
    }
  }

  testing::TempDataDir dir_;
  SongLibrary library_;
  long whole_ = 0;
  int holds_ = 0;
  long most_ = 0;  // the most work of one hold
};

// The first search builds the state in slices while writes come between the slices, in every hold
// or in many: a build that is overtaken takes the library's own saves in, or begins again, and is
// never read whole in one hold.
TEST_F(SearchBesideWrites, BuildInSlicesIsNeverReadWholeInOneHold) {
  const struct {
    const char* what;
    std::function<void(int hold)> write;
  } cases[] = {
      {"a save of a song read already and a new song, in every hold",
       [this](int hold) {
         save(1 + hold % 50, "Ändrad " + std::to_string(hold));
         auto song = numbered(kSongs + hold, "Ny");
         ASSERT_TRUE(insert_song(library_, song));
       }},
      {"another program's commit in each of the first eight holds",
       [this](int hold) {
         if (hold < 8) {
           run_sql("INSERT INTO songs (title, search_text, payload) SELECT 'Främmande " + std::to_string(hold) +
                   "', 'främmande nåd', payload FROM songs WHERE id = 1");
         }
       }},
      {"an import of two songs in each of the first eight holds",
       [this](int hold) {
         if (hold >= 8) return;
         SongImportBatch batch;
         batch.songs = {numbered(2 * kSongs + 2 * hold, "Importerad"),
                        numbered(2 * kSongs + 2 * hold + 1, "Importerad")};
         ASSERT_TRUE(import_stored_songs(library_, std::move(batch)));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_library();
    auto prepared = prepare_song_search_in_slices(lent(c.write), "nåd", std::nullopt, 0, 5000);
    ASSERT_TRUE(prepared) << display_text(prepared.error());
    ASSERT_TRUE(*prepared);
    EXPECT_LT(most_, whole_ / 2) << "a hold read the library whole: " << most_ << " of " << whole_;
    auto page = run_song_search(**prepared);
    auto fresh = open_song_library(dir_ / "library.sqlite");
    ASSERT_TRUE(page && fresh);
    auto read_anew = list_songs(*fresh, "nåd", std::nullopt, 0, 5000);
    ASSERT_TRUE(read_anew);
    EXPECT_EQ(page->hits, read_anew->hits);
    EXPECT_EQ(page->total, read_anew->total);
    expect_as_fresh();
  }
}

// Saves while a search still reads the state: the search keeps the page it was prepared for, and
// the next search answers from the state the saves brought forward, without building it again,
// until the room laid out for them is used up (then it builds, in slices).
TEST_F(SearchBesideWrites, SavesBesideAHeldSearchBringTheStateForward) {
  const struct {
    int saves;
    bool built_again;
  } cases[] = {{1, false}, {8, false}, {300, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saves);
    make_library();
    ASSERT_TRUE(prepare_song_search_in_slices(lent(), "nåd", std::nullopt, 0, 10));
    auto held = prepare_song_search(library_, "nåd", std::nullopt, 0, 200);
    ASSERT_TRUE(held);
    const auto before = run_song_search(*held);
    ASSERT_TRUE(before);
    for (int n = 0; n < c.saves; ++n) {
      if (n % 2 == 0) {
        save(1 + n, "Aaa " + std::to_string(n));
      } else {
        auto song = numbered(kSongs + n, "Ny");
        ASSERT_TRUE(insert_song(library_, song));
      }
    }
    EXPECT_EQ(run_song_search(*held)->hits, before->hits);
    most_ = 0;
    long total = 0;
    auto next = prepare_song_search_in_slices(
        [&](const std::function<void(SongLibrary&)>& step) {
          const long work = work_of(library_, [&] { step(library_); });
          total += work;
          most_ = std::max(most_, work);
          return true;
        },
        "nåd", std::nullopt, 0, 200);
    ASSERT_TRUE(next && *next);
    EXPECT_LT(most_, whole_ / 2);
    if (!c.built_again) {
      EXPECT_LT(total, whole_ / 4) << "the state was built again";
    }
    expect_as_fresh();
  }
}

}  // namespace
}  // namespace zx::songs
