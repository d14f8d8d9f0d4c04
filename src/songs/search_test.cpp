#include "songs/search.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "core/diagnostics.h"
#include "core/paths.h"
#include "core/testing/sqlite_file.h"
#include "core/testing/temp_data_dir.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "songs/library.h"
#include "songs/song_json.h"

namespace zx::songs {
namespace {

std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

TEST(FoldLetter, TableLettersAndLowerCase) {
  const struct {
    char32_t in, out;
  } cases[] = {
      {U'À', U'a'}, {U'Á', U'a'}, {U'à', U'a'}, {U'á', U'a'}, {U'â', U'a'}, {U'Ä', U'ä'}, {U'Æ', U'ä'},
      {U'ä', U'ä'}, {U'æ', U'ä'}, {U'Å', U'å'}, {U'å', U'å'}, {U'ç', U'c'}, {U'È', U'e'}, {U'É', U'e'},
      {U'è', U'e'}, {U'é', U'e'}, {U'ê', U'e'}, {U'ë', U'e'}, {U'ì', U'i'}, {U'í', U'i'}, {U'î', U'i'},
      {U'ï', U'i'}, {U'ñ', U'n'}, {U'Ó', U'o'}, {U'ò', U'o'}, {U'ó', U'o'}, {U'ô', U'o'}, {U'Ö', U'ö'},
      {U'Ø', U'ö'}, {U'ö', U'ö'}, {U'ø', U'ö'}, {U'ù', U'u'}, {U'ú', U'u'}, {U'û', U'u'}, {U'Ü', U'y'},
      {U'ü', U'y'}, {U'ý', U'y'}, {U'ÿ', U'y'},
      // Outside the table: lower-cased only, accents kept.
      {U'Â', U'â'}, {U'Ç', U'ç'}, {U'Ñ', U'ñ'}, {U'Ý', U'ý'}, {U'Þ', U'þ'}, {U'Ò', U'ò'},
      {U'ã', U'ã'}, {U'ß', U'ß'}, {U'×', U'×'}, {U'÷', U'÷'}, {U'Z', U'z'}, {U'7', U'7'},
      {U'Ω', U'ω'}, {U'İ', U'i'},  // first character of "i̇"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.in));
    EXPECT_EQ(fold_letter(c.in), c.out);
  }
}

TEST(InitialLetter, FirstLetterOrDigitFolded) {
  const struct {
    std::string_view title;
    char32_t letter;
  } cases[] = {
      {"Amen", U'A'},   {"«Amen»", U'A'}, {"  \"zion\"", U'Z'}, {"Åter", U'Å'}, {"ära", U'Ä'},
      {"Ödmjuk", U'Ö'}, {"Øre", U'Ö'},    {"Émile", U'E'},      {"Âme", U'#'},  {"âme", U'A'},
      {"123", U'#'},    {"Ωmega", U'#'},  {"...", U'#'},        {"", U'#'},     {"Ünter", U'Y'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.title));
    EXPECT_EQ(initial_letter(c.title), c.letter);
  }
}

TEST(LetterKey, RequestedLetterToIndexLetter) {
  const struct {
    char32_t in, out;
  } cases[] = {{U'a', U'A'}, {U'A', U'A'}, {U'à', U'A'}, {U'ä', U'Ä'}, {U'Æ', U'Ä'},
               {U'å', U'Å'}, {U'ö', U'Ö'}, {U'#', U'#'}, {U'7', U'#'}, {U'Â', U'#'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.in));
    EXPECT_EQ(letter_key(c.in), c.out);
  }
}

TEST(TitleSortKey, NumbersFoldingAndLeadingPunctuation) {
  using Key = std::vector<std::uint32_t>;
  const struct {
    std::string_view title;
    Key key;
  } cases[] = {
      {"Ab", {97, 98}},
      {"  «ab»", {97, 98, 187 + 512}},
      {"9", {48, 1, 57}},
      {"007", {48, 1, 55}},
      {"10a", {48, 2, 49, 48, 97}},
      {"0", {48, 0}},
      {"Åäö", {123, 124, 125}},
      {"Éz", {101, 122}},
      {"Âme", {0xE2 + 512, 109, 101}},
      {"a b", {97, 32, 98}},
      {"", {}},
      {"!!!", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.title));
    EXPECT_EQ(title_sort_key(c.title), c.key);
  }
  // Braces compare equal to å, ä, ö; the tilde sorts after ö.
  EXPECT_EQ(title_sort_key("a{|}"), title_sort_key("aåäö"));
  EXPECT_LT(title_sort_key("aö"), title_sort_key("a~"));
  EXPECT_LT(title_sort_key("Psalm 9"), title_sort_key("Psalm 10"));
  EXPECT_LT(title_sort_key("a 9"), title_sort_key("a9"));  // a number sorts after a space
  EXPECT_LT(title_sort_key("a9"), title_sort_key("aa"));   // and before the letters
}

