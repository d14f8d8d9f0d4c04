#include "core/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace zx {
namespace {

namespace fs = std::filesystem;

TEST(MakeTempDir, MakesAPrivateFolderNamedByPrefixAndProcess) {
  auto first = make_owned_temp_dir("zx-temp-dir-test");
  auto second = make_owned_temp_dir("zx-temp-dir-test");
  ASSERT_TRUE(first) << display_text(first.error());
  ASSERT_TRUE(second) << display_text(second.error());
  EXPECT_NE(first->path(), second->path());
  EXPECT_EQ(first->path().parent_path(), fs::temp_directory_path());

  // prefix-pid-nanoseconds-counter-random
  const std::string name = first->path().filename().string();
  const std::string head = "zx-temp-dir-test-" + std::to_string(::getpid()) + "-";
  ASSERT_EQ(name.rfind(head, 0), 0u) << name;
  std::string rest = name.substr(head.size());
  ASSERT_EQ(std::count(rest.begin(), rest.end(), '-'), 2) << name;
  const std::string nanos = rest.substr(0, rest.find('-'));
  EXPECT_FALSE(nanos.empty());
  EXPECT_EQ(nanos.find_first_not_of("0123456789"), std::string::npos) << name;

  struct stat info {};
  ASSERT_EQ(::stat(first->path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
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
    dir->remove();
    EXPECT_TRUE(fs::exists(kept / "a" / "b" / "songs.sqlite"));
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, ARemovedFolderIsNotAnError) {
  auto dir = make_owned_temp_dir("zx-temp-dir-test");
  ASSERT_TRUE(dir);
  fs::remove_all(dir->path());
  dir->remove();
  EXPECT_TRUE(dir->path().empty());
}

}  // namespace
}  // namespace zx
