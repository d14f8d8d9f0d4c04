/*
 * Checks the texts that songs and song errors are shown with: the title, the joined author names
 * and the message for each kind of error. Each test runs a table of inputs and compares the result
 * exactly, spaces included.
 */
#include "songs/song.h"

#include <gtest/gtest.h>

#include "songs/song_error.h"

namespace zx::songs {
namespace {

TEST(SongTitle, FirstTitleAsStoredOrUntitled) {
  // Only a song without titles becomes "Untitled". An empty first title is returned as it is, not
  // passed over for the second, and nothing is trimmed.
  const struct {
    std::vector<std::string> titles;
    std::string_view expected;
  } cases[] = {
      {{}, "Untitled"},
      {{"", "Andra"}, ""},
      {{" Morgon ", "Andra"}, " Morgon "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.titles));
    Song song;
    song.titles = c.titles;
    EXPECT_EQ(song_title(song), c.expected);
  }
}

TEST(JoinSongAuthors, NamesJoinedUntrimmedOrNone) {
  // An empty name keeps its place between two separators, and no authors give no value instead of
  // an empty string.
  const struct {
    std::vector<std::string> names;
    std::optional<std::string> expected;
  } cases[] = {
      {{}, std::nullopt},
      {{"Lind"}, "Lind"},
      {{"Lind", "", " Berg "}, "Lind, ,  Berg "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    Song song;
    for (const auto& name : c.names) song.authors.push_back({name, "words"});
    EXPECT_EQ(join_song_authors(song), c.expected);
  }
}

TEST(SongError, DisplayTexts) {
  using K = SongError::Kind;
  // MissingSong has a fixed text, and Message shows its own without a prefix.
  const struct {
    SongError error;
    std::string expected;
  } cases[] = {
      {{K::Io, "No such file or directory"}, "kunde inte läsa fil: No such file or directory"},
      {{K::Xml, "oväntat slut"}, "ogiltig XML: oväntat slut"},
      {{K::MissingSong, ""}, "saknar <song>-rot"},
      {{K::Sqlite, "database is locked"}, "sqlite: database is locked"},
      {{K::Json, "missing field `titles`"}, "json: missing field `titles`"},
      {{K::Zip, "not a zip archive"}, "zip: not a zip archive"},
      {{K::Message, "sången saknar id"}, "sången saknar id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(display_text(c.error), c.expected);
  }
}

}  // namespace
}  // namespace zx::songs