// A library in a temporary folder with songs made from titles and search lines.
class ListSongs : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_song_library(dir_ / "library.sqlite");
    ASSERT_TRUE(opened) << display_text(opened.error());
    library_ = std::move(*opened);
  }

  std::int64_t add(std::string title, std::vector<std::string> lines = {}, std::optional<std::string> ccli = {},
                   std::vector<std::string> authors = {}) {
    StoredSong song;
    song.song.titles.push_back(std::move(title));
    song.song.ccli = std::move(ccli);
    for (auto& a : authors) song.song.authors.push_back({std::move(a), std::nullopt});
    song.song.verses.push_back({"v1", std::nullopt, std::move(lines)});
    auto id = insert_song(library_, song);
    EXPECT_TRUE(id) << display_text(id.error());
    return id.value_or(0);
  }

  // The search's lookup and the title index's find the song `id` by `title`, or both find none.
  void expect_title_found(std::string_view title, std::optional<std::int64_t> id) {
    SCOPED_TRACE(std::string(title));
    for (const auto& found : {find_song_by_title(library_, title), find_song_by_exact_title(library_, title)}) {
      ASSERT_TRUE(found) << display_text(found.error());
      ASSERT_EQ(found->has_value(), id.has_value());
      if (id) {
        EXPECT_EQ((*found)->id, *id);
      }
    }
  }

  // Many songs at once, in one transaction.
  void add_many(std::vector<std::pair<std::string, std::vector<std::string>>> songs) {
    SongImportBatch batch;
    for (auto& [title, lines] : songs) {
      StoredSong song;
      song.song.titles = {title};
      song.song.verses.push_back({"v1", std::nullopt, lines});
      batch.songs.push_back(std::move(song));
    }
    auto report = import_stored_songs(library_, std::move(batch));
    ASSERT_TRUE(report) << display_text(report.error());
    EXPECT_TRUE(report->failed.empty());
  }

  std::vector<std::string> titles(const SongSearchPage& page) {
    std::vector<std::string> out;
    for (const auto& hit : page.hits) out.push_back(hit.title);
    return out;
  }

  SongSearchPage list(std::string_view query, std::optional<char32_t> letter = {}, std::uint64_t offset = 0,
                      std::uint64_t limit = 100) {
    auto page = list_songs(library_, query, letter, offset, limit);
    EXPECT_TRUE(page) << display_text(page.error());
    return page.value_or(SongSearchPage{});
  }

  // Changes a row behind the library's back, through a connection of its own.
  void run_sql(const std::string& sql) { testing::run_sql_file(dir_ / "library.sqlite", sql); }

  testing::TempDataDir dir_;
  SongLibrary library_;
};

TEST_F(ListSongs, SwedishOrderAndLetters) {
  for (auto t : {"Ödmjuk", "Ära", "Åter", "Zion", "Émile"}) add(t);
  const auto page = list("");
  EXPECT_EQ(titles(page), (std::vector<std::string>{"Émile", "Zion", "Åter", "Ära", "Ödmjuk"}));
  EXPECT_EQ(page.letters, (std::vector<LetterCount>{{U'E', 1}, {U'Z', 1}, {U'Å', 1}, {U'Ä', 1}, {U'Ö', 1}}));
  EXPECT_EQ(page.total, 5u);
}

TEST_F(ListSongs, NumbersByValueThenRowId) {
  const auto ten = add("Psalm 10");
  const auto nine = add("Psalm 9");
  const auto nine_lower = add("psalm 9");
  const auto page = list("psalm");
  ASSERT_EQ(page.hits.size(), 3u);
  EXPECT_EQ(page.hits[0].id, nine);
  EXPECT_EQ(page.hits[1].id, nine_lower);
  EXPECT_EQ(page.hits[2].id, ten);
}

TEST_F(ListSongs, TwoHashRunsAndAccentedCapitals) {
  for (auto t : {"Ωmega", "Amen", "«Amen»", "123", "Âme", "âme", "Zion"}) add(t);
  const auto page = list("  ");
  EXPECT_EQ(titles(page), (std::vector<std::string>{"123", "âme", "Amen", "«Amen»", "Zion", "Âme", "Ωmega"}));
  EXPECT_EQ(page.letters, (std::vector<LetterCount>{{U'#', 1}, {U'A', 3}, {U'Z', 1}, {U'#', 2}}));
}

TEST_F(ListSongs, LetterFilterTotalsAndPaging) {
  for (auto t : {"Amen", "Ande", "Bön", "Àpropå", "7 sånger", "Ωmega"}) add(t, {"gemensam rad"});
  const struct {
    std::optional<char32_t> letter;
    std::uint64_t offset, limit;
    std::vector<std::string> titles;
    std::uint64_t total;
  } cases[] = {
      {U'a', 0, 10, {"Amen", "Ande", "Àpropå"}, 3},
      {U'A', 0, 10, {"Amen", "Ande", "Àpropå"}, 3},
      {U'à', 1, 1, {"Ande"}, 3},
      {U'#', 0, 10, {"7 sånger", "Ωmega"}, 2},
      {U'b', 0, 10, {"Bön"}, 1},
      {U'q', 0, 10, {}, 0},
      {std::nullopt, 6, 10, {}, 6},  // an offset at the total
      {std::nullopt, 2, 0, {}, 6},   // a limit of 0
      {std::nullopt, 4, 10, {"Bön", "Ωmega"}, 6},
  };
  const std::vector<LetterCount> letters{{U'#', 1}, {U'A', 3}, {U'B', 1}, {U'#', 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "letter " << (c.letter ? utf8(*c.letter) : "-") << " offset " << c.offset);
    const auto page = list("GEMENSAM", c.letter, c.offset, c.limit);
    EXPECT_EQ(titles(page), c.titles);
    EXPECT_EQ(page.total, c.total);
    EXPECT_EQ(page.offset, c.offset);
    EXPECT_EQ(page.letters, letters);  // every letter of the query's matches, whatever was asked
  }
}

