/*
 * Checks the song and slide printouts as plain strings, without running the program. Both tests
 * walk through a table of cases, and the case name is traced so that a failure tells which row it
 * came from. The expected texts are complete, so an added, missing or moved line fails the test.
 */
#include "app/commands/song_printouts.h"

#include <gtest/gtest.h>

namespace zx::app::commands {
namespace {

// Sets nothing but the verses, so it serves as the bare case as it is and as the base of the full
// one.
songs::Song verse_song() {
  songs::Song song;
  song.verses = {{"v1", std::nullopt, {"a"}}, {"v2", std::nullopt, {"b"}}, {"c", std::nullopt, {"c"}}};
  return song;
}

TEST(SongPrintout, LinesOnlyWhereTheSongHasThem) {
  songs::Song full = verse_song();
  // Only the first title is expected in the printout.
  full.titles = {"Härlig är jorden", "Andra titeln"};
  full.lang = "sv";
  // The second value of an author, here "translation", is not expected in the printout either.
  full.authors = {{"B. S. Ingemann", std::nullopt}, {"C. J. Berg", "translation"}};
  full.verse_order = {"v1", "c", "v2"};
  full.copyright = "Fri";
  full.ccli = "22025";

  const struct {
    const char* name;
    songs::Song song;
    std::string text;
  } cases[] = {
      {"everything", full,
       "titel: Härlig är jorden\nspråk: sv\nförfattare: B. S. Ingemann, C. J. Berg\nversordning: v1 c v2\n"
       "verser: 3\nslides: 3\ncopyright: Fri\nCCLI: 22025\n"},
      {"bare", verse_song(), "titel: Untitled\nversordning: (filordning)\nverser: 3\nslides: 3\n"},
      {"empty", songs::Song{}, "titel: Untitled\nversordning: (filordning)\nverser: 0\nslides: 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(song_printout(c.song), c.text);
  }
}

TEST(SlidesPrintout, AllSlidesOrOne) {
  std::vector<model::Slide> slides(3);
  // Each slide gets its own body text, so a printout that picked the wrong index would show.
  for (int i = 0; i < 3; ++i) {
    slides[i].title = "S";
    slides[i].body = {"rad " + std::to_string(i + 1)};
  }
  const struct {
    const char* name;
    std::vector<model::Slide> slides;
    std::optional<std::uint64_t> only;
    std::string out;
    std::string err;
  } cases[] = {
      {"all", slides, std::nullopt,
       "--- slide 1/3 ---\n[S]\nrad 1\n--- slide 2/3 ---\n[S]\nrad 2\n--- slide 3/3 ---\n[S]\nrad 3\n", ""},
      {"none", {}, std::nullopt, "", ""},
      {"second", slides, 2, "[S]\nrad 2\n", ""},
      {"zero is the first", slides, 0, "[S]\nrad 1\n", ""},
      {"past the end", slides, 4, "", "finns ingen slide 4 (1–3)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto printout = slides_printout(c.slides, c.only);
    EXPECT_EQ(printout.out, c.out);
    // Both texts are compared in each case: a number out of range must leave the output empty, and
    // a valid one must leave no note.
    EXPECT_EQ(printout.err, c.err);
  }
}

}  // namespace
}  // namespace zx::app::commands
