/*
 * Checks the capped read against ordinary files, a pipe, an endless device and paths that cannot
 * be read. The cases sit on the edges of the cap and of the 65536-byte chunk, where an off-by-one
 * would show. Content is compared as well as length, so lost or reordered bytes fail too.
 */
#include "core/read_capped.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "core/testing/temp_data_dir.h"

namespace zx {
namespace {

using testing::TempDataDir;

TEST(ReadFileCapped, ReadsAtMostOneByteOverTheCap) {
  TempDataDir dir;
  const auto file = dir.write("a.txt", "0123456789");
  // Cap 8 gives 9 bytes, cut short; cap 9 gives all 10, still one over the cap, which is how a
  // caller sees the excess.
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

// Files of several chunks, and a pipe that gives its bytes in pieces, arrive whole and in order.
TEST(ReadFileCapped, LargeFilesAndPipesArriveWholeAcrossChunks) {
  TempDataDir dir;
  std::string pattern(3 * 65536 + 123, '\0');
  // The i / 251 term breaks the 26-byte period of i * 7, so a chunk put in the wrong place does
  // not match by chance.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  const auto file = dir.write("large.bin", pattern);
  // The largest cap has no room for the extra byte: adding one would wrap to 0 and nothing would
  // be read.
  const struct {
    std::uint64_t cap;
    std::size_t expected;
  } cases[] = {{pattern.size(), pattern.size()},      {pattern.size() - 1, pattern.size()},
               {65536, 65537},                          {std::numeric_limits<std::uint64_t>::max(), pattern.size()},
               {10 * pattern.size(), pattern.size()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    auto bytes = read_file_capped(file, c.cap);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(*bytes == pattern.substr(0, c.expected)) << bytes->size();
  }

  const auto fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe waits for its other end, so writer and reader need separate threads.
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    for (std::size_t at = 0; at < pattern.size(); at += 1000) out.write(pattern.data() + at, std::min<std::size_t>(1000, pattern.size() - at)).flush();
  });
  auto piped = read_file_capped(fifo, 1 << 20);
  writer.join();
  ASSERT_TRUE(piped.has_value());
  EXPECT_TRUE(*piped == pattern) << piped->size();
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
  // Opening a folder for reading succeeds, so EISDIR comes from the type check after it; the
  // missing file fails at the open.
  auto folder = read_file_capped(dir.path(), 10);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().code.value(), EISDIR);
  auto missing = read_file_capped(dir / "nothing", 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code.value(), ENOENT);
}

}  // namespace
}  // namespace zx