TEST_F(ListSongs, QueryMatchesSearchTextWithLikeWildcards) {
  add("Morgon", {"Solen går upp", "50% mer ljus"}, "123", {"Lind"});
  add("Kväll", {"Solnedgång"});
  add("Natt", {"ÅNGEST"});
  const struct {
    std::string_view query;
    std::vector<std::string> titles;
  } cases[] = {
      {"", {"Kväll", "Morgon", "Natt"}},
      {" \t\n", {"Kväll", "Morgon", "Natt"}},
      {"%", {"Kväll", "Morgon", "Natt"}},
      {"SOLEN", {"Morgon"}},
      {"sol", {"Kväll", "Morgon"}},
      {"s_l", {"Kväll", "Morgon"}},
      {"sol%upp", {"Morgon"}},
      {"50%", {"Morgon"}},
      {"ångest", {"Natt"}},   // the search text is lower-cased in full
      {"ÅNGEST", {"Natt"}},   // and so is the query
      {"lind", {"Morgon"}},
      {"123", {"Morgon"}},
      {"gry", {}},
      {"upp\n50", {"Morgon"}},  // lines are joined by line feeds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query));
    EXPECT_EQ(titles(list(c.query)), c.titles);
  }
}

TEST_F(ListSongs, HitsCarryAuthorsCcliAndZintraId) {
  add("Utan");
  StoredSong with;
  with.zintra_id = 77;
  with.song.titles = {"Med"};
  with.song.ccli = "4711";
  with.song.authors = {{"Lind", std::nullopt}, {"Berg", "music"}};
  ASSERT_TRUE(insert_song(library_, with));
  const auto page = list("");
  ASSERT_EQ(page.hits.size(), 2u);
  EXPECT_EQ(page.hits[0], (SongHit{with.id, "Med", "Lind, Berg", 77, "4711"}));
  EXPECT_EQ(page.hits[1], (SongHit{1, "Utan", "", std::nullopt, std::nullopt}));
}

TEST_F(ListSongs, ADamagedPayloadIsLeftOutOfTheListNotAFailureOfIt) {
  add("Alfa");
  const auto broken = add("Beta");
  add("Gamma");
  run_sql("UPDATE songs SET payload = '{\"id\": 2}' WHERE id = " + std::to_string(broken));
  auto page = list_songs(library_, "", std::nullopt, 0, 2);
  ASSERT_TRUE(page) << display_text(page.error());
  EXPECT_EQ(titles(*page), (std::vector<std::string>{"Alfa", "Gamma"}));
  EXPECT_EQ(page->total, 2u);
  EXPECT_EQ(titles(list("", std::nullopt, 1, 2)), (std::vector<std::string>{"Gamma"}));
}

TEST_F(ListSongs, SeesWritesOfThisAndOtherConnections) {
  add("Alfa", {"rad"});
  EXPECT_EQ(titles(list("rad")), (std::vector<std::string>{"Alfa"}));
  add("Beta", {"rad"});
  EXPECT_EQ(titles(list("rad")), (std::vector<std::string>{"Alfa", "Beta"}));
  run_sql("UPDATE songs SET title = 'Ceta', search_text = 'ny text' WHERE id = 2");
  EXPECT_EQ(titles(list("rad")), (std::vector<std::string>{"Alfa"}));
  EXPECT_EQ(list("ny").total, 1u);
  run_sql("DELETE FROM songs WHERE id = 1");
  EXPECT_EQ(list("").total, 1u);
}

// Inserts and updates through the library change its kept search state in place; every answer must
// stay what a freshly opened library (which reads everything anew) gives.
TEST_F(ListSongs, OwnWritesAnswerAsAFreshLibrary) {
  const char* titles[] = {"Psalm 9", "psalm 10", "Ära", "Åter", "Amen", "«Amen»", "Zion", "123", "Ωmega", "Âme", "ödmjuk"};
  const char* lines[] = {"sol och vind", "Amen amen", "ljus 10", "ÅNGEST", "men så", "x"};
  std::mt19937 random(7);
  std::vector<StoredSong> songs;
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE(step);
    if (step % 3 == 0 || songs.empty()) {
      StoredSong song;
      song.song.titles = {titles[random() % std::size(titles)]};
      song.song.verses = {{"v1", std::nullopt, {lines[random() % std::size(lines)]}}};
      ASSERT_TRUE(insert_song(library_, song));
      songs.push_back(song);
    } else {
      auto& song = songs[random() % songs.size()];
      song.song.titles = {titles[random() % std::size(titles)]};
      song.song.verses = {{"v1", std::nullopt, {lines[random() % std::size(lines)]}}};
      ASSERT_TRUE(update_song(library_, song));
    }
    auto fresh = open_song_library(dir_ / "library.sqlite");
    ASSERT_TRUE(fresh);
    for (std::string_view query : {"", "amen", "sol", "men", "10", "å"}) {
      SCOPED_TRACE(std::string(query));
      auto kept = list_songs(library_, query, std::nullopt, 0, 100);
      auto read_anew = list_songs(*fresh, query, std::nullopt, 0, 100);
      ASSERT_TRUE(kept && read_anew);
      EXPECT_EQ(kept->hits, read_anew->hits);
      EXPECT_EQ(kept->letters, read_anew->letters);
      EXPECT_EQ(kept->total, read_anew->total);
    }
    const auto& some = songs[random() % songs.size()];
    auto found = find_song_by_title(library_, some.song.titles[0]);
    auto found_anew = find_song_by_title(*fresh, some.song.titles[0]);
    ASSERT_TRUE(found && found_anew);
    EXPECT_EQ(*found, *found_anew);
  }
}

