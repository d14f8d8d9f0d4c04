#pragma once
// Tests only: small real media files, made once per test program by ffmpeg (lavfi testsrc and
// sine): a 2 s WebM and MP4 film, a 2 s MP3 and a PNG picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/testing/run_program.h"
#include "core/testing/temp_data_dir.h"

namespace zx::presenter::testing {

struct TestMedia {
  std::filesystem::path webm, mp4, mp3, png;
};

inline zx::testing::ProcessOutput run_tool(const std::string& tool, const std::vector<std::string>& args) {
  zx::testing::RunOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}};
  return zx::testing::run_program("/usr/bin/" + tool, args, options);
}

inline const TestMedia& test_media() {
  static zx::testing::TempDataDir dir;
  static const TestMedia media = [] {
    TestMedia m{dir / "film.webm", dir / "film.mp4", dir / "ljud.mp3", dir / "bild.png"};
    const std::string film = "testsrc=duration=2:size=160x120:rate=10";
    const std::vector<std::vector<std::string>> commands = {
        {"-f", "lavfi", "-i", film, "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "100k", m.webm.string()},
        {"-f", "lavfi", "-i", film, "-c:v", "mpeg4", m.mp4.string()},
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame", m.mp3.string()},
        {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", m.png.string()},
    };
    for (auto args : commands) {
      args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
      const auto out = run_tool("ffmpeg", args);
      EXPECT_EQ(out.exit_code, 0) << out.err;
    }
    return m;
  }();
  return media;
}

// The duration ffprobe reads from a media file, in seconds; negative when it reads none.
inline double probe_duration(const std::filesystem::path& file) {
  const auto out = run_tool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                        "default=noprint_wrappers=1:nokey=1", file.string()});
  try {
    return out.exit_code == 0 ? std::stod(out.out) : -1;
  } catch (...) {
    return -1;
  }
}

}  // namespace zx::presenter::testing
