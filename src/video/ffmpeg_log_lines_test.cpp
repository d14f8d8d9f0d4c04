/*
 * Holds the log-line readers to fixed samples of ffmpeg's output, so no encoder has to run. A line
 * first goes through split_log_level, and the level found there decides through kept_log_level
 * whether it stays; the tee and full-disk readers look at whole lines on their own.
 */
#include "video/ffmpeg_log_lines.h"

#include <gtest/gtest.h>

namespace zx::video {
namespace {

TEST(FfmpegLogLines, Levels) {
  const struct {
    const char* line;
    const char* level;
    const char* text;
    bool kept;
  } cases[] = {
      {"[fifo @ 0x55] [warning] FIFO queue full", "warning", "[fifo @ 0x55] FIFO queue full", true},
      {"[fifo @ 0x55] [info] FIFO queue flushed", "info", "[fifo @ 0x55] FIFO queue flushed", false},
      {"[error] Conversion failed!", "error", "Conversion failed!", true},
      {"[hls @ 0x1] [verbose] [info] x", "verbose", "[hls @ 0x1] [info] x", false},  // the first mark only
      {"Press [q] to stop", "", "Press [q] to stop", true},
      {"en rad med [info] inuti", "", "en rad med [info] inuti", true},  // not where a mark stands
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto split = split_log_level(c.line);
    EXPECT_EQ(split.level, c.level);
    EXPECT_EQ(split.text, c.text);
    // Takes the level just split off rather than the table's, so an unmarked line also proves that
    // an empty level is kept.
    EXPECT_EQ(kept_log_level(split.level), c.kept);
  }
}

TEST(FfmpegLogLines, TeeOutputFailures) {
  const auto dropped =
      tee_output_failure("[tee @ 0x5614] Slave muxer #0 failed: Connection refused, continuing with 2/3 slaves.");
  // Ends the test on failure, since the next lines dereference the optional.
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->output, 0u);
  EXPECT_EQ(dropped->reason, "Connection refused");
  // Another output number, so a reader that gave 0 every time would fail here.
  const auto third = tee_output_failure("[tee @ 0x1] Slave muxer #3 failed: Broken pipe, continuing with 3/4 slaves.");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->output, 3u);
  EXPECT_FALSE(tee_output_failure("[tee @ 0x1] Slave muxer #1 failed: No space left on device"));  // not dropped
  EXPECT_FALSE(tee_output_failure("[hls @ 0x1] 'split_by_time' and 'independent_segments' cannot be enabled"));
}

TEST(FfmpegLogLines, FullDisk) {
  EXPECT_TRUE(tells_of_full_disk("av_interleaved_write_frame(): No space left on device"));
  EXPECT_FALSE(tells_of_full_disk("Connection refused"));
}

}  // namespace
}  // namespace zx::video
