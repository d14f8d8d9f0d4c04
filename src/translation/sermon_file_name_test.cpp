#include "translation/sermon_file_name.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/testing/temp_data_dir.h"

namespace zx::translation {
namespace {

std::vector<std::string> numbered(int up_to) {
  std::vector<std::string> names{"predikan-2024-05-05.mp3"};
  for (int n = 2; n <= up_to; ++n) names.push_back("predikan-2024-05-05-" + std::to_string(n) + ".mp3");
  return names;
}

TEST(NextSermonFileName, FirstFreeStem) {
  const struct {
    std::string_view name;
    std::vector<std::string> existing;
    std::optional<std::string> stem;
  } cases[] = {
      {"empty folder", {}, "predikan-2024-05-05"},
      {"other days and kinds do not count",
       {"predikan-2024-05-04.mp3", "predikan-2024-05-05.json", "predikan-2024-05-05.MP3", "predikan-2024-05-05"},
       "predikan-2024-05-05"},
      {"taken", {"predikan-2024-05-05.mp3"}, "predikan-2024-05-05-2"},
      {"a gap is filled", {"predikan-2024-05-05.mp3", "predikan-2024-05-05-3.mp3"}, "predikan-2024-05-05-2"},
      {"without the plain name", {"predikan-2024-05-05-2.mp3"}, "predikan-2024-05-05"},
      {"after 999", numbered(999), "predikan-2024-05-05-x"},
      {"-x taken too", [] {
         auto names = numbered(999);
         names.push_back("predikan-2024-05-05-x.mp3");
         return names;
       }(),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_sermon_file_name("2024-05-05", c.existing), c.stem);
  }
}

TEST(SermonFileName, ArchiveFilesAsTheirRecordingNames) {
  zx::testing::TempDataDir dir;
  dir.write("predikan/a.json", "{}");
  dir.write("predikan/b.srt", "x");
  dir.write("predikan/c.json", "{}");
  auto archives = list_archive_files(dir / "predikan");
  std::sort(archives.begin(), archives.end());  // directory order is the file system's
  EXPECT_EQ(archives, (std::vector<std::string>{"a.mp3", "c.mp3"}));
}

}  // namespace
}  // namespace zx::translation
