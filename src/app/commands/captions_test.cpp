// The `captions srt` and `captions vtt` commands end to end through the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/command_fixture.h"

namespace zx::app::commands {
namespace {

using ::testing::StartsWith;

// Gives each test a service with three slides, chosen for the three forms a cue can take: body
// lines, title with label, and title alone.
class CaptionsCommands : public CommandFixture {
 protected:
  void SetUp() override {
    write("s.json", R"({"format":"zintrax.service.v1","title":"G","items":[)"
                    R"({"id":"a-1","plugin":"songs","title":"A","notes":null,"slides":[)"
                    R"({"kind":"songs","title":"A","label":"v1","body":["ett","två"]},)"
                    R"({"kind":"songs","title":"Psalm","label":"1","body":[]}]},)"
                    R"({"id":"b-2","plugin":"custom","title":"B","notes":null,"slides":[)"
                    R"({"kind":"custom","title":"Bön","body":[]}]}]})");
  }
};

// Each cue starts 0.05 s after the former one ends. With 8 seconds the second runs from 8.05 to
// 16.05 and the third from 16.10 to 24.10; with 2.5 seconds the third starts at 5.10. Slides
// without a body show their title, as in "Psalm (1)".
TEST_F(CaptionsCommands, WriteSrtOrWebVtt) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"captions", "srt", "s.json"},
       "1\n00:00:00,000 --> 00:00:08,000\nett\ntvå\n\n2\n00:00:08,050 --> 00:00:16,050\nPsalm (1)\n\n"
       "3\n00:00:16,100 --> 00:00:24,100\nBön\n\n"},
      {{"captions", "vtt", "s.json", "--seconds", "2.5"},
       "WEBVTT\n\n00:00:00.000 --> 00:00:02.500\nett\ntvå\n\n00:00:02.550 --> 00:00:05.050\nPsalm (1)\n\n"
       "00:00:05.100 --> 00:00:07.600\nBön\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");

    // --out replaces the file and says so
    write("ut.txt", "gammalt");
    // A copy, because the table is const and the case's own arguments must stay as they are.
    auto args = c.args;
    args.insert(args.end(), {"--out", "ut.txt"});
    result = run(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "skrev ut.txt\n");
    // The file must equal what standard output received, with nothing left of the old text.
    EXPECT_EQ(read(path("ut.txt")), c.out);
  }
}

// Without slides SRT is wholly empty, whereas WebVTT still needs its header line.
TEST_F(CaptionsCommands, EmptyServiceGivesEmptyCaptions) {
  write("tom.json", R"({"format":"zintrax.service.v1","title":"G","items":[]})");
  auto result = run({"captions", "srt", "tom.json"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  result = run({"captions", "vtt", "tom.json"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "WEBVTT\n\n");
}

TEST_F(CaptionsCommands, Refusals) {
  // The element type is spelled out so that the literals become strings, which the argument list
  // takes.
  for (const std::string kind : {"srt", "vtt"}) {
    SCOPED_TRACE(kind);
    auto result = run({"captions", kind, "saknas.json"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("fel: kunde inte läsa tjänstefil: "));

    // an --out in a missing folder writes nothing and fails with the system's error
    result = run({"captions", kind, "s.json", "--out", "saknas/ut.srt"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("fel: "));
    // Unlike the bible import, captions must not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(path("saknas")));
  }
}

}  // namespace
}  // namespace zx::app::commands
