/*
 * Checks that writing, growing, replacing and removing a file each alter its stamp, and that a
 * freshly changed file is not settled. The cases run in order on the same file, each starting from
 * what the one before left.
 */
#include "core/file_stamp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/testing/temp_data_dir.h"

namespace zx {
namespace {

namespace fs = std::filesystem;

void set_modified(const fs::path& path, std::chrono::seconds ago) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - ago);
}

TEST(FileStamp, EveryWriteOrReplacementChangesTheStamp) {
  testing::TempDataDir dir;
  const auto file = dir.write("library.sqlite", "abcd");
  // With the modified time an hour back, a write made now differs even if the clock ticks
  // coarsely.
  set_modified(file, std::chrono::hours(1));
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"same size, other bytes", [&] { std::ofstream(file, std::ios::binary | std::ios::in) << "x"; }},
      {"grown", [&] { std::ofstream(file, std::ios::binary | std::ios::app) << "more"; }},
      {"replaced by a rename", [&] {
         const auto other = dir.write("other", "abcdmore");
         fs::rename(other, file);
       }},
      {"removed", [&] { fs::remove(file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = read_file_stamp(file);
    c.change();
    EXPECT_FALSE(read_file_stamp(file) == before);
    // Ages the file again for the next case; after the removal there is nothing to age.
    if (fs::exists(file)) set_modified(file, std::chrono::hours(1));
  }
}

TEST(FileStamp, OnlyAFileStillForAWhileIsSettled) {
  testing::TempDataDir dir;
  const auto file = dir.write("library.sqlite", "abcd");
  EXPECT_FALSE(read_file_stamp(file).settled);  // its change time is now
  EXPECT_TRUE(read_file_stamp(dir.path() / "missing").settled);
  EXPECT_FALSE(read_file_stamp(dir.path() / "missing").exists);
  const auto again = read_file_stamp(file);
  // Reading a stamp changes nothing, so two in a row are equal.
  EXPECT_TRUE(read_file_stamp(file) == again);
}

}  // namespace
}  // namespace zx
