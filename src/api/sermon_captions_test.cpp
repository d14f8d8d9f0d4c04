// The sermon recording's stop with captions, against a stand-in ffmpeg.
#include "api/sermon_captions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/testing/temp_data_dir.h"
#include "core/utc_time.h"
#include "presenter/presenter.h"
#include "video/test_support.h"

namespace zx::api {
namespace {

namespace fs = std::filesystem;

// The program's end asks for this stop every time: with nothing recording it answers at once and
// runs no program (a stand-in ffmpeg counts its runs); with a recording it stops it with captions.
TEST(StopWithCaptions, NothingRecordingRunsNothing) {
  zx::testing::TempDataDir dir;
  const fs::path runs = dir.path() / "runs";
  video::RecorderOptions options;
  options.program = video::testing::write_script(
      dir.path() / "ffmpeg", "echo \"$1\" >> '" + runs.string() + "'\n[ \"$1\" = -version ] && exit 0\n"
                         "for a; do out=$a; done\nhead -c 9000 /dev/zero > \"$out\"\nexec cat > /dev/null");
  options.stop_wait = std::chrono::milliseconds(300);
  const auto recorder = video::create_sermon_recorder(dir.path() / "data", {}, {}, options);
  const SharedPresenter presenter{presenter::new_presenter_in("Högmässa", dir.path() / "media")};

  const auto idle = stop_sermon_recording_with_captions(presenter, recorder);
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error(), "ingen inspelning pågår");
  EXPECT_FALSE(fs::exists(runs)) << "ffmpeg ran";

  ASSERT_TRUE(video::start_sermon_recording(recorder));
  ASSERT_TRUE(video::testing::eventually([&] { return video::recording_status(recorder).bytes >= 9000; }));
  const auto stopped = stop_sermon_recording_with_captions(presenter, recorder);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->recording);
  const auto srt = dir.path() / "data" / "predikan" / ("predikan-" + format_utc_date() + ".srt");
  EXPECT_TRUE(zx::testing::TempDataDir::read(srt).ends_with(",000\nPredikan"));
}

}  // namespace
}  // namespace zx::api
