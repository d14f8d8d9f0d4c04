// Every signal that would end the program ends it the one graceful way: the program MP4 and the
// sermon MP3 are finished and the recording's captions are written; the ignored signals leave
// the recording going. The cases come from the program's own list of signals, so a signal added
// there is covered here.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "core/testing/live_process.h"
#include "core/testing/run_program.h"
#include "core/testing/temp_data_dir.h"
#include "http/testing/test_client.h"
#include "video/stream_process.h"
#include "video/test_support.h"

namespace zx::app::runner {
namespace {

namespace fs = std::filesystem;
using http::testing::RawClient;
using http::testing::RawReply;
using video::testing::eventually;
using zx::testing::LiveProcess;
using zx::testing::TempDataDir;

constexpr std::string_view kToken = "signal-token-5678";

std::optional<RawReply> ask(std::uint16_t port, std::string_view method, std::string_view target,
                            std::string_view body = "") {
  RawClient client(port);
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += "Authorization: Bearer " + std::string(kToken) + "\r\nContent-Type: application/json\r\n";
  if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  text += body;
  client.send(text);
  return client.read_reply(false);
}

// The duration ffprobe reads from a file's headers; 0 when it cannot read one.
double probed_seconds(const fs::path& file) {
  const auto probed = zx::testing::run_program(
      "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()},
      {.env = {{"PATH", "/usr/bin:/bin"}}});
  try {
    return probed.exit_code == 0 ? std::stod(probed.out) : 0.0;
  } catch (...) {
    return 0.0;
  }
}

std::string file_named_in(const std::string& body) {
  std::smatch match;
  return std::regex_search(body, match, std::regex("\"file\":\"([^\"]+)\"")) ? match[1].str() : "";
}

// One program under way: recording the sermon and the program MP4.
struct Recording {
  int signal = 0;
  std::unique_ptr<LiveProcess> live;
  std::uint16_t port = 0;
  fs::path mp3;
  fs::path mp4;
};

class EndingSignals : public ::testing::Test {
 protected:
  // Starts the program, the program encoder and the recorder; fails the test when one does not.
  void start(Recording& r, const std::string& name) {
    const fs::path data = home_.path() / ("data-" + name);
    zx::testing::LiveProcessOptions options;
    options.env = {{"HOME", home_.path().string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"ZINTRA_OPERATOR_TOKEN", std::string(kToken)}};
    options.cwd = home_.path();
    r.live = zx::testing::start_zintrax_live({"live", "--port", "0", "--bind", "127.0.0.1", "--data", data.string()},
                                             options);
    ASSERT_TRUE(r.live->wait_until_serving()) << r.live->err();
    r.port = *r.live->port();
    auto program = ask(r.port, "POST", "/api/program", R"({"action":"start"})");
    ASSERT_TRUE(program && program->status == 200) << (program ? program->body : "");
    auto recording = ask(r.port, "POST", "/api/record/start");
    ASSERT_TRUE(recording && recording->status == 200) << (recording ? recording->body : "");
    r.mp4 = data / "sandning" / file_named_in(program->body);
    r.mp3 = data / "predikan" / file_named_in(recording->body);
  }

  // Under way: a second of MP3 (16 kB at 128 kbit/s) and the program's first pictures.
  static void wait_under_way(const Recording& r) {
    EXPECT_TRUE(eventually([&] {
      std::error_code ec;
      return fs::file_size(r.mp3, ec) > 16000 && !ec;
    }));
    EXPECT_TRUE(eventually([&] {
      auto status = ask(r.port, "GET", "/api/program");
      std::smatch frames;
      return status && std::regex_search(status->body, frames, std::regex("\"frames\":([0-9]+)")) &&
             std::stoi(frames[1].str()) >= 8;
    }));
  }

  TempDataDir home_;
};

// One case per signal of the list, each a test of its own, so the runner spreads them over the
// machine's cores and none waits on the others.
class EndingSignal : public EndingSignals, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, EndsTheProgramWithItsFilesWholeAndTheCaptionsWritten) {
  Recording r;
  r.signal = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(r, std::to_string(r.signal)));
  wait_under_way(r);
  ::kill(r.live->pid(), r.signal);
  EXPECT_EQ(r.live->wait_for_exit(), 128 + r.signal) << r.live->err();
  // Finished: the MP3's length is read from it, the MP4 holds its pictures.
  EXPECT_GT(probed_seconds(r.mp3), 0.5) << r.mp3;
  EXPECT_TRUE(video::mp4_holds_pictures(r.mp4)) << r.mp4;
  fs::path captions = r.mp3;
  captions.replace_extension("srt");
  EXPECT_NE(TempDataDir::read(captions).find("Predikan"), std::string::npos) << captions;
}

INSTANTIATE_TEST_SUITE_P(EveryEndingSignal, EndingSignal, ::testing::ValuesIn(ending_signals()),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "signal_" + std::to_string(info.param);
                         });

TEST_F(EndingSignals, IgnoredSignalsLeaveTheRecordingGoing) {
  Recording r;
  ASSERT_NO_FATAL_FAILURE(start(r, "ignored"));
  wait_under_way(r);
  for (const int signal : kIgnoredSignals) ::kill(r.live->pid(), signal);
  // The signals have been taken when a later request is answered: still recording.
  auto status = ask(r.port, "GET", "/api/record");
  ASSERT_TRUE(status);
  EXPECT_NE(status->body.find("\"recording\":true"), std::string::npos) << status->body;
  EXPECT_TRUE(r.live->running());
  auto stopped = ask(r.port, "POST", "/api/record/stop");
  ASSERT_TRUE(stopped && stopped->status == 200) << (stopped ? stopped->body : "");
  EXPECT_GT(probed_seconds(r.mp3), 0.5);
  EXPECT_EQ(r.live->stop(), 128 + SIGTERM);
}

}  // namespace
}  // namespace zx::app::runner