// The first search's build in slices: the library is taken once per slice, others write between
// the slices (through this connection and through another), and the answer is that of the library
// as it stands after those writes, as a freshly opened library gives it.
TEST_F(ListSongs, SlicedBuildTakesTheLibraryPerSliceAndSeesWritesBetweenSlices) {
  std::vector<std::pair<std::string, std::vector<std::string>>> many;
  for (int i = 0; i < 1500; ++i) many.push_back({"Sång " + std::to_string(i), {"rad"}});
  add_many(many);
  std::mutex lock;
  int taken = 0;
  const WithLibrary with_library = [&](const std::function<void(SongLibrary&)>& step) {
    std::lock_guard held(lock);
    ++taken;
    if (taken == 3) add("Mellan skivorna", {"rad"});
    if (taken == 6) {
      run_sql(
          "INSERT INTO songs (title, search_text, payload) SELECT 'Främmande', 'rad', payload FROM songs "
          "WHERE id = 1");
    }
    step(library_);
    return true;
  };
  auto prepared = prepare_song_search_in_slices(with_library, "rad", std::nullopt, 0, 2000);
  ASSERT_TRUE(prepared) << display_text(prepared.error());
  ASSERT_TRUE(*prepared);
  auto page = run_song_search(**prepared);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 1502u);
  EXPECT_GT(taken, 9) << "the library was held for more than a slice";
  auto fresh = open_song_library(dir_ / "library.sqlite");
  ASSERT_TRUE(fresh);
  auto read_anew = list_songs(*fresh, "rad", std::nullopt, 0, 2000);
  ASSERT_TRUE(read_anew);
  EXPECT_EQ(page->hits, read_anew->hits);
  EXPECT_EQ(page->letters, read_anew->letters);
  // The next search finds the state built: one hold.
  taken = 0;
  ASSERT_TRUE(prepare_song_search_in_slices(with_library, "rad", std::nullopt, 0, 10));
  EXPECT_LE(taken, 2);
  // Without a library there is nothing to search.
  const WithLibrary none = [](const std::function<void(SongLibrary&)>&) { return false; };
  auto nothing = prepare_song_search_in_slices(none, "rad", std::nullopt, 0, 10);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

TEST_F(ListSongs, ForeignRowsAnswerAsTheQueryWould) {
  add("Alfa", {"vanlig"});
  // Rows written by other programs: upper-case ASCII, invalid UTF-8, a NULL search text.
  run_sql("INSERT INTO songs (title, search_text, payload) SELECT 'Beta', 'VANLIG STOR', payload FROM songs WHERE id = 1");
  run_sql("INSERT INTO songs (title, search_text, payload) SELECT 'Delta', CAST(X'76616E6C6967FF' AS TEXT), payload FROM songs WHERE id = 1");
  EXPECT_EQ(titles(list("vanlig")), (std::vector<std::string>{"Alfa", "Beta", "Delta"}));
  EXPECT_EQ(titles(list("stor")), (std::vector<std::string>{"Beta"}));
}

// Texts that SQLite's LIKE reads in its own way: a BLOB never matches, U+FFFE and U+FFFF compare
// equal to U+FFFD (in the text and in the pattern alike), and only ASCII letters ignore case.
TEST_F(ListSongs, ForeignTextsAgreeWithTheLikeQuery) {
  add("Alfa", {"vanlig"});
  const char* texts[] = {
      "X'76616E6C6967'",                         // the bytes of "vanlig" as a BLOB
      "'vanlig ' || char(65533) || ' ersatt'",   // U+FFFD
      "'vanlig ' || char(65534) || ' ersatt'",   // U+FFFE
      "'vanlig ' || char(65535) || ' ersatt'",   // U+FFFF
      "'övrigt ' || char(65533)",
      "12.5",
      "'ÅNGEST OCH ÄRA'",  // only ASCII letters match without regard to case
  };
  for (const char* text : texts)
    run_sql(std::string("INSERT INTO songs (title, search_text, payload) SELECT 'Rad', ") + text +
            ", payload FROM songs WHERE id = 1");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "library.sqlite").c_str(), &db), SQLITE_OK);
  const std::string queries[] = {"vanlig", "\xEF\xBF\xBD", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xFF",
                                 "g \xEF\xBF\xBF e", "\xEF\xBF\xBD ersatt", "12.5", "övrigt \xEF\xBF\xBE",
                                 "ÅNGEST", "ångest och", "OCH ÄRA"};
  for (const auto& query : queries) {
    SCOPED_TRACE(query);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id FROM songs WHERE search_text LIKE ?1 COLLATE NOCASE", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    const std::string pattern = "%" + to_lower(query) + "%";
    sqlite3_bind_text(stmt, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    std::set<std::int64_t> expected;
    while (sqlite3_step(stmt) == SQLITE_ROW) expected.insert(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    const auto page = list(query, std::nullopt, 0, 1000);
    std::set<std::int64_t> got;
    for (const auto& hit : page.hits) got.insert(hit.id);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(page.total, expected.size());
  }
  sqlite3_close(db);
}

// The cached search must give exactly what the LIKE query gives, for every query shape.
TEST_F(ListSongs, AgreesWithTheLikeQuery) {
  const char* words[] = {"sol", "själ", "Herre", "nåd", "ÄRA", "frid", "ljus", "öga", "x", "100"};
  std::vector<std::pair<std::string, std::vector<std::string>>> songs;
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> lines;
    for (int j = 0; j < 3; ++j)
      lines.push_back(std::string(words[(i * 7 + j * 3) % 10]) + " " + words[(i + j * 5) % 10] + std::to_string(i % 13));
    songs.emplace_back("Sång " + std::to_string(i), lines);
  }
  add_many(songs);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "library.sqlite").c_str(), &db), SQLITE_OK);
  for (std::string query : {"sol", "herre", "nåd", "ära", "x", "ljus 1", "a", "öga 7", "zzz", "100", "1", "själ frid12", "sång"}) {
    SCOPED_TRACE(query);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id FROM songs WHERE search_text LIKE ?1", -1, &stmt, nullptr), SQLITE_OK);
    const std::string pattern = "%" + to_lower(query) + "%";
    sqlite3_bind_text(stmt, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    std::set<std::int64_t> expected;
    while (sqlite3_step(stmt) == SQLITE_ROW) expected.insert(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    const auto page = list(query, std::nullopt, 0, 1000);
    std::set<std::int64_t> got;
    for (const auto& hit : page.hits) got.insert(hit.id);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(page.total, expected.size());
  }
  sqlite3_close(db);
}

TEST_F(ListSongs, FindSongsTakesFortyHits) {
  std::vector<std::pair<std::string, std::vector<std::string>>> songs;
  for (int i = 0; i < 45; ++i) songs.emplace_back("Sång " + std::to_string(i), std::vector<std::string>{});
  add_many(songs);
  auto hits = find_songs(library_, "sång");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 40u);
  EXPECT_EQ(hits->front().title, "Sång 0");
  EXPECT_EQ(hits->back().title, "Sång 39");
}

