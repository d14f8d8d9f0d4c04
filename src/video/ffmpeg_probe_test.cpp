// The probe of ffmpeg across its two bounds, and what a start does at each: answers at once, just
// under the short bound, just over it (slow: told so, a start goes ahead), slow but giving output
// past the long bound, silent past the long bound (dead), missing, and gone and back. The stand-in
// ffmpeg is a script; the bounds are given, so no row depends on how busy the machine is.
#include "video/ffmpeg_probe.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/temp_dir.h"
#include "video/sermon_recorder.h"
#include "video/stream_hub.h"
#include "video/test_support.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FfmpegProbeTime, TheStageAcrossBothBounds) {
  const FfmpegProbeBounds bounds{.slow_after = 5000ms, .dead_after = 60000ms};
  struct Row {
    const char* what;
    std::chrono::milliseconds waited;
    std::chrono::milliseconds silent;
    ProbeStage stage;
  };
  const std::vector<Row> rows = {
      {"answers at once", 0ms, 0ms, ProbeStage::Waiting},
      {"just under the short bound", 4999ms, 4999ms, ProbeStage::Waiting},
      {"at the short bound", 5000ms, 5000ms, ProbeStage::Slow},
      {"just over the short bound", 5001ms, 5001ms, ProbeStage::Slow},
      {"slow, giving output, long past the long bound", 600000ms, 1000ms, ProbeStage::Slow},
      {"silent just under the long bound", 59999ms, 59999ms, ProbeStage::Slow},
      {"silent for the long bound", 60000ms, 60000ms, ProbeStage::Dead},
      {"silent past the long bound after output", 90000ms, 60001ms, ProbeStage::Dead},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(probe_stage(row.waited, row.silent, bounds), row.stage) << row.what;
  }
}

class FfmpegProbeRows : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return dir_.path() / name; }
  // A stand-in ffmpeg: "-version" runs `version`; anything else (a recording) takes its input
  // and writes nothing.
  std::string fake(const std::string& name, const std::string& version) const {
    return testing::write_script(path(name),
                                 "if [ \"$1\" = -version ]; then\n" + version + "\nfi\nexec cat > /dev/null");
  }

 private:
  TempDir dir_{*make_temp_dir("zx-ffmpeg-probe-")};
};

