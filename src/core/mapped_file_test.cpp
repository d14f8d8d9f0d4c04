/*
 * Checks that map_file yields a file's exact bytes, that they follow their owner through a move,
 * and that a missing file and a folder fail with their own error codes.
 */
#include "core/mapped_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/testing/temp_data_dir.h"

namespace zx {
namespace {

TEST(MapFile, GivesTheBytesOfFilesOfEverySize) {
  const testing::TempDataDir dir;
  // 196625 bytes, three times 65536 plus 17, so the end falls on no 64 KiB boundary.
  std::string large(3 * 65536 + 17, 'x');
  // A zero byte inside shows that nothing stops at a terminator.
  large[100'000] = '\0';
  for (const std::string& content : {std::string(), std::string("å"), large}) {
    const auto path = dir.write("f", content);
    auto file = map_file(path);
    ASSERT_TRUE(file) << display_text(file.error());
    EXPECT_EQ(file->bytes(), content);
    MappedFile moved = std::move(*file);  // the bytes go with the owner
    EXPECT_EQ(moved.bytes(), content);
  }
}

TEST(MapFile, ReadsWhatCannotBeMapped) {
  auto null = map_file("/dev/null");  // a device: read to its end
  ASSERT_TRUE(null);
  EXPECT_EQ(null->bytes(), "");
}

TEST(MapFile, Refusals) {
  const testing::TempDataDir dir;
  EXPECT_EQ(map_file(dir / "saknas").error().code, std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(map_file(dir.path()).error().code, std::error_code(EISDIR, std::generic_category()));
}

}  // namespace
}  // namespace zx