TEST_F(ListSongs, FindSongByTitle) {
  const auto morgon = add("Morgon Sång", {"rad"});
  add("ÅNGEST");
  add("Morgon Sånger");
  const struct {
    std::string_view title;
    std::optional<std::int64_t> id;
  } cases[] = {
      {"  morgon sång \n", morgon},
      {"MORGON Sång", morgon},
      {"MORGON SÅNG", std::nullopt},  // Å and å differ
      {"morgon", std::nullopt},  // a title, not a part of one
      {"ångest", std::nullopt},  // only ASCII letters ignore case
      {"ÅNGEST", 2},
      {"   ", std::nullopt},
  };
  // The lookup through the title index answers as the one through the search.
  for (const auto& c : cases) expect_title_found(c.title, c.id);
}

TEST_F(ListSongs, FindSongByExactTitleLooksAtEveryTitleAndTakesTheLowestId) {
  // Forty-one songs whose texts hold the title do not hide it from the title index; of two songs
  // of that title (ASCII case aside) the first stored is found.
  std::vector<std::pair<std::string, std::vector<std::string>>> songs;
  for (int i = 0; i < 41; ++i) songs.emplace_back("A " + std::to_string(i), std::vector<std::string>{"Kyrie"});
  add_many(songs);
  const auto first = add("Kyrie");
  add("KYRIE");
  auto found = find_song_by_exact_title(library_, " kyrie ");
  ASSERT_TRUE(found) << display_text(found.error());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->id, first);
  // A stored song that does not read is a failure naming its row, never its bytes.
  run_sql("UPDATE songs SET payload = 'trasig' WHERE id = " + std::to_string(first));
  auto broken = find_song_by_exact_title(library_, "kyrie");
  ASSERT_FALSE(broken);
  EXPECT_EQ(display_text(broken.error()), unreadable_song_text(first));
}

TEST_F(ListSongs, FindSongByExactTitleFindsTheTitleInEverySpellingOfItsCase) {
  // The spellings of one title in other cases lie apart in the title index, between titles that
  // begin alike; each lookup answers as the search does.
  const auto eleison = add("Kyrie eleison");
  const auto mixed = add("KyRiE");
  add("Kyrie");
  add("kyrie");
  const auto gud = add("O Store Gud 2");
  add("o store gud 2");
  const auto alla = add("Å ALLA");
  const auto zz = add("ZZ");
  const auto top = add("Zz top");
  add("Kyrie[");
  const struct {
    std::string_view title;
    std::optional<std::int64_t> id;
  } cases[] = {
      {"kyrie", mixed},
      {"KYRIE ELEISON", eleison},
      {"O STORE GUD 2", gud},
      {"o store gud", std::nullopt},
      {"å alla", std::nullopt},  // Å and å differ
      {"Å alla", alla},
      {"zz", zz},
      {"ZZ TOP", top},
      {"z", std::nullopt},
      {"Kyrie eleison!", std::nullopt},
  };
  for (const auto& c : cases) expect_title_found(c.title, c.id);
}

TEST_F(ListSongs, FindSongByTitleFollowsWrites) {
  const auto id = add("Morgon", {"rad"});
  auto found = [&](std::string_view title) {
    auto song = find_song_by_title(library_, title);
    EXPECT_TRUE(song) << display_text(song.error());
    return song && song->has_value() ? std::optional<std::string>((*song)->song.titles.at(0)) : std::nullopt;
  };
  EXPECT_EQ(found("Morgon"), "Morgon");
  EXPECT_EQ(found("Kväll"), std::nullopt);
  auto song = get_song(library_, id);
  ASSERT_TRUE(song && song->has_value());
  (*song)->song.titles = {"Kväll"};
  ASSERT_TRUE(update_song(library_, **song));
  EXPECT_EQ(found("Morgon"), std::nullopt);
  EXPECT_EQ(found("Kväll"), "Kväll");
  // Another program's change: the stored song's payload and title change together.
  run_sql("UPDATE songs SET title = 'Natt', search_text = 'natt', payload = replace(payload, 'Kväll', 'Natt')");
  EXPECT_EQ(found("Kväll"), std::nullopt);
  EXPECT_EQ(found("natt"), "Natt");
  // A row that does not read is listed nowhere, so no title finds it.
  run_sql("UPDATE songs SET payload = 'trasig'");
  EXPECT_EQ(found("natt"), std::nullopt);
}

