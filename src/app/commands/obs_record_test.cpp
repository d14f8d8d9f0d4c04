// The `obs` and `record` commands end to end through the built program.
#include <gtest/gtest.h>

#include "app/commands/command_fixture.h"

namespace zx::app::commands {
namespace {

class ObsRecordCommands : public CommandFixture {};

TEST_F(ObsRecordCommands, ObsPrintsOneIndentedMessage) {
  const struct {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"obs", "identify"},
       "{\n  \"op\": 1,\n  \"d\": {\n    \"eventSubscriptions\": 0,\n    \"rpcVersion\": 1\n  }\n}\n"},
      {{"obs", "scene", "Predikan"},
       "{\n  \"op\": 6,\n  \"d\": {\n    \"requestData\": {\n      \"sceneName\": \"Predikan\"\n    },\n"
       "    \"requestId\": \"cli\",\n    \"requestType\": \"SetCurrentProgramScene\"\n  }\n}\n"},
      {{"obs", "scene", "Sång \"två\"\\"},
       "{\n  \"op\": 6,\n  \"d\": {\n    \"requestData\": {\n      \"sceneName\": \"Sång \\\"två\\\"\\\\\"\n    },\n"
       "    \"requestId\": \"cli\",\n    \"requestType\": \"SetCurrentProgramScene\"\n  }\n}\n"},
      {{"obs", "start-record"},
       "{\n  \"op\": 6,\n  \"d\": {\n    \"requestId\": \"cli\",\n    \"requestType\": \"StartRecord\"\n  }\n}\n"},
      {{"obs", "stop-record"},
       "{\n  \"op\": 6,\n  \"d\": {\n    \"requestId\": \"cli\",\n    \"requestType\": \"StopRecord\"\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    // The trace names the subcommand, so every row needs at least two arguments. Both scene rows
    // show as "scene".
    SCOPED_TRACE(c.args[1]);
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.err, "");
  }
}

// An output path with a space is put in quotes in the printed line, while a plain one such as
// predikan.mp3 is not. A bitrate of 0 is accepted and printed as 0k.
TEST_F(ObsRecordCommands, RecordPlanPrintsTheFfmpegLineAndCreatesNothing) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {"defaults", {"record", "plan"},
       "ffmpeg -f alsa -i hw:X32 -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k -flush_packets 1 -y predikan.mp3\n"},
      {"options", {"record", "plan", "--out", "ut/söndag kväll.mp3", "--device", "hw:1,0", "--bitrate", "0"},
       "ffmpeg -f alsa -i hw:1,0 -ac 2 -ar 44100 -c:a libmp3lame -b:a 0k -flush_packets 1 -y \"ut/söndag kväll.mp3\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(path("predikan.mp3")));
  // The folder itself is checked, so not even the parent of the output file may be created.
  EXPECT_FALSE(std::filesystem::exists(path("ut")));
}

// The eight bytes are printed as two-digit lowercase hex, zero bytes as 00, with single spaces
// between them and none at the end.
TEST_F(ObsRecordCommands, X32PingPrintsThePortAndTheProbeBytes) {
  auto result = run({"record", "x32-ping"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "UDP port 10023\n2f 69 6e 66 6f 00 00 00\n");
  EXPECT_EQ(result.err, "");
}

// A command group without a subcommand counts as wrong usage: exit code 2, with the help on
// standard error and nothing on standard output.
TEST_F(ObsRecordCommands, AloneEachShowsItsOwnHelp) {
  const struct {
    std::vector<std::string> args;
    const char* about;
  } cases[] = {
      {{"obs"}, "OBS WebSocket 5-kommandon (JSON mot port 4455)\n"},
      {{"record"}, "Predikan: X32 USB → MP3 (ffmpeg-plan)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the help begins with the text.
    EXPECT_EQ(result.err.rfind(c.about, 0), 0u) << result.err;
  }
}

// Covers a missing argument, surplus arguments and a number out of range. The bitrate 4294967296
// is 2^32, one more than an unsigned 32-bit number can hold. Wrapped around it would become 0,
// which the plan command accepts, so it has to be refused while the arguments are parsed.
TEST_F(ObsRecordCommands, ArgumentsAreCheckedBeforeAnythingRuns) {
  const std::vector<std::vector<std::string>> refused = {
      {"obs", "scene"},
      {"obs", "identify", "x"},
      {"record", "x32-ping", "x"},
      {"record", "plan", "--bitrate", "4294967296"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args.back());
    auto result = run(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err, "");
  }
}

}  // namespace
}  // namespace zx::app::commands
