/*
 * Checks the two forms in which a recording plan is turned into an ffmpeg call: a list of separate
 * arguments, and one line of text with the program's name in front. Both start from a path, a
 * sound source and a bitrate, and the expected results are written out in full, so a changed
 * option or order fails here. The line form adds quotes where the list needs none, and that is
 * what its cases vary.
 */
#include "video/recording_command.h"

#include <gtest/gtest.h>

namespace zx::video {
namespace {

TEST(RecordingCommand, ArgumentsOfDeviceAndSilence) {
  // The bitrate is a bare number in the plan and gets its k on the way: 128 becomes 128k.
  EXPECT_EQ(build_sermon_mp3_args({"predikan/predikan-2024-05-05.mp3", Device{"hw:X32"}, 128}),
            (std::vector<std::string>{"-f", "alsa", "-i", "hw:X32", "-ac", "2", "-ar", "44100", "-c:a", "libmp3lame",
                                      "-b:a", "128k", "-flush_packets", "1", "-y", "predikan/predikan-2024-05-05.mp3"}));
  // Silence is generated, so without -re ffmpeg would produce it as fast as it can instead of in
  // real time. A bitrate of 0 is neither refused nor replaced.
  EXPECT_EQ(build_sermon_mp3_args({"a.mp3", Silent{}, 0}),
            (std::vector<std::string>{"-re", "-f", "lavfi", "-i", "anullsrc=channel_layout=stereo:sample_rate=44100",
                                      "-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "0k", "-flush_packets", "1", "-y",
                                      "a.mp3"}));
}

TEST(RecordingCommand, ElementsWithWhiteSpaceAreQuotedAsTheyAre) {
  const struct {
    const char* name;
    RecordingPlan plan;
    const char* expected;
  } cases[] = {
      {"plain", {"predikan.mp3", Device{"hw:X32"}, 128},
       "ffmpeg -f alsa -i hw:X32 -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k -flush_packets 1 -y predikan.mp3"},
      {"silence", {"x.mp3", Silent{}, 64},
       "ffmpeg -re -f lavfi -i anullsrc=channel_layout=stereo:sample_rate=44100 -ac 2 -ar 44100 -c:a libmp3lame "
       "-b:a 64k -flush_packets 1 -y x.mp3"},
      {"space in path", {"Min predikan.mp3", Device{"hw:X32"}, 128},
       "ffmpeg -f alsa -i hw:X32 -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k -flush_packets 1 -y \"Min predikan.mp3\""},
      {"quote inside is not escaped", {"a \"b\".mp3", Device{"hw:X32"}, 128},
       "ffmpeg -f alsa -i hw:X32 -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k -flush_packets 1 -y \"a \"b\".mp3\""},
      {"tab in device", {"p.mp3", Device{"USB\tAudio"}, 128},
       "ffmpeg -f alsa -i \"USB\tAudio\" -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k -flush_packets 1 -y p.mp3"},
      {"no-break space", {"a\u00a0b.mp3", Device{"d"}, 1},
       "ffmpeg -f alsa -i d -ac 2 -ar 44100 -c:a libmp3lame -b:a 1k -flush_packets 1 -y \"a\u00a0b.mp3\""},
      {"ideographic space", {"a\u3000b.mp3", Device{"d"}, 1},
       "ffmpeg -f alsa -i d -ac 2 -ar 44100 -c:a libmp3lame -b:a 1k -flush_packets 1 -y \"a\u3000b.mp3\""},
      {"narrow no-break space", {"p.mp3", Device{"x\u202fy"}, 1},
       "ffmpeg -f alsa -i \"x\u202fy\" -ac 2 -ar 44100 -c:a libmp3lame -b:a 1k -flush_packets 1 -y p.mp3"},
      {"other letters stay bare", {"Sång-ö.mp3", Device{"d"}, 4294967295u},
       "ffmpeg -f alsa -i d -ac 2 -ar 44100 -c:a libmp3lame -b:a 4294967295k -flush_packets 1 -y Sång-ö.mp3"},
      {"zero-width space is no white space", {"a\u200bb.mp3", Device{"d"}, 1},
       "ffmpeg -f alsa -i d -ac 2 -ar 44100 -c:a libmp3lame -b:a 1k -flush_packets 1 -y a\u200bb.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_recording_command(c.plan), c.expected);
  }
}

}  // namespace
}  // namespace zx::video