TEST_F(ListSongs, FindSongByTitleLooksOnlyAtFortyHits) {
  // Forty-one songs whose texts hold the title and sort before it hide it.
  std::vector<std::pair<std::string, std::vector<std::string>>> songs;
  for (int i = 0; i < 41; ++i) songs.emplace_back("A " + std::to_string(i), std::vector<std::string>{"Kyrie"});
  add_many(songs);
  add("Kyrie");
  auto found = find_song_by_title(library_, "kyrie");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
}

// A library of generated songs (titles with numbers, å, ä and ö; common and rare words; authors and
// CCLI numbers on some) searched as the library page searches it: every page must be what the LIKE
// query over the stored rows gives, in the library's order, each hit read from its stored record.
class GeneratedLibrary : public ListSongs {
 protected:
  void SetUp() override {
    ListSongs::SetUp();
    const char* words[] = {"herre", "nåd",  "ljus", "Själ", "över", "hjärta",
                           "ÄRA",   "frid", "sol",  "hav",  "öga",  "amen"};
    const char* starts[] = {"Å", "Ä", "Ö", "Z", "É", "1", "«", "s", "S", "h"};
    std::mt19937 random(11);
    SongImportBatch batch;
    for (int n = 0; n < 1500; ++n) {
      StoredSong song;
      song.zintra_id = n % 5 == 0 ? std::optional<std::int64_t>() : 1000 + n;
      std::string title = std::string(starts[random() % std::size(starts)]) + words[random() % std::size(words)];
      if (n % 9 == 0) title = "Psalm " + std::to_string(random() % 40);
      song.song.titles = {title};
      for (int a = 0; a < n % 3; ++a)
        song.song.authors.push_back({"Författare " + std::to_string(n % 17 + a), std::nullopt});
      if (n % 4 == 0) song.song.ccli = std::to_string(700000 + n);
      std::vector<std::string> lines;
      for (int l = 0; l < 4; ++l) {
        std::string line;
        for (int w = 0; w < 4; ++w) line += std::string(words[random() % std::size(words)]) + (w < 3 ? " " : "");
        lines.push_back(line);
      }
      if (n == 700) lines.push_back("xylofonkören");
      song.song.verses.push_back({"v1", std::nullopt, lines});
      batch.songs.push_back(std::move(song));
    }
    auto report = import_stored_songs(library_, std::move(batch));
    ASSERT_TRUE(report) << display_text(report.error());
  }

  // The page as the stored rows give it, found with SQLite's LIKE and ordered here.
  SongSearchPage expected(const std::string& query, std::optional<char32_t> letter, std::uint64_t offset,
                          std::uint64_t limit) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((dir_ / "library.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(
        sqlite3_prepare_v2(db, "SELECT id, title, payload FROM songs WHERE search_text LIKE ?1", -1, &stmt, nullptr),
        SQLITE_OK);
    const std::string pattern = "%" + to_lower(trim_white_space(query)) + "%";
    sqlite3_bind_text(stmt, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    struct Row {
      std::vector<std::uint32_t> key;
      SongHit hit;
    };
    std::vector<Row> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const std::string title = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      auto stored = read_stored_song(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)));
      EXPECT_TRUE(stored);
      rows.push_back({title_sort_key(title),
                      {sqlite3_column_int64(stmt, 0), title, join_song_authors(stored->song).value_or(""),
                       stored->zintra_id, stored->song.ccli}});
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return std::tie(a.key, a.hit.id) < std::tie(b.key, b.hit.id); });
    SongSearchPage page;
    page.offset = offset;
    for (const auto& row : rows) {
      const char32_t initial = initial_letter(row.hit.title);
      if (!page.letters.empty() && page.letters.back().letter == initial) {
        ++page.letters.back().count;
      } else {
        page.letters.push_back({initial, 1});
      }
      if (letter && initial != letter_key(*letter)) continue;
      if (page.total >= offset && page.total < offset + limit) page.hits.push_back(row.hit);
      ++page.total;
    }
    return page;
  }
};

TEST_F(GeneratedLibrary, PagesAreThoseOfTheStoredRows) {
  const struct {
    std::string query;
    std::optional<char32_t> letter;
    std::uint64_t offset, limit;
  } cases[] = {
      {"herre", std::nullopt, 0, 200},   // a word most songs hold
      {"HERRE", std::nullopt, 0, 200},   // case aside
      {"  nåd ", std::nullopt, 0, 200},  // trimmed
      {"hj", std::nullopt, 0, 200},      // a prefix
      {"h", std::nullopt, 0, 200},       // one letter
      {"", U'S', 0, 200},                // a letter page
      {"", U's', 200, 200},              // its second page, the letter in lower case
      {"", U'Å', 0, 50},                 // å, ä, ö and # have pages of their own
      {"", U'7', 0, 50},
      {"herre", U'Ö', 10, 20},                 // a word on a letter page
      {"xylofonkören", std::nullopt, 0, 200},  // a rare word
      {"författare 3", std::nullopt, 0, 200},
      {"700", std::nullopt, 0, 200},       // CCLI numbers and titles alike
      {"zzz", std::nullopt, 0, 200},       // nothing
      {"herre", std::nullopt, 600, 50},    // deep in the hits
      {"herre", std::nullopt, 1400, 200},  // past the last hit
      {"", std::nullopt, 1499, 200},       // the last song
      {"sol", std::nullopt, 0, 0},         // counted only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " " + (c.letter ? utf8(*c.letter) : "-") + " " + std::to_string(c.offset));
    const auto want = expected(c.query, c.letter, c.offset, c.limit);
    const auto page = list(c.query, c.letter, c.offset, c.limit);
    EXPECT_EQ(page.hits, want.hits);
    EXPECT_EQ(page.letters, want.letters);
    EXPECT_EQ(page.total, want.total);
    EXPECT_EQ(page.offset, c.offset);
  }
}

