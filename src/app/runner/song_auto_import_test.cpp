/*
 * Checks the exact order of the candidate paths and how the parent entry copes with a trailing
 * slash, a relative folder and the root.
 */
#include "app/runner/song_auto_import.h"

#include <gtest/gtest.h>

namespace zx::app::runner {
namespace {

namespace fs = std::filesystem;

TEST(SongImportCandidates, DataFolderThenItsParentThenAppData) {
  const std::vector<fs::path> expected = {
      "/d/voved/songs.sqlite",
      "/d/voved/songs/songs.sqlite",
      "/d/voved/zintra/songs.sqlite",
      "/d/voved/zintra/songs/songs.sqlite",
      "/d/voved/zintra/data/songs/songs.sqlite",
      "/d/songs.sqlite",
      "/a/zintra/data/songs/songs.sqlite",
      "/a/zintra/songs/songs.sqlite",
      "/a/Zintra/data/songs/songs.sqlite",
      "/a/Zintra/songs/songs.sqlite",
  };
  EXPECT_EQ(song_import_candidates("/d/voved", fs::path("/a")), expected);
  // The trailing slash leaves no filename, so it is stripped before the parent is taken; index 5
  // is the first entry after the five inside the data folder.
  EXPECT_EQ(song_import_candidates("/d/voved/", std::nullopt)[5], fs::path("/d/songs.sqlite"));
  // A one-part relative data folder lies in the working folder.
  EXPECT_EQ(song_import_candidates("voved", std::nullopt).back(), fs::path("songs.sqlite"));
  EXPECT_EQ(song_import_candidates("/", std::nullopt).size(), 5u);
}

}  // namespace
}  // namespace zx::app::runner
