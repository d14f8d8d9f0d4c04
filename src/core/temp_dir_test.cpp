/*
 * Checks how temporary folders are named, protected and deleted, and which old leftovers a sweep
 * may take. Ownership is tested by letting a scope end and then looking on disk, so the path is
 * copied out of the scope first. The sweep runs on a small tree whose times are set back by hand.
 * What remains of that tree is compared as a whole, so one deletion too many fails just as one too
 * few does.
 */
#include "core/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/temp_data_dir.h"

namespace zx {
namespace {

namespace fs = std::filesystem;

TEST(MakeTempDir, MakesAPrivateFolderNamedByPrefixAndProcess) {
  auto first = make_owned_temp_dir("zx-temp-dir-test");
  auto second = make_owned_temp_dir("zx-temp-dir-test");
  ASSERT_TRUE(first) << display_text(first.error());
  ASSERT_TRUE(second) << display_text(second.error());
  // Prefix and process are the same for both, so the later parts of the name must tell them apart.
  EXPECT_NE(first->path(), second->path());
  EXPECT_EQ(first->path().parent_path(), fs::temp_directory_path());

  // prefix-pid-nanoseconds-counter-random
  const std::string name = first->path().filename().string();
  const std::string head = "zx-temp-dir-test-" + std::to_string(::getpid()) + "-";
  ASSERT_EQ(name.rfind(head, 0), 0u) << name;
  std::string rest = name.substr(head.size());
  // Two dashes split what follows the process id into three parts; a dash inside the random part
  // would fail here.
  ASSERT_EQ(std::count(rest.begin(), rest.end(), '-'), 2) << name;
  const std::string nanos = rest.substr(0, rest.find('-'));
  EXPECT_FALSE(nanos.empty());
  EXPECT_EQ(nanos.find_first_not_of("0123456789"), std::string::npos) << name;

  struct stat info {};
  ASSERT_EQ(::stat(first->path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // st_mode also holds the file type, so the mask keeps the permission bits: 0700 gives group and
  // others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(TempDir, RemovesItsFolderWithEverythingInIt) {
  fs::path kept;
  {
    auto dir = make_owned_temp_dir("zx-temp-dir-test");
    ASSERT_TRUE(dir);
    kept = dir->path();
    fs::create_directories(kept / "a" / "b");
    std::ofstream(kept / "a" / "b" / "songs.sqlite") << "x";
    std::ofstream(kept / "songs.sqlite-wal") << "y";

    TempDir moved = std::move(*dir);  // the moved-from owner removes nothing
    EXPECT_TRUE(dir->path().empty());
    // An explicit remove() on the emptied owner must spare the folder that `moved` now holds;
    // `moved` deletes it when the scope ends.
    dir->remove();
    EXPECT_TRUE(fs::exists(kept / "a" / "b" / "songs.sqlite"));
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, ARemovedFolderIsNotAnError) {
  auto dir = make_owned_temp_dir("zx-temp-dir-test");
  ASSERT_TRUE(dir);
  // The folder vanishes behind its owner's back; remove() must still forget the path.
  fs::remove_all(dir->path());
  dir->remove();
  EXPECT_TRUE(dir->path().empty());
}

// What killed writes leave (hidden ".<name>.XXXXXX.tmp" files, the fixed ".<name>.tmp" of earlier
// versions, private working folders of the given prefixes) goes when it is older than the age,
// also in subfolders when asked; what is young (a save running elsewhere), what is not ours and
// whatever a link points at stay.
TEST(RemoveStaleTemporaries, RemovesOldLeftoversOnly) {
  zx::testing::TempDataDir dir;
  const fs::path data = dir.path() / "data";
  const auto old = [](const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  for (const char* name : {"data/.ccli.json.a1B2c3.tmp", "data/.hardware.json.tmp", "data/media/.film.mp4.Xy12Zq.tmp",
                           "data/media/sub/.b.png.q1w2e3.tmp", "data/ccli.json", "data/media/film.mp4",
                           "data/media/.hidden", "data/media/a.tmp", "data/.young.json.a1b2c3.tmp",
                           "data/.zintrax-aterstallning-abc123/0", "data/media/.zintrax-paket-abc123/1",
                           "data/media/.annan-mapp/2", "outside/.target.tmp"}) {
    dir.write(name, "x");
  }
  // Times are set after all files are written, since creating a file in a folder renews the
  // folder's own time. Of the private folders the folder itself is aged, not the file in it;
  // .young.json.a1b2c3.tmp is left out and stays new.
  for (const char* name : {"data/.ccli.json.a1B2c3.tmp", "data/.hardware.json.tmp", "data/media/.film.mp4.Xy12Zq.tmp",
                           "data/media/sub/.b.png.q1w2e3.tmp", "data/ccli.json", "data/media/film.mp4",
                           "data/media/.hidden", "data/media/a.tmp", "data/.zintrax-aterstallning-abc123",
                           "data/media/.zintrax-paket-abc123", "data/media/.annan-mapp", "outside/.target.tmp"}) {
    old(dir.path() / name);
  }
  // Both links lead to a folder with an old file of a matching name, so a sweep that followed
  // either would delete outside/.target.tmp and fail the comparison below.
  fs::create_directory_symlink(dir.path() / "outside", data / "media" / ".link.tmp");
  fs::create_directory_symlink(dir.path() / "outside", data / "media" / "linked");

  // Two files directly in data and one folder with the prefix; those under media do not count, as
  // subfolders are not asked for.
  EXPECT_EQ(remove_stale_temporaries(data, false, {".zintrax-aterstallning-"}), 2u + 1u);
  // Four: .film.mp4.Xy12Zq.tmp, sub/.b.png.q1w2e3.tmp, the .zintrax-paket- folder counted once
  // with its content, and the link .link.tmp itself.
  EXPECT_EQ(remove_stale_temporaries(data / "media", true, {".zintrax-paket-"}), 4u);
  std::vector<std::string> left;
  // The iterator does not enter linked folders by default, so `linked` shows up as a single entry.
  for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
    const auto relative = it->path().lexically_relative(dir.path()).generic_string();
    if (relative.starts_with("data") || relative.starts_with("outside")) left.push_back(relative);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"data", "data/.young.json.a1b2c3.tmp", "data/ccli.json", "data/media",
                                            "data/media/.annan-mapp", "data/media/.annan-mapp/2", "data/media/.hidden",
                                            "data/media/a.tmp", "data/media/film.mp4", "data/media/linked",
                                            "data/media/sub", "outside", "outside/.target.tmp"}));
  EXPECT_EQ(remove_stale_temporaries(dir.path() / "saknas", true), 0u);
}

TEST(MakeOwnedDirIn, MakesAPrivateFolderInTheGivenFolder) {
  zx::testing::TempDataDir dir;
  fs::path kept;
  {
    auto made = make_owned_dir_in(dir.path(), ".prov-");
    ASSERT_TRUE(made) << display_text(made.error());
    kept = made->path();
    EXPECT_EQ(kept.parent_path(), dir.path());
    EXPECT_TRUE(kept.filename().string().starts_with(".prov-"));
    // Six characters of prefix and six that make the name unique.
    EXPECT_EQ(kept.filename().string().size(), 12u);
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::mask, fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_FALSE(make_owned_dir_in(dir.path() / "saknas", ".prov-"));
}

TEST(MakeTempDirIn, NamesTheFolderAsMakeTempDirInTheGivenFolder) {
  zx::testing::TempDataDir dir;
  auto made = make_temp_dir_in(dir.path(), "zx-in");
  ASSERT_TRUE(made) << display_text(made.error());
  // make_temp_dir_in returns a bare path, so this owner is what deletes the folder when the test
  // ends.
  const TempDir owned(*made);
  EXPECT_EQ(made->parent_path(), dir.path());
  const std::string name = made->filename().string();
  EXPECT_EQ(name.rfind("zx-in-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
  EXPECT_EQ(fs::status(*made).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_FALSE(make_temp_dir_in(dir.path() / "saknas", "zx-in"));  // the parent must exist
}

}  // namespace
}  // namespace zx