// A search prepared with the library's lock runs after it is let go: writes made in between change
// neither what it finds nor what its hits show, and the next search sees them.
TEST_F(GeneratedLibrary, PreparedSearchKeepsTheStateItWasPreparedIn) {
  auto before = prepare_song_search(library_, "herre", std::nullopt, 0, 200);
  ASSERT_TRUE(before) << display_text(before.error());
  const auto first = list("herre", std::nullopt, 0, 200);
  auto song = get_song(library_, first.hits.front().id);
  ASSERT_TRUE(song && song->has_value());
  (*song)->song.titles = {"Aaa först"};
  (*song)->song.authors = {{"Ny författare", std::nullopt}};
  (*song)->song.ccli = "123";
  ASSERT_TRUE(update_song(library_, **song));
  add("Aa herre", {"herre"});

  auto kept = run_song_search(*before);
  ASSERT_TRUE(kept) << display_text(kept.error());
  EXPECT_EQ(kept->hits, first.hits);
  EXPECT_EQ(kept->total, first.total);
  const auto after = list("herre", std::nullopt, 0, 200);
  EXPECT_EQ(after.total, first.total + 1);
  EXPECT_EQ(after.hits, expected("herre", std::nullopt, 0, 200).hits);
  const auto rewritten =
      std::find_if(after.hits.begin(), after.hits.end(), [&](const SongHit& hit) { return hit.id == (*song)->id; });
  ASSERT_NE(rewritten, after.hits.end());
  EXPECT_EQ(*rewritten, (SongHit{(*song)->id, "Aaa först", "Ny författare", (*song)->zintra_id, "123"}));
}

// Searches run without the library's lock while another thread writes through it: every page is
// whole and in list order, whatever the writes did meanwhile.
TEST_F(GeneratedLibrary, SearchesWithoutTheLockBesideWrites) {
  std::mutex library_lock;
  std::atomic<bool> writing{true};
  std::atomic<int> searches{0};
  std::thread searcher([&] {
    while (writing || searches < 20) {
      const auto prepared = [&] {
        const std::lock_guard held(library_lock);
        return prepare_song_search(library_, "herre", std::nullopt, 0, 200);
      }();
      ASSERT_TRUE(prepared) << display_text(prepared.error());
      const auto page = run_song_search(*prepared);
      ASSERT_TRUE(page) << display_text(page.error());
      EXPECT_GE(page->total, page->hits.size());
      for (std::size_t i = 1; i < page->hits.size(); ++i) {
        const auto& a = page->hits[i - 1];
        const auto& b = page->hits[i];
        EXPECT_LE(std::pair(title_sort_key(a.title), a.id), std::pair(title_sort_key(b.title), b.id));
      }
      ++searches;
    }
  });
  std::mt19937 random(5);
  for (int step = 0; step < 60; ++step) {
    const std::lock_guard held(library_lock);
    auto song = get_song(library_, 1 + static_cast<std::int64_t>(random() % 1500));
    ASSERT_TRUE(song && song->has_value());
    (*song)->song.titles = {"Ändrad " + std::to_string(step)};
    (*song)->song.verses[0].lines.push_back("herre " + std::to_string(step));
    ASSERT_TRUE(update_song(library_, **song));
  }
  writing = false;
  searcher.join();
  EXPECT_EQ(list("herre", std::nullopt, 0, 200).hits, expected("herre", std::nullopt, 0, 200).hits);
}

}  // namespace
}  // namespace zx::songs

