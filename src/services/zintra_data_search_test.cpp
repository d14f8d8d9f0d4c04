/*
 * Runs the walkers, the naming functions and the copy against real files in temporary folders. The
 * walker tests compare whole result lists, so they pin the order as well as the selection. The
 * naming tests place files in the way and check which name is chosen next. The copy tests look at
 * the folder afterwards as well as at the returned value, so that a temporary file left behind
 * would be noticed.
 */
#include "services/zintra_data_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/testing/temp_data_dir.h"

namespace zx::services {
namespace {
namespace fs = std::filesystem;
using zx::testing::TempDataDir;

// The found paths relative to the folder, in the order found.
std::vector<std::string> relative(const PathList& found, const fs::path& root) {
  std::vector<std::string> names;
  // Purely textual, so a link in the results keeps its own path and is not resolved.
  for (const auto& path : found) names.push_back(path.lexically_relative(root).generic_string());
  return names;
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted for comparison. Dot-files are listed
  // too, which is what would reveal a leftover temporary copy.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ZintraDataSearch, WalkersStopAtTheirDepth) {
  TempDataDir dir;
  // Folders "bibles", "d2", "d3" … so that a file at depth d lies d folders below the root.
  for (int depth : {6, 7, 8, 9}) {
    std::string folder = "bibles";
    for (int level = 2; level <= depth; ++level) folder += "/d" + std::to_string(level);
    const std::string n = std::to_string(depth);
    for (const auto& name : {"kjv" + n + ".sqlite", "kjv" + n + ".xml", "bild" + n + ".jpg", "tjanst" + n + ".zpk",
                             "bla" + n + ".zsk"}) {
      dir.write(folder + "/" + name, "x");
    }
  }
  const struct {
    const char* walker;
    std::function<PathList(const fs::path&)> collect;
    const char* file;  // the name at each depth, with {} for the depth
    std::vector<int> depths;
  } cases[] = {
      {"named", [](const fs::path& f) { return collect_files_named(f, "bild6.jpg"); }, "bild6.jpg", {6}},
      {"named deeper", [](const fs::path& f) { return collect_files_named(f, "bild7.jpg"); }, "bild7.jpg", {}},
      {"bible databases", collect_bible_databases, "kjv{}.sqlite", {6}},
      {"bible files", collect_bible_files, "kjv{}.xml", {6}},
      {"media", collect_media_files, "bild{}.jpg", {6, 7, 8}},
      {"services", collect_service_files, "tjanst{}.zpk", {6}},
      {"themes", collect_theme_files, "bla{}.zsk", {6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.walker);
    std::vector<std::string> expected;
    // The depths are listed in rising order because a folder's files are found before those below
    // it. For the media walker that gives 6, 7, 8 and leaves out 9.
    for (int depth : c.depths) {
      std::string folder = "bibles";
      for (int level = 2; level <= depth; ++level) folder += "/d" + std::to_string(level);
      std::string file = c.file;
      // The two rows for named files hold no {} and are used as they stand.
      if (auto brace = file.find("{}"); brace != std::string::npos) file.replace(brace, 2, std::to_string(depth));
      expected.push_back(folder + "/" + file);
    }
    EXPECT_EQ(relative(c.collect(dir.path()), dir.path()), expected);
  }
}

// The nested file sits in a folder whose name begins with "a", so a plain sort of all paths that
// ignored case would put it first. The root's own file must win all the same.
TEST(ZintraDataSearch, FindFileNamedTakesAFolderOwnFileBeforeItsSubfolders) {
  TempDataDir dir;
  dir.write("a.txt", "");
  dir.write("a/songs.sqlite", "");  // in a subfolder, so found after the root's own file
  dir.write("SONGS.SQLITE", "");
  auto found = find_file_named(dir.path(), "Songs.Sqlite");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / "SONGS.SQLITE");
  EXPECT_EQ(relative(collect_files_named(dir.path(), "songs.sqlite"), dir.path()),
            (std::vector<std::string>{"SONGS.SQLITE", "a/songs.sqlite"}));
  // The whole name has to match, so a longer name that merely begins with "songs.sqlite" finds
  // nothing.
  EXPECT_FALSE(find_file_named(dir.path(), "songs.sqlite-wal"));
  // A folder that does not exist gives an empty result and not an error.
  EXPECT_FALSE(find_file_named(dir / "saknas", "songs.sqlite"));
}

// One tree serves all five walkers, so each file is also a negative case for the walkers that do
// not list it. Sorting is by byte, which puts upper case before lower case: "Bibles" precedes
// "bible". The file ".zpk" counts as a service file, while ".zsk" is refused as a dot-file.
TEST(ZintraDataSearch, EachWalkerTestsPathAndName) {
  TempDataDir dir;
  for (const char* name :
       {"Bibles/KJV.SQLITE", "bible/web.db", "bibles/songs.sqlite", "bibles/mysongs.sqlite", "bibles/custom.sqlite",
        "bibles/library.sqlite", "data/KJV.sqlite", "bibles/a.osis", "bibles/b.XML", "bibles/c.zmm", "bibles/d.txt",
        "root.xml", "bild.JPG", "Thumbnails/t.jpg", "__MACOSX/m.jpg", "Themes/bg.png", "Themes/.DS_Store",
        "media/film.mp4", "media/okand.xyz", "media/sang.mp3", "Blue.ZSK", ".zsk", "x.zsk.xml", "a.ZPK", "b.zpj",
        "c.zpkl", "d.zp", ".zpk"}) {
    dir.write(name, "x");
  }
  // The bytes FF and FE cannot occur in valid UTF-8. The file is in no expected list, so the media
  // walker has to pass it over despite its extension.
  dir.write("media/\xff\xfe.jpg", "x");  // a name that is not UTF-8
  const struct {
    const char* walker;
    std::function<PathList(const fs::path&)> collect;
    std::vector<std::string> expected;
  } cases[] = {
      {"bible databases", collect_bible_databases, {"Bibles/KJV.SQLITE", "bible/web.db"}},
      {"bible files", collect_bible_files, {"bibles/a.osis", "bibles/b.XML", "bibles/c.zmm"}},
      {"media", collect_media_files, {"bild.JPG", "bibles/d.txt", "media/film.mp4", "media/sang.mp3"}},
      {"services", collect_service_files, {".zpk", "a.ZPK", "b.zpj", "c.zpkl"}},
      {"themes", collect_theme_files, {"Blue.ZSK", "x.zsk.xml", "Themes/bg.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.walker);
    EXPECT_EQ(relative(c.collect(dir.path()), dir.path()), c.expected);
  }
}

// No folder below the starting point is named for bibles. The match comes from the starting
// folder's own name, because the tests see the whole path.
TEST(ZintraDataSearch, AFolderAboveTheDataCountsInThePath) {
  TempDataDir dir;
  dir.write("Bibles/zintra/data/kjv.sqlite", "x");
  EXPECT_EQ(collect_bible_databases(dir / "Bibles").size(), 1u);
}

// Three links are tried: one to a folder, which is not entered, one to a file, which is listed
// under the link's own path, and one to nothing, which is dropped.
TEST(ZintraDataSearch, WalksDoNotFollowFolderLinks) {
  TempDataDir dir;
  TempDataDir outside;
  outside.write("hemlig.jpg", "x");
  dir.write("media/bild.jpg", "x");
  fs::create_directory_symlink(outside.path(), dir / "media" / "lank");
  fs::create_symlink(outside / "hemlig.jpg", dir / "media" / "fil.jpg");
  fs::create_symlink(dir / "saknas.jpg", dir / "media" / "trasig.jpg");
  EXPECT_EQ(relative(collect_media_files(dir.path()), dir.path()),
            (std::vector<std::string>{"media/bild.jpg", "media/fil.jpg"}));
}

// The rows with files in the way show that the lowest free number is taken, so a gap is filled:
// with "bild-3.jpg" present the answer is still "bild-2.jpg". Paths are reduced to their last
// component, whichever slash they use.
TEST(ZintraUniqueNames, UniqueFilePath) {
  const struct {
    const char* name;
    std::vector<std::string> present;
    const char* expected;  // a file name in the folder, or the error text
    bool ok;
  } cases[] = {
      {"bild.jpg", {}, "bild.jpg", true},
      {"bild.jpg", {"bild.jpg"}, "bild-2.jpg", true},
      {"bild.jpg", {"bild.jpg", "bild-3.jpg"}, "bild-2.jpg", true},
      {"bild.jpg", {"bild.jpg", "bild-2.jpg"}, "bild-3.jpg", true},
      {"arkiv.tar.gz", {"arkiv.tar.gz"}, "arkiv.tar-2.gz", true},
      {"LASMIG", {"LASMIG"}, "LASMIG-2", true},
      {"LASMIG.", {"LASMIG."}, "LASMIG-2", true},
      {"C:\\Users\\kyrkan\\bild.jpg", {}, "bild.jpg", true},
      {"../../etc/passwd", {}, "passwd", true},
      {"mapp/bild.jpg/", {}, "bild.jpg", true},
      {"..", {}, "filnamnet saknas", false},
      {"mapp/..", {}, "filnamnet saknas", false},
      {"", {}, "filnamnet saknas", false},
      {"/", {}, "filnamnet saknas", false},
      {"\xff.jpg", {}, "filnamnet saknas", false},
      // A hidden name or one with a drive colon never becomes a file of the data folder.
      {".profil", {}, "filnamnet saknas", false},
      {"a:b.jpg", {}, "filnamnet saknas", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row keeps the files of one case from taking names in the next.
    TempDataDir dir;
    for (const auto& name : c.present) dir.write(name, "x");
    auto path = unique_file_path(dir.path(), c.name);
    if (c.ok) {
      // Stops the test here, since reading the path of a failed result below would not be valid.
      ASSERT_TRUE(path) << display_text(path.error());
      EXPECT_EQ(*path, dir / c.expected);
    } else {
      ASSERT_FALSE(path);
      EXPECT_EQ(display_text(path.error()), c.expected);
    }
  }
}

// Whatever stands at a name makes it taken, not just a regular file.
TEST(ZintraUniqueNames, AFolderTakesAName) {
  TempDataDir dir;
  fs::create_directory(dir / "bild.jpg");
  auto path = unique_file_path(dir.path(), "bild.jpg");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "bild-2.jpg");
}

TEST(ZintraUniqueNames, GivesUpAfterNineHundredNinetyNine) {
  TempDataDir dir;
  dir.write("bild.jpg", "x");
  dir.write("kjv.json", "x");
  // Fills every number the search may try, so that both functions run out.
  for (int n = 2; n <= 999; ++n) {
    dir.write("bild-" + std::to_string(n) + ".jpg", "x");
    dir.write("kjv-" + std::to_string(n) + ".json", "x");
  }
  auto file = unique_file_path(dir.path(), "bild.jpg");
  ASSERT_FALSE(file);
  EXPECT_EQ(display_text(file.error()), "kunde inte spara filen med unikt namn");
  auto bible = unique_bible_path(dir.path(), "kjv");
  ASSERT_FALSE(bible);
  EXPECT_EQ(display_text(bible.error()), "kunde inte spara bibel med unikt namn");

  // Freeing the very last number shows that 999 itself is still tried.
  fs::remove(dir / "bild-999.jpg");
  EXPECT_EQ(unique_file_path(dir.path(), "bild.jpg").value(), dir / "bild-999.jpg");
}

// "sv-1917-3.json" exists but "-2" does not, so the gap is used. The ids at the end, among them an
// empty one and one with a folder separator, must be refused before any name is built.
TEST(ZintraUniqueNames, UniqueBiblePath) {
  TempDataDir dir;
  EXPECT_EQ(unique_bible_path(dir.path(), "sv-1917").value(), dir / "sv-1917.json");
  dir.write("sv-1917.json", "{}");
  dir.write("sv-1917-3.json", "{}");
  EXPECT_EQ(unique_bible_path(dir.path(), "sv-1917").value(), dir / "sv-1917-2.json");
  for (const char* id : {"", "..", "../ut", ".dold"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(unique_bible_path(dir.path(), id));
  }
}

TEST(ZintraCopy, CopiesUnderAFreeName) {
  TempDataDir source;
  TempDataDir target;
  // At 200004 bytes the file is larger than the 65536-byte copy buffer, so one round cannot carry
  // it if the buffered path is used. The differing tail would expose a copy that ended early or
  // repeated a block.
  auto file = source.write("bilder/bild.jpg", std::string(200000, 'b') + "slut");
  target.write("bild.jpg", "gammal");

  auto result = copy_with_unique_name(file, target.path(), "bild.jpg");
  ASSERT_TRUE(std::holds_alternative<bool>(result)) << std::get<std::string>(result);
  EXPECT_TRUE(std::get<bool>(result));
  EXPECT_EQ(TempDataDir::read(target / "bild.jpg"), "gammal");
  EXPECT_EQ(TempDataDir::read(target / "bild-2.jpg"), std::string(200000, 'b') + "slut");

  // The first copy now holds "-2", so the same call again has to move on to "-3".
  ASSERT_TRUE(std::holds_alternative<bool>(copy_with_unique_name(file, target.path(), "bild.jpg")));
  // "-" sorts before "." in byte order, so the plain name comes last. The exact list also proves
  // that no temporary file remains.
  EXPECT_EQ(listing(target.path()), (std::vector<std::string>{"bild-2.jpg", "bild-3.jpg", "bild.jpg"}));
}

TEST(ZintraCopy, ALinkAtTheNameIsNeverWrittenThrough) {
  TempDataDir source;
  TempDataDir target;
  TempDataDir outside;
  auto file = source.write("bild.jpg", "ny");
  // A link to nowhere cannot be read, so the name looks free; the copy must still not land there.
  fs::create_symlink(outside / "skapad.jpg", target / "bild.jpg");
  // The chosen name is "bild.jpg" itself. The final rename then meets the link standing there and
  // refuses, which comes back as false and not as an error text.
  auto result = copy_with_unique_name(file, target.path(), "bild.jpg");
  ASSERT_TRUE(std::holds_alternative<bool>(result)) << std::get<std::string>(result);
  EXPECT_FALSE(std::get<bool>(result));
  // Empty means that nothing was created through the link at the place it points to.
  EXPECT_TRUE(listing(outside.path()).empty());
  EXPECT_EQ(listing(target.path()), (std::vector<std::string>{"bild.jpg"}));
  EXPECT_TRUE(fs::is_symlink(target / "bild.jpg"));
}

// The three cases fail at different steps: choosing the name, opening the source, and creating the
// temporary file. A missing target folder passes the first step, because nothing exists at the
// wanted path.
TEST(ZintraCopy, FailuresComeBackAsText) {
  TempDataDir source;
  TempDataDir target;
  auto file = source.write("bild.jpg", "x");
  const struct {
    const char* name;
    fs::path source;
    fs::path folder;
    const char* name_given;
    std::string text;  // empty: any non-empty operating-system text
  } cases[] = {
      {"no name", file, target.path(), "..", "filnamnet saknas"},
      {"missing source", source / "saknas.jpg", target.path(), "saknas.jpg", ""},
      {"missing folder", file, target / "saknas", "bild.jpg", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = copy_with_unique_name(c.source, c.folder, c.name_given);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    if (c.text.empty()) {
      EXPECT_FALSE(std::get<std::string>(result).empty());
    } else {
      EXPECT_EQ(std::get<std::string>(result), c.text);
    }
  }
  // All three failures come before a temporary file exists, so the target must be untouched, and
  // the missing folder must not have been created either.
  EXPECT_TRUE(listing(target.path()).empty());
}

}  // namespace
}  // namespace zx::services
