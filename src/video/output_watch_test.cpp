#include "video/output_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/temp_dir.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;

// What the program finds in an HLS folder: a finished piece (a later one exists) that is empty or
// not whole transport-stream packets is cut, as a full disk leaves it (0 bytes, 4,096, 8,192); the
// newest piece, still being written, is never judged; other files are not pieces.
TEST(HlsPieces, AFinishedPieceThatIsEmptyOrCutIsFound) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::uintmax_t>> files;
    std::optional<std::string> cut;
    std::uintmax_t largest_whole;
  } rows[] = {
      {"no pieces", {{"stream.m3u8", 0}}, std::nullopt, 0},
      {"whole pieces",
       {{"seg00001.ts", 188 * 40}, {"seg00002.ts", 188 * 90}, {"seg00003.ts", 100}},
       std::nullopt,
       188 * 90},
      {"the newest is being written", {{"seg00007.ts", 188 * 5}, {"seg00008.ts", 0}}, std::nullopt, 188 * 5},
      {"an empty finished piece", {{"seg00003.ts", 0}, {"seg00004.ts", 188}}, "seg00003.ts: 0 bytes", 0},
      {"cut at a page",
       {{"seg00010.ts", 188 * 3}, {"seg00011.ts", 4096}, {"seg00012.ts", 8192}, {"seg00013.ts", 0}},
       "seg00011.ts: 4096 bytes",
       188 * 3},
      {"numbered past five digits", {{"seg99999.ts", 8192}, {"seg100000.ts", 188}}, "seg99999.ts: 8192 bytes", 0},
      {"other files", {{"seg00001.tmp", 5}, {"segx.ts", 5}, {"seg.ts", 5}, {"seg00002.ts", 188}}, std::nullopt, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TempDir dir(*make_temp_dir("zx-hls-pieces-"));
    for (const auto& [name, size] : row.files) {
      std::ofstream(dir.path() / name) << std::string(size, 'x');
    }
    const HlsPieces found = look_at_hls_pieces(dir.path());
    EXPECT_EQ(found.cut, row.cut);
    EXPECT_EQ(found.largest_whole, row.largest_whole);
  }
}

}  // namespace
}  // namespace zx::video