namespace zx::songs {
namespace {

// One damaged or foreign row beside two good ones, as another program or an old restore left it:
// every reader of rows reads it under the text rule, and one it cannot read is left out of every
// list (no hit, no letter, not counted) and named in the log; reading it alone is refused naming
// the row, never with its bytes. Readers: the list (from the kept state and through SQL, for a
// wildcard), a query, a letter, the first hits of the command line, a title lookup, get_song.
TEST_F(ListSongs, EveryReaderOfRowsReadsAMalformedRowUnderTheTextRule) {
  const std::string rle = "\u202E";
  const std::string zwsp = "\u200B";
  const std::string huge(1'000'000, 'x');
  const struct {
    const char* name;
    std::string sql;  // applied to the row "Beta" (?ID)
    bool listed;
    std::string title;    // as listed and as get_song gives it
    std::string authors;  // as listed
    std::optional<std::string> ccli;
    std::optional<std::string> got_title;  // get_song's title (empty: not compared); none: refused
  } cases[] = {
      {"authors a string with a bidi override",
       "UPDATE songs SET payload = json_set(payload, '$.song.authors', 'F' || char(0x202E) || 'örf') WHERE id = ?ID",
       false, "", "", std::nullopt, std::nullopt},
      {"a record that is no JSON", "UPDATE songs SET payload = 'trasig' || char(0x202E) WHERE id = ?ID", false, "", "",
       std::nullopt, std::nullopt},
      {"a record that is a number", "UPDATE songs SET payload = 7 WHERE id = ?ID", false, "", "", std::nullopt,
       std::nullopt},
      {"a Zintra id that is a text",
       "UPDATE songs SET payload = json_set(payload, '$.zintra_id', 'sju') WHERE id = ?ID", false, "", "", std::nullopt,
       std::nullopt},
      {"a title that is a blob", "UPDATE songs SET title = x'42657461' WHERE id = ?ID", false, "", "", std::nullopt,
       ""},
      {"a title that is a number (its column keeps it as text)", "UPDATE songs SET title = 42 WHERE id = ?ID", true,
       "42", "Anna", "123", "Beta"},
      {"a title with bidi and invisible marks",
       "UPDATE songs SET title = char(0x202E) || 'Be' || char(0x200B) || 'ta' || char(0x2066), payload = "
       "json_set(payload, '$.song.titles[0]', char(0x202E) || 'Be' || char(0x200B) || 'ta') WHERE id = ?ID",
       true, "Beta", "Anna", "123", "Beta"},
      {"authors and CCLI number with marks",
       "UPDATE songs SET payload = json_set(payload, '$.song.authors[0].name', 'An' || char(0x200F) || 'na' || "
       "char(0x202E), '$.song.ccli', char(0x2066) || '123' || char(0xFEFF)) WHERE id = ?ID",
       true, "Beta", "Anna", "123", "Beta"},
      {"a title that is no UTF-8", "UPDATE songs SET title = CAST(x'4265ff7461' AS TEXT) WHERE id = ?ID", true,
       "Be\uFFFDta", "Anna", "123", "Beta"},
      {"a huge title",
       "UPDATE songs SET title = 'Beta' || printf('%.*c', 1000000, 'x'), payload = json_set(payload, "
       "'$.song.titles[0]', 'Beta' || printf('%.*c', 1000000, 'x')) WHERE id = ?ID",
       true, "Beta" + huge, "Anna", "123", "Beta" + huge},
      {"a huge author",
       "UPDATE songs SET payload = json_set(payload, '$.song.authors[0].name', printf('%.*c', 1000000, 'x')) WHERE id "
       "= ?ID",
       true, "Beta", huge, "123", "Beta"},
  };
  std::size_t logged = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDataDir log;
    set_diagnostics_folder(log.path());
    testing::TempDataDir dir;
    auto opened = open_song_library(dir / "library.sqlite");
    ASSERT_TRUE(opened) << display_text(opened.error());
    library_ = std::move(*opened);
    const auto alfa = add("Alfa", {"rad"}, std::nullopt, {"Bo"});
    const auto beta = add("Beta", {"rad"}, "123", {"Anna"});
    const auto gamma = add("Gamma", {"rad"}, std::nullopt, {"Cilla"});
    std::string sql = c.sql;
    sql.replace(sql.find("?ID"), 3, std::to_string(beta));
    testing::run_sql_file(dir / "library.sqlite", sql);

    const std::vector<std::int64_t> listed_ids =
        c.listed ? std::vector<std::int64_t>{alfa, beta, gamma} : std::vector<std::int64_t>{alfa, gamma};
    const auto listed_title = listed_text(c.title);
    for (const std::string_view query : {"", "rad", "%", "r_d"}) {
      SCOPED_TRACE("query «" + std::string(query) + "»");
      auto page = list_songs(library_, query, std::nullopt, 0, 100);
      ASSERT_TRUE(page) << display_text(page.error());
      std::vector<std::int64_t> ids;
      for (const auto& hit : page->hits) {
        ids.push_back(hit.id);
        for (const auto* text : {&hit.title, &hit.authors}) {
          EXPECT_EQ(text_fault(*text), TextFault::None);
          EXPECT_LE(count_scalars(*text), kLongestListedText);
        }
        if (hit.id != beta) continue;
        EXPECT_EQ(hit.title, listed_title);
        EXPECT_EQ(hit.authors, listed_text(c.authors));
        EXPECT_EQ(hit.ccli, c.ccli);
      }
      std::sort(ids.begin(), ids.end());  // "42" sorts first
      EXPECT_EQ(ids, listed_ids);
      EXPECT_EQ(page->total, listed_ids.size());
      std::uint64_t lettered = 0;
      for (const auto& letter : page->letters) lettered += letter.count;
      EXPECT_EQ(lettered, listed_ids.size());
      // A letter: the row is found by its own, or by none.
      auto by_letter = list_songs(library_, query, U'B', 0, 100);
      ASSERT_TRUE(by_letter) << display_text(by_letter.error());
      EXPECT_EQ(by_letter->total, c.listed && initial_letter(listed_title) == U'B' ? 1u : 0u);
    }
    auto first = find_songs(library_, "");
    ASSERT_TRUE(first) << display_text(first.error());
    EXPECT_EQ(first->size(), listed_ids.size());
    auto by_title = find_song_by_title(library_, "Gamma");
    ASSERT_TRUE(by_title) << display_text(by_title.error());
    EXPECT_TRUE(by_title->has_value());

    auto song = get_song(library_, beta);
    if (c.got_title) {
      ASSERT_TRUE(song) << display_text(song.error());
      ASSERT_TRUE(song->has_value());
      if (!c.got_title->empty()) {
        EXPECT_EQ(std::string(song_title((*song)->song)), *c.got_title);
      }
    } else {
      ASSERT_FALSE(song);
      EXPECT_EQ(display_text(song.error()),
                "sång " + std::to_string(beta) + " i biblioteket går inte att läsa: den sparade posten är skadad");
    }
    // A row left out is named in the log by its id, without its bytes.
    const auto written = testing::TempDataDir::read(log.path() / "diagnos.txt");
    if (!c.listed) {
      ++logged;
      EXPECT_NE(written.find("(id " + std::to_string(beta) + ")"), std::string::npos) << written;
      EXPECT_EQ(written.find("\u202E"), std::string::npos);
      EXPECT_EQ(written.find("trasig"), std::string::npos);
    } else {
      EXPECT_EQ(written, "");
    }
    set_diagnostics_folder(std::nullopt);
    library_ = SongLibrary{};
  }
  EXPECT_GT(logged, 0u);
}

}  // namespace
}  // namespace zx::songs
