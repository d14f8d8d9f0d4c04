/*
 * Checks where the text ends up, what is printed about it, and how paths with invalid bytes are
 * shown, with standard output captured around each write.
 */
#include "app/commands/output.h"

#include <gtest/gtest.h>

#include "core/testing/temp_data_dir.h"

namespace zx::app::commands {
namespace {

using zx::testing::TempDataDir;

std::string captured(const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST(WriteOutput, WithoutAPathTheTextGoesToStandardOutputExactly) {
  auto out = captured([] { EXPECT_TRUE(write_output(std::nullopt, "a\nb").has_value()); });
  EXPECT_EQ(out, "a\nb");
}

TEST(WriteOutput, WithAPathTheFileIsReplacedAndNamed) {
  TempDataDir dir;
  // The old content is longer than the new, so a file overwritten without being cut short would
  // show a leftover tail.
  const auto file = dir.write("ut.srt", "gammalt innehåll som är längre");
  auto out = captured([&] { EXPECT_TRUE(write_output(file, "nytt").has_value()); });
  EXPECT_EQ(out, "skrev " + file.string() + "\n");
  EXPECT_EQ(TempDataDir::read(file), "nytt");
}

TEST(WriteOutput, AFolderThatDoesNotExistFailsWithoutPrinting) {
  TempDataDir dir;
  const auto file = dir / "saknas" / "ut.srt";
  std::string out = captured([&] {
    auto result = write_output(file, "x");
    // A failed ASSERT leaves only this lambda, so the capture is still ended properly.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, std::errc::no_such_file_or_directory);
  });
  EXPECT_EQ(out, "");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(DisplayPath, InvalidBytesAreReplaced) {
  EXPECT_EQ(display_path("mapp/s\xC3\xB6ndag.json"), "mapp/söndag.json");
  // The literal is split because "b" is a hex digit and would otherwise join the escape. The
  // invalid byte becomes U+FFFD, written EF BF BD in UTF-8.
  EXPECT_EQ(display_path("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace zx::app::commands