// What one probe comes to, and whether it was told as slow on the way.
TEST_F(FfmpegProbeRows, EachRowOfTheProbe) {
  const fs::path release = path("svara");
  const FfmpegProbeBounds patient{.slow_after = 10min, .dead_after = 10min};
  struct Row {
    const char* what;
    std::string program;
    FfmpegProbeBounds bounds;
    FfmpegVerdict verdict;
    bool slow;
  };
  std::ofstream(path("not-executable")) << "#!/bin/sh\nexit 0\n";
  const std::vector<Row> rows = {
      {"answers at once", fake("at-once", "echo 'ffmpeg version 5.1'; exit 0"), patient, FfmpegVerdict::Usable, false},
      // Held until it has been told as slow (the bound is passed), then answers.
      {"just over the short bound, then answers",
       fake("held",
            "while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done; echo 'ffmpeg version 5.1'; exit 0"),
       {.slow_after = 20ms, .dead_after = 10min},
       FfmpegVerdict::Usable,
       true},
      // Silent far less than the long bound at a time, though longer than it in all.
      {"slow but giving output past the long bound",
       fake("trickle", "i=0; while [ $i -lt 40 ]; do printf x; sleep 0.1; i=$((i+1)); done; exit 0"),
       {.slow_after = 20ms, .dead_after = 2s},
       FfmpegVerdict::Usable,
       true},
      {"silent past the long bound",
       fake("silent", "exec sleep 600"),
       {.slow_after = 20ms, .dead_after = 200ms},
       FfmpegVerdict::Hung,
       true},
      // Silent, but at work all the while (as a slow start on a busy machine is): alive.
      {"busy without output past the long bound",
       fake("busy", "i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done; echo 'ffmpeg version 5.1'; exit 0"),
       {.slow_after = 20ms, .dead_after = 200ms},
       FfmpegVerdict::Usable,
       true},
      {"fails", fake("fails", "exit 1"), patient, FfmpegVerdict::Missing, false},
      {"missing", path("saknas").string(), patient, FfmpegVerdict::Missing, false},
      {"not executable", path("not-executable").string(), patient, FfmpegVerdict::Missing, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::atomic<int> told{0};
    const FfmpegVerdict verdict = ask_ffmpeg_version(row.program, row.bounds, [&] {
      ++told;
      std::ofstream(release).put('x');
    });
    EXPECT_EQ(verdict, row.verdict);
    EXPECT_EQ(told.load(), row.slow ? 1 : 0);
  }
}

// Asking ffmpeg is background work: whether it asks for the version or the encoders, the question
// runs below the program's priority, so on a shared processor the server and the outputs come first.
TEST_F(FfmpegProbeRows, EveryQuestionRunsBelowTheProgramsPriority) {
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  const fs::path seen = path("prioritet");
  const std::string program =
      testing::write_script(path("asked"), "nice > '" + seen.string() + "'; echo ' V....D libx264 H.264'; exit 0");
  const std::string expected = std::to_string(std::min(own + kBackgroundNice, 19)) + "\n";
  const auto priority_seen = [&] {
    std::ifstream in(seen);
    std::string line;
    std::getline(in, line);
    return line + "\n";
  };
  EXPECT_EQ(ask_ffmpeg_version(program), FfmpegVerdict::Usable);
  EXPECT_EQ(priority_seen(), expected);
  fs::remove(seen);
  EXPECT_TRUE(probe_ffmpeg(program).usable);
  EXPECT_EQ(priority_seen(), expected);
}

// A start of the sermon recording at each verdict: only a missing or a dead ffmpeg refuses it;
// a slow one is told as slow and the recording goes ahead.
TEST_F(FfmpegProbeRows, ARecordingStartAtEachVerdict) {
  const fs::path release = path("svara");
  const std::string held =
      "while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done; echo 'ffmpeg version 5.1'; exit 0";
  struct Row {
    const char* what;
    std::string program;
    FfmpegProbeBounds bounds;
    std::string told;     // what the status says before the start ("" none)
    std::string refused;  // the start's refusal ("" it goes ahead)
  };
  const std::vector<Row> rows = {
      {"answers at once", fake("at-once", "exit 0"), {.slow_after = 10min, .dead_after = 10min}, "", ""},
      {"slow, still waited for",
       fake("held", held),
       {.slow_after = 20ms, .dead_after = 10min},
       std::string(kFfmpegSlowText),
       ""},
      {"silent past the long bound",
       fake("silent", "exec sleep 600"),
       {.slow_after = 20ms, .dead_after = 200ms},
       std::string(kFfmpegHungText),
       "ffmpeg svarar inte (behövs för MP3)"},
      {"missing",
       path("saknas").string(),
       {.slow_after = 10min, .dead_after = 10min},
       "",
       "ffmpeg saknas (behövs för MP3)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RecorderOptions options;
    options.program = row.program;
    options.probe_bounds = row.bounds;
    options.probe_keep = 10min;
    const fs::path data = path(std::string("data-") + row.what);
    const auto recorder = create_sermon_recorder(data, std::nullopt, std::nullopt, options);
    if (!row.told.empty()) {
      std::string last;
      EXPECT_TRUE(testing::eventually([&] {
        return (last = recording_status(recorder).hint.value_or("")) == row.told;
      })) << last;
    }
    auto started = start_sermon_recording(recorder);
    if (row.refused.empty()) {
      ASSERT_TRUE(started) << started.error();
      EXPECT_TRUE(started->recording);
      EXPECT_TRUE(stop_sermon_recording(recorder, std::nullopt));
    } else {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), row.refused);
    }
    if (row.told == kFfmpegSlowText) {
      // The slow one answers within the long bound: the status says ffmpeg is there.
      std::ofstream(release).put('x');
      EXPECT_TRUE(testing::eventually([&] { return recording_status(recorder).ffmpeg; }));
      EXPECT_NE(recording_status(recorder).hint.value_or(""), kFfmpegSlowText);
    }
  }
}

// An ffmpeg that is gone is refused as missing; once it is back, the renewed verdict lets a start
// go ahead.
TEST_F(FfmpegProbeRows, GoneAndBack) {
  RecorderOptions options;
  options.program = path("ffmpeg").string();
  options.probe_keep = 0ms;
  options.probe_bounds = {.slow_after = 10min, .dead_after = 10min};
  const auto recorder = create_sermon_recorder(path("data"), std::nullopt, std::nullopt, options);
  EXPECT_EQ(start_sermon_recording(recorder).error(), "ffmpeg saknas (behövs för MP3)");
  (void)fake("ffmpeg", "exit 0");
  EXPECT_TRUE(testing::eventually([&] { return recording_status(recorder).ffmpeg; }));
  auto started = start_sermon_recording(recorder);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(stop_sermon_recording(recorder, std::nullopt));
}

}  // namespace
}  // namespace zx::video
