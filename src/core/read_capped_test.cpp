#include "core/read_capped.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/testing/temp_data_dir.h"

namespace zx {
namespace {

using testing::TempDataDir;

TEST(ReadFileCapped, ReadsAtMostOneByteOverTheCap) {
  TempDataDir dir;
  const auto file = dir.write("a.txt", "0123456789");
  const struct {
    std::uint64_t cap;
    std::string expected;
  } cases[] = {{20, "0123456789"}, {10, "0123456789"}, {9, "0123456789"}, {8, "012345678"}, {0, "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    auto bytes = read_file_capped(file, c.cap);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, c.expected);
  }
  auto empty = read_file_capped(dir.write("empty", ""), 5);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

TEST(ReadFileCapped, EndlessDeviceStopsAfterTheCap) {
  // /dev/zero never ends and reports size 0: the read must stop on its own.
  auto bytes = read_file_capped("/dev/zero", 100000);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 100001u);
  EXPECT_EQ(*bytes, std::string(100001, '\0'));
}

TEST(ReadFileCapped, FolderAndMissingFileFailWithTheSystemError) {
  TempDataDir dir;
  auto folder = read_file_capped(dir.path(), 10);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().code.value(), EISDIR);
  auto missing = read_file_capped(dir / "nothing", 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code.value(), ENOENT);
}

}  // namespace
}  // namespace zx
