/*
 * Checks that a Result carries either its value or its error, and that a temporary test folder is
 * private to its owner and gone after its scope.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/testing/temp_data_dir.h"

namespace {

zx::Result<int, std::string> half(int n) {
  if (n % 2 != 0) return zx::fail(std::string("udda"));
  return n / 2;
}

TEST(Result, CarriesValueOrError) {
  EXPECT_EQ(half(4).value(), 2);
  EXPECT_EQ(half(3).error(), "udda");
}

TEST(TempDataDir, IsPrivateAndRemovedWithItsContent) {
  std::filesystem::path kept;
  {
    zx::testing::TempDataDir dir;
    // The path is copied out because the folder object no longer exists when the removal is
    // checked.
    kept = dir.path();
    dir.write("a/b.txt", "x");
    auto perms = std::filesystem::status(kept).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_EQ(zx::testing::TempDataDir::read(kept / "a/b.txt"), "x");
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
