#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/temp_dir.h"
#include "video/stream_process.h"
#include "video/test_support.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;

struct TopBox {
  std::uint64_t at = 0;
  std::uint64_t end = 0;
  std::string type;
};

// The top-level boxes of `bytes`, in order.
std::vector<TopBox> top_boxes(const std::string& bytes) {
  std::vector<TopBox> boxes;
  for (std::uint64_t at = 0; at + 8 <= bytes.size();) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (size < 8) break;
    boxes.push_back({at, at + size, bytes.substr(at + 4, 4)});
    at += size;
  }
  return boxes;
}

// Where the top-level boxes of `bytes` begin and end.
std::set<std::uint64_t> box_bounds(const std::string& bytes) {
  std::set<std::uint64_t> bounds;
  for (const TopBox& box : top_boxes(bytes)) bounds.insert({box.at, box.end});
  return bounds;
}

// A file cut anywhere (what a full disk or a crash leaves) is judged as a player judges it:
// whether ffmpeg opens it and shows its first picture. Real files by ffmpeg, fragmented as the
// encoders write them and not, cut at and about every box's bounds, inside each box, and at the
// size a small full disk leaves.
TEST(Mp4HoldsPictures, JudgesEveryCutFileAsFfmpegDoes) {
  const TempDir dir(*make_temp_dir("zx-mp4-pictures-"));
  EXPECT_FALSE(mp4_holds_pictures(dir.path() / "missing.mp4"));
  for (const bool fragmented : {true, false}) {
    SCOPED_TRACE(fragmented ? "fragmenterad" : "ofragmenterad");
    const std::string whole = testing::made_mp4(dir.path() / "whole.mp4", fragmented);
    ASSERT_FALSE(whole.empty());
    std::set<std::uint64_t> cuts = {0, 7, 49152, whole.size() - 1};
    std::uint64_t last = 0;
    for (const std::uint64_t bound : box_bounds(whole)) {
      for (const std::uint64_t cut : {bound - 1, bound, bound + 1, bound + 8, bound + 9, (last + bound) / 2})
        cuts.insert(cut);
      last = bound;
    }
    bool some_play = false;
    bool some_do_not = false;
    for (const std::uint64_t cut : cuts) {
      if (cut == 0 || cut > whole.size()) continue;
      const fs::path file = dir.path() / ("cut-" + std::to_string(cut) + ".mp4");
      std::ofstream(file, std::ios::binary) << whole.substr(0, cut);
      const bool plays = testing::ffmpeg_shows_a_picture(file);
      EXPECT_EQ(mp4_holds_pictures(file), plays) << "cut at " << cut << " of " << whole.size();
      (plays ? some_play : some_do_not) = true;
      fs::remove(file);
    }
    EXPECT_TRUE(some_play);
    EXPECT_TRUE(some_do_not);
    std::ofstream(dir.path() / "empty.mp4");
    EXPECT_FALSE(mp4_holds_pictures(dir.path() / "empty.mp4"));
  }
}

// A full disk or a crash that cuts a recording inside a fragment's header leaves a file no player
// opens, though every fragment before the cut plays: what is kept is the file cut back to them.
// Cut anywhere (at, about and inside every box): a file is kept whenever it played as it was or a
// whole fragment came before the cut, and what is kept plays.
TEST(KeepMp4IfPlays, ACutRecordingKeepsItsWholeFragments) {
  const TempDir dir(*make_temp_dir("zx-mp4-keep-"));
  const std::string whole = testing::made_mp4(dir.path() / "whole.mp4", true);
  ASSERT_FALSE(whole.empty());
  // Where the first fragment ("moof" and its "mdat") ends.
  std::uint64_t first_fragment_end = 0;
  std::uint64_t fragments = 0;
  for (const TopBox& box : top_boxes(whole)) {
    if (box.type == "moof") ++fragments;
    if (box.type == "mdat" && first_fragment_end == 0) first_fragment_end = box.end;
  }
  ASSERT_GE(fragments, 2u);
  ASSERT_GT(first_fragment_end, 0u);
  std::set<std::uint64_t> cuts = {7, 49152, whole.size() - 1, whole.size()};
  std::uint64_t last = 0;
  for (const std::uint64_t bound : box_bounds(whole)) {
    for (const std::uint64_t cut : {bound - 1, bound + 1, bound + 9, (last + bound) / 2}) cuts.insert(cut);
    last = bound;
  }
  bool some_cut_back = false;
  for (const std::uint64_t cut : cuts) {
    if (cut == 0 || cut > whole.size()) continue;
    const fs::path file = dir.path() / ("cut-" + std::to_string(cut) + ".mp4");
    std::ofstream(file, std::ios::binary) << whole.substr(0, cut);
    // As ffmpeg judges it (the test above holds the two together at every such cut).
    const bool played = mp4_holds_pictures(file);
    const bool kept = keep_mp4_if_plays(file);
    EXPECT_EQ(kept, played || cut >= first_fragment_end) << "cut at " << cut << " of " << whole.size();
    EXPECT_EQ(fs::exists(file), kept) << "cut at " << cut;
    if (kept) {
      const auto size = fs::file_size(file);
      EXPECT_LE(size, cut);
      if (played) {
        EXPECT_EQ(size, cut) << "a file that played is left as it was";
      } else {
        EXPECT_TRUE(testing::ffmpeg_shows_a_picture(file)) << "cut at " << cut << ", cut back to " << size;
        some_cut_back = true;
      }
    }
    fs::remove(file);
  }
  EXPECT_TRUE(some_cut_back);
}

}  // namespace
}  // namespace zx::video
