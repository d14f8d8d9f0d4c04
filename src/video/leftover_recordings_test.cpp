// What a crash leaves in the recordings folder (the program killed while an output wrote its
// MP4): at the next start, a file that cannot play is no recording, so the output removes it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/temp_dir.h"
#include "video/program_encoder.h"
#include "video/stream_hub.h"
#include "video/stream_process.h"
#include "video/test_support.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LeftoverRecordings, AtTheNextStartEachOutputRemovesItsMp4ThatCannotPlay) {
  // What a fragmented MP4 holds: its header (all a crash before the first picture leaves), then
  // whole pictures.
  const TempDir made(*make_temp_dir("zx-leftovers-made-"));
  const std::string pictures = testing::made_mp4(made.path() / "made.mp4", true);
  ASSERT_FALSE(pictures.empty());
  const std::string header = pictures.substr(0, pictures.find("moof") - 4);
  const struct {
    const char* output;
    std::string prefix;  // how the output names its files
    std::function<void(const fs::path& data)> start;
  } outputs[] = {
      {"programutgång", "gudstjanst-",
       [](const fs::path& data) {
         const ProgramEncoder e(data, VideoEncoderProbe{true, "libx264"});
       }},
      {"sändning", "live-",
       [](const fs::path& data) {
         const StreamHub h(data, FfmpegProbe{true, "libx264"});
       }},
  };
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.output);
    const TempDir dir(*make_temp_dir("zx-leftovers-"));
    const fs::path data = dir.path() / "data";
    const fs::path folder = data / "sandning";
    fs::create_directories(folder);
    const auto before_this_start = fs::file_time_type::clock::now() - 1h;
    const struct {
      std::string name;
      std::string bytes;
      bool from_before;  // left by an earlier run of the program
      bool kept;
    } files[] = {
        {o.prefix + "2026-12-13-1765600000.mp4", header, true, false},
        {o.prefix + "2026-12-13-1765600001.mp4", "", true, false},
        {o.prefix + "2026-12-13-1765600002.mp4", pictures, true, true},
        // Not the output's own: another output's, or the operator's.
        {"egen-film.mp4", header, true, true},
        // Written since this process began: a run of its own settles it.
        {o.prefix + "2026-12-13-1765600003.mp4", header, false, true},
    };
    for (const auto& f : files) {
      std::ofstream(folder / f.name, std::ios::binary) << f.bytes;
      if (f.from_before) fs::last_write_time(folder / f.name, before_this_start);
    }
    o.start(data);
    for (const auto& f : files) EXPECT_EQ(fs::exists(folder / f.name), f.kept) << f.name;
  }
}

}  // namespace
}  // namespace zx::video
