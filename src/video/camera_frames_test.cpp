/*
 * Tests camera frames, preview BMPs and HLS names against real hubs, reading the hub's slots and
 * encoding counter directly. Camera frames are checked for the order of refusals, for which source
 * pixel each output pixel takes and for the byte order. The preview tests store program pictures
 * and follow them through encoding and reuse, including many threads asking at once. The HLS test
 * builds a folder in a temporary directory and adds the files step by step, so that each kind of
 * refusal can be reached.
 */
#include "video/camera_frames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/temp_dir.h"

namespace zx::video {
namespace {

StreamHub new_hub(std::optional<std::filesystem::path> data_dir = {}) {
  return StreamHub(std::move(data_dir), FfmpegProbe{true, ""});
}

// Sends a zero-filled body of `bytes` bytes and returns either \"ok\" or the refusal text, so size
// and byte count can be varied separately.
std::string outcome(const StreamHub& hub, std::uint8_t slot, std::uint32_t w, std::uint32_t h, std::size_t bytes) {
  auto r = accept_camera_frame(hub, slot, w, h, std::string(bytes, '\0'));
  return r ? "ok" : r.error();
}

TEST(CameraFrames, Refusals) {
  const StreamHub hub = new_hub();
  // Slot, size and byte count are all wrong here, so the text shows that the slot is checked
  // first.
  EXPECT_EQ(outcome(hub, 0, 0, 0, 1), "kameran ska vara 1, 2 eller 3");
  EXPECT_EQ(outcome(hub, 4, 320, 180, 320 * 180 * 4), "kameran ska vara 1, 2 eller 3");
  // The byte count matches these dimensions, so the width alone causes the refusal.
  EXPECT_EQ(outcome(hub, 2, 1281, 720, 1281 * 720 * 4), "bildrutan ska vara högst 1280×720");
  EXPECT_EQ(outcome(hub, 2, 0, 0, 0), "bildrutan ska vara högst 1280×720");
  EXPECT_EQ(outcome(hub, 2, 1280, 721, 0), "bildrutan ska vara högst 1280×720");
  // 640 × 360 × 4 is 921600, so this body is one byte short and the next one byte long.
  EXPECT_EQ(outcome(hub, 2, 640, 360, 921599), "bildrutan har fel antal pixlar");
  EXPECT_EQ(outcome(hub, 2, 640, 360, 921601), "bildrutan har fel antal pixlar");
  // Slot 2 is index 1. It saw nothing but refusals up to here, so it must still be empty.
  EXPECT_FALSE((*hub.web_frames)[1].pixels);
  EXPECT_EQ(outcome(hub, 1, 1, 1, 4), "ok");
  EXPECT_EQ(outcome(hub, 3, 1280, 720, 1280 * 720 * 4), "ok");
}

TEST(CameraFrames, ScaledByNearestNeighbourAsBgraOpaque) {
  const StreamHub hub = new_hub();
  // 640x360: every source pixel its own colour bytes (red = x, green = y / 2, blue = 7, alpha 40).
  std::string rgba(640 * 360 * 4, '\0');
  for (std::uint32_t y = 0; y < 360; ++y) {
    for (std::uint32_t x = 0; x < 640; ++x) {
      char* p = rgba.data() + (y * 640 + x) * 4;
      p[0] = static_cast<char>(x & 0xFF);
      p[1] = static_cast<char>(y / 2);
      p[2] = 7;
      p[3] = 40;
    }
  }
  ASSERT_TRUE(accept_camera_frame(hub, 2, 640, 360, rgba));
  const auto& out = *(*hub.web_frames)[1].pixels;
  ASSERT_EQ(out.size(), kProgramFrameBytes);
  // Rows and columns at both ends and at the edges between doubled pixels, where a rounding
  // mistake in the scaling would show.
  for (std::uint32_t y : {0u, 1u, 2u, 359u, 718u, 719u}) {
    for (std::uint32_t x : {0u, 1u, 2u, 3u, 511u, 1279u}) {
      const std::uint8_t* p = out.data() + (std::size_t{y} * 1280 + x) * 4;
      EXPECT_EQ(p[0], 7);
      // Output row y comes from source row y / 2, whose green is half its row number. For y = 719
      // that is row 359 and green 179.
      EXPECT_EQ(p[1], (y / 2) / 2);
      // Red is the low byte of the source column: x = 1279 takes column 639, and 639 & 0xFF is
      // 127.
      EXPECT_EQ(p[2], (x / 2) & 0xFF);
      EXPECT_EQ(p[3], 255);
    }
  }

  // One RGBA pixel of 10, 20, 30, 40 must fill the whole picture as 30, 20, 10, 255, so both the
  // first and the last pixel are compared.
  ASSERT_TRUE(accept_camera_frame(hub, 1, 1, 1, std::string("\x0a\x14\x1e\x28", 4)));
  const auto& one = *(*hub.web_frames)[0].pixels;
  EXPECT_EQ(std::vector<std::uint8_t>(one.begin(), one.begin() + 4), (std::vector<std::uint8_t>{30, 20, 10, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(one.end() - 4, one.end()), (std::vector<std::uint8_t>{30, 20, 10, 255}));

  // An odd size: 3x2 maps columns x*3/1280 and rows y*2/720.
  std::string small(3 * 2 * 4, '\0');
  // Only red is set, numbered 1 to 6 row by row, so a red value names its source pixel.
  for (int i = 0; i < 6; ++i) small[i * 4] = static_cast<char>(i + 1);
  ASSERT_TRUE(accept_camera_frame(hub, 3, 3, 2, small));
  const auto& odd = *(*hub.web_frames)[2].pixels;
  auto red_at = [&](std::uint32_t x, std::uint32_t y) { return odd[(std::size_t{y} * 1280 + x) * 4 + 2]; };
  EXPECT_EQ(red_at(0, 0), 1);
  EXPECT_EQ(red_at(426, 0), 1);
  // 427 × 3 / 1280 is the first division to reach 1, while 426 × 3 = 1278 still gives 0.
  EXPECT_EQ(red_at(427, 0), 2);
  EXPECT_EQ(red_at(853, 359), 2);
  // Column 854 gives 2562 / 1280 = 2 and row 360 gives 720 / 720 = 1, the last pixel of the second
  // row, number 6.
  EXPECT_EQ(red_at(854, 360), 6);
  EXPECT_EQ(red_at(1279, 719), 6);
}

// Reads a little-endian number. Each char is made unsigned first, as a negative one would set the
// higher bits too, and the top byte is widened so that its shift stays unsigned.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8 |
         static_cast<std::uint8_t>(s[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24;
}

TEST(StreamPreview, BlackSquareBeforeAndProgramPictureAfter) {
  const StreamHub hub = new_hub();
  const std::string before = encode_stream_preview(hub);
  // 54 bytes of header and 2 × 2 pixels of four bytes.
  ASSERT_EQ(before.size(), 70u);
  const unsigned char header[54] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2,
                                    0,   0,   0,  1, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(before.substr(0, 54), std::string(reinterpret_cast<const char*>(header), 54));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(before.substr(54 + i * 4, 4), std::string("\0\0\0\xff", 4));

  std::vector<std::uint8_t> picture(kProgramFrameBytes, 0);
  picture[0] = 1;                          // first row, first pixel: last row of the file
  picture[kProgramFrameBytes - 4] = 2;     // last row: first in the file
  store_program_picture(hub, picture);
  const std::string after = encode_stream_preview(hub);
  ASSERT_EQ(after.size(), 3686454u);
  EXPECT_EQ(u32_at(after, 2), 3686454u);
  EXPECT_EQ(u32_at(after, 18), 1280u);
  EXPECT_EQ(u32_at(after, 22), 720u);
  // The picture's last pixel ends the first row of the file, at column 1279.
  EXPECT_EQ(after[54 + 1279 * 4], 2);
  // A row is 1280 × 4 = 5120 bytes, so this is the start of the file's last row, which holds the
  // picture's first.
  EXPECT_EQ(after[54 + 719 * 5120], 1);
  EXPECT_EQ(encode_stream_preview(hub), after);  // the same picture again, not made again
  EXPECT_EQ(hub.preview->encodings, 2u);          // the black square and this picture

  picture[0] = 9;
  store_program_picture(hub, picture);
  EXPECT_EQ(encode_stream_preview(hub)[54 + 719 * 5120], 9);  // never a stale one
  store_program_picture(hub, std::vector<std::uint8_t>(10));
  EXPECT_EQ(encode_stream_preview(hub).size(), 70u);  // a wrong size counts as none
}

TEST(StreamPreview, ScreensAskingAtOnceShareOneEncodePerPicture) {
  const StreamHub hub = new_hub();
  // Each round fills the picture with its own number, so a screen that got the previous round's
  // BMP reads the wrong byte and is not counted.
  for (std::uint8_t round = 1; round <= 3; ++round) {
    store_program_picture(hub, std::vector<std::uint8_t>(kProgramFrameBytes, round));
    std::vector<std::thread> screens;
    std::atomic<int> right{0};
    for (int i = 0; i < 12; ++i) {
      screens.emplace_back([&] {
        if (encode_stream_preview(hub)[54] == static_cast<char>(round)) ++right;
      });
    }
    for (auto& screen : screens) screen.join();
    EXPECT_EQ(right.load(), 12);
    // One more encoding for each round, although twelve screens asked: the others waited and took
    // the kept one.
    EXPECT_EQ(hub.preview->encodings, round);
  }
}

TEST(StreamPreview, ShortPixelDataLeavesRowsZero) {
  // Nine bytes hold row 0 in full and one byte of row 1. Row 1 would end at byte 16, so it is left
  // out entirely and not copied in part.
  const std::string bmp = encode_bmp(2, 2, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));
  ASSERT_EQ(bmp.size(), 70u);
  EXPECT_EQ(bmp.substr(54, 8), std::string(8, '\0'));                         // picture row 1: incomplete
  EXPECT_EQ(bmp.substr(62, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));  // row 0
}

TEST(HlsFiles, NamesFolderAndStart) {
  auto made = make_temp_dir("zx-hls-");
  ASSERT_TRUE(made);
  const TempDir dir(*made);
  EXPECT_EQ(serve_hls_file(new_hub(), "stream.m3u8").error(), "ingen datamapp");
  const StreamHub hub = new_hub(dir.path());
  // The data folder exists but its HLS folder does not yet, so a valid name gets the answer for a
  // stream that has not started.
  EXPECT_EQ(serve_hls_file(hub, "stream.m3u8").error(), "strömmen har inte startat");
  const auto hls = dir.path() / "sandning" / "hls";
  std::filesystem::create_directories(hls);
  std::ofstream(hls / "stream.m3u8") << "#EXTM3U\n";
  std::ofstream(hls / "seg00012.ts") << "ts";
  std::filesystem::create_directories(hls / "seg1.ts");  // a folder is no file
  EXPECT_EQ(serve_hls_file(hub, "stream.m3u8").value(), hls / "stream.m3u8");
  EXPECT_EQ(serve_hls_file(hub, "seg00012.ts").value(), hls / "seg00012.ts");
  EXPECT_EQ(serve_hls_file(hub, "seg1.ts").error(), "strömmen har inte startat");
  EXPECT_EQ(serve_hls_file(hub, "seg2.ts").error(), "strömmen har inte startat");
  // The hub has a data folder and valid files by now, so these refusals come from the names alone:
  // no digits, other characters among them, another ending, a folder in front or capital letters.
  for (const char* bad : {"seg.ts", "../x", "seg1.mp4", "hls/seg1.ts", "seg1a.ts", "segx.ts", "stream.m3u", "",
                          "../stream.m3u8", "seg-1.ts", "SEG1.ts"}) {
    EXPECT_EQ(serve_hls_file(hub, bad).error(), "ogiltigt segment") << bad;
  }
}

}  // namespace
}  // namespace zx::video
