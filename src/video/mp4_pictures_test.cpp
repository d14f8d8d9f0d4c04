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

// Where what is whole of `bytes` cut at `cut` ends: behind the last box that is all there and
// leaves no fragment ("moof") without its media ("mdat").
std::uint64_t whole_part_end(const std::string& bytes, std::uint64_t cut) {
  std::uint64_t whole = 0;
  bool open_fragment = false;
  for (const TopBox& box : top_boxes(bytes)) {
    if (box.end > cut) break;
    if (box.type == "moof") open_fragment = true;
    if (box.type == "mdat") open_fragment = false;
    if (!open_fragment) whole = box.end;
  }
  return whole;
}

// A full disk or a crash cuts a recording anywhere: inside a fragment's header (no player opens
// the file) or inside its media (the pictures at its end do not decode). Whenever a whole fragment
// comes before the cut, what is kept is the file cut back to its last whole fragment, which opens
// and decodes to its end without an error; a file whose first fragment is cut is kept as it is
// when it shows a picture. Cut anywhere: at, about and inside every box, the last "mdat" among them.
TEST(KeepMp4IfPlays, ACutRecordingIsCutBackToItsLastWholeFragment) {
  const TempDir dir(*make_temp_dir("zx-mp4-keep-"));
  const std::string whole = testing::made_mp4(dir.path() / "whole.mp4", true);
  ASSERT_FALSE(whole.empty());
  // Where the first fragment ("moof" and its "mdat") ends, and where the last "mdat" lies.
  std::uint64_t first_fragment_end = 0;
  std::uint64_t fragments = 0;
  TopBox last_media;
  for (const TopBox& box : top_boxes(whole)) {
    if (box.type == "moof") ++fragments;
    if (box.type == "mdat" && first_fragment_end == 0) first_fragment_end = box.end;
    if (box.type == "mdat") last_media = box;
  }
  ASSERT_GE(fragments, 2u);
  ASSERT_GT(first_fragment_end, 0u);
  std::set<std::uint64_t> cuts = {7, 49152, whole.size() - 1, whole.size()};
  std::uint64_t last = 0;
  for (const std::uint64_t bound : box_bounds(whole)) {
    for (const std::uint64_t cut : {bound - 1, bound + 1, bound + 9, (last + bound) / 2}) cuts.insert(cut);
    last = bound;
  }
  // Inside the last "mdat", as a disk that fills during the last fragment leaves it.
  for (const std::uint64_t cut : {last_media.at + 100, (last_media.at + last_media.end) / 2, last_media.end - 100}) {
    cuts.insert(cut);
  }
  bool some_cut_back = false;
  bool some_media_cut_back = false;
  for (const std::uint64_t cut : cuts) {
    if (cut == 0 || cut > whole.size()) continue;
    const fs::path file = dir.path() / ("cut-" + std::to_string(cut) + ".mp4");
    std::ofstream(file, std::ios::binary) << whole.substr(0, cut);
    // As ffmpeg judges it (the test above holds the two together at every such cut).
    const bool played = mp4_holds_pictures(file);
    const bool kept = keep_mp4_if_plays(file);
    const bool fragment_before = cut >= first_fragment_end;
    EXPECT_EQ(kept, played || fragment_before) << "cut at " << cut << " of " << whole.size();
    EXPECT_EQ(fs::exists(file), kept) << "cut at " << cut;
    if (kept) {
      const auto size = fs::file_size(file);
      if (fragment_before) {
        const std::uint64_t expected = cut == whole.size() ? cut : whole_part_end(whole, cut);
        EXPECT_EQ(size, expected) << "cut at " << cut;
        EXPECT_EQ(testing::decoding_errors(file), "") << "cut at " << cut << ", cut back to " << size;
        if (size < cut) some_cut_back = true;
        if (size < cut && played) some_media_cut_back = true;
      } else {
        EXPECT_EQ(size, cut) << "nothing whole before the cut: the file that played is left as it was";
      }
    }
    fs::remove(file);
  }
  EXPECT_TRUE(some_cut_back);
  EXPECT_TRUE(some_media_cut_back);
}

}  // namespace
}  // namespace zx::video
