/*
 * Checks how loading treats an absent, a partial and an unreadable settings file, in that order,
 * within one temporary folder.
 */
#include "broadcast/video/hardware.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/temp_dir.h"

namespace zx::broadcast::video {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Hardware, LoadWritesDefaultsOnlyWhereNoFileIs) {
  auto made = make_owned_temp_dir("zx-hardware-");
  ASSERT_TRUE(made);
  // The folder is not made here, so the first load has to create it as well as the file.
  const fs::path data = made->path() / "data";
  EXPECT_EQ(load_hardware(data), default_hardware());
  EXPECT_EQ(read(data / "hardware.json"), write_church_hardware_file(default_hardware()));

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // load.
  std::ofstream(data / "hardware.json") << R"({"x32":"10.0.0.9"})";
  ChurchHardware expected;
  expected.x32 = "10.0.0.9";
  EXPECT_EQ(load_hardware(data), expected);

  // A file that cannot be read stays as the operator left it.
  std::ofstream(data / "hardware.json") << R"({"x32":1})";
  EXPECT_EQ(load_hardware(data), default_hardware());
  EXPECT_EQ(read(data / "hardware.json"), R"({"x32":1})");
}

}  // namespace
}  // namespace zx::broadcast::video
