#include "video/sermon_recorder.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include "core/temp_dir.h"
#include "video/test_support.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;

using testing::eventually;
using testing::write_script;

class SermonRecorderTest : public ::testing::Test {
 protected:
  SermonRecorderTest() : dir_(*make_temp_dir("zx-recorder-")) {}
  fs::path dir_path() const { return dir_.path(); }
  fs::path data() const { return dir_.path() / "data"; }
  fs::path folder() const { return data() / "predikan"; }

  // A stand-in ffmpeg: "-version" succeeds (and is counted), a recording runs `body`.
  std::string fake(const std::string& body) const {
    return write_script(dir_.path() / "ffmpeg", "if [ \"$1\" = -version ]; then echo x >> '" +
                                                    (dir_.path() / "versions").string() + "'; exit 0; fi\n" + body);
  }

  RecorderOptions options(std::string program = "ffmpeg") const {
    RecorderOptions o;
    o.program = std::move(program);
    o.utc_date = [] { return std::string("2024-05-05"); };
    o.stop_wait = std::chrono::milliseconds(300);
    return o;
  }

 private:
  TempDir dir_;
};

TEST(SermonRecorderNames, Sources) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt device, x32, expected;
  } cases[] = {
      {" hw:1 ", std::nullopt, "hw:1"},    {"demo", "10.0.0.2", std::nullopt}, {"silence", {}, std::nullopt},
      {"OFF", "10.0.0.2", std::nullopt},  {"  ", "10.0.0.2", "hw:X32"},      {{}, " mock ", std::nullopt},
      {{}, "Off", std::nullopt},          {{}, "", std::nullopt},            {{}, {}, std::nullopt},
      {"Demo", {}, "Demo"},  // only the exact words mean the demo
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_recording_source(c.device, c.x32), c.expected) << c.device.value_or("-") << c.x32.value_or("-");
  }
}

TEST(SermonRecorderNames, DownloadNames) {
  for (const char* good : {"predikan-2024-05-05.mp3", "predikan-2024-05-05.MP3", "predikan-2024-05-05-2.SRT",
                           "predikan-x_y.srt"}) {
    EXPECT_TRUE(is_sermon_file_name(good)) << good;
  }
  for (const char* bad : {"Predikan-2024-05-05.mp3", "predikan-2024 05.mp3", "predikan-..mp3", "predikan-x.wav",
                          "predikan-a/b.mp3", "predikan-a\\b.mp3", " predikan-x.mp3", "../predikan-x.mp3",
                          "predikan-å.mp3"}) {
    EXPECT_FALSE(is_sermon_file_name(bad)) << bad;
  }
  EXPECT_EQ(resolve_sermon_file(std::nullopt, "predikan-x.mp3").error(), "starta med --data för predikanfiler");
  EXPECT_EQ(resolve_sermon_file(fs::path("/nonexistent"), "../x.mp3").error(), "ogiltigt filnamn");
  EXPECT_EQ(resolve_sermon_file(fs::path("/nonexistent"), "predikan-x.mp3").error(), "filen finns inte");
}

TEST(SermonRecorderNames, FallbackCaptions) {
  EXPECT_EQ(build_sermon_srt(0), "1\n00:00:00,000 --> 00:00:01,000\nPredikan\n");
  EXPECT_EQ(build_sermon_srt(3725), "1\n00:00:00,000 --> 01:02:05,000\nPredikan\n");
  EXPECT_EQ(build_sermon_srt(400000), "1\n00:00:00,000 --> 111:06:40,000\nPredikan\n");
}

TEST_F(SermonRecorderTest, WithoutADataFolder) {
  const auto recorder = create_sermon_recorder(std::nullopt, std::nullopt, std::nullopt, options());
  const RecordingStatus status = recording_status(recorder);
  EXPECT_FALSE(status.can_record);
  EXPECT_TRUE(status.demo);
  EXPECT_TRUE(status.files.empty());
  EXPECT_EQ(status.next_file, "predikan-2024-05-05.mp3");
  EXPECT_EQ(status.command,
            "ffmpeg -re -f lavfi -i anullsrc=channel_layout=stereo:sample_rate=44100 -ac 2 -ar 44100 -c:a libmp3lame "
            "-b:a 128k -flush_packets 1 -y predikan/predikan-2024-05-05.mp3");
  EXPECT_EQ(serialize_recording_status(status),
            "{\"recording\":false,\"can_record\":false,\"demo\":true,\"ffmpeg\":true,\"source\":\"demo\",\"device\":"
            "\"demo\",\"obs_scene\":\"Predikan\",\"next_file\":\"predikan-2024-05-05.mp3\",\"elapsed_secs\":0,"
            "\"bytes\":0,\"bitrate_kbps\":128,\"command\":\"" +
                status.command + "\",\"files\":[]}");
  EXPECT_EQ(start_sermon_recording(recorder).error(), "starta med --data för att spara predikan som MP3");
  EXPECT_EQ(stop_sermon_recording(recorder, "x").error(), "ingen inspelning pågår");
}

// Debian's ffmpeg records the demo's silence; the stop writes the captions beside the MP3.
TEST_F(SermonRecorderTest, RecordsAndStopsWithCaptions) {
  fs::create_directories(folder());
  std::ofstream(folder() / "predikan-2024-05-05.mp3") << "older";
  std::ofstream(folder() / "PREDIKAN-2024-05-05-2.MP3") << "case differs";  // takes no stem
  const auto recorder = create_sermon_recorder(data(), "silence", "10.0.0.2", options());
  auto started = start_sermon_recording(recorder);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->recording);
  EXPECT_EQ(started->file, "predikan-2024-05-05-2.mp3");
  EXPECT_EQ(started->next_file, started->file);
  EXPECT_TRUE(started->started_unix);
  EXPECT_EQ(start_sermon_recording(recorder).error(), "inspelning pågår redan");
  ASSERT_TRUE(eventually([&] { return recording_status(recorder).bytes > 0; }));

  auto stopped = stop_sermon_recording(recorder, "  1\n00:00:00,000 --> 00:00:08,000\nAmen\n\n ");
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->recording);
  EXPECT_EQ(stopped->file, "predikan-2024-05-05-2.mp3");
  EXPECT_GT(stopped->bytes, 0u);
  EXPECT_EQ(stopped->elapsed_secs, 0u);
  EXPECT_FALSE(stopped->started_unix);
  EXPECT_FALSE(stopped->error);
  EXPECT_EQ(stopped->next_file, "predikan-2024-05-05-3.mp3");
  std::ifstream srt(folder() / "predikan-2024-05-05-2.srt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(srt), {}), "1\n00:00:00,000 --> 00:00:08,000\nAmen");
  ASSERT_EQ(stopped->files.size(), 3u);  // highest name first
  EXPECT_EQ(stopped->files[0].name, "predikan-2024-05-05.mp3");
  EXPECT_EQ(stopped->files[1].name, "predikan-2024-05-05-2.mp3");
  EXPECT_TRUE(stopped->files[1].srt);
  EXPECT_FALSE(stopped->files[0].srt);
  EXPECT_EQ(resolve_sermon_file(data(), "predikan-2024-05-05-2.srt").value(), folder() / "predikan-2024-05-05-2.srt");
}

// The MP3 grows while it records (its size in the status with it), so a recording cut short by a
// kill, a crash or the power still plays up to its last moments.
TEST_F(SermonRecorderTest, TheMp3IsWrittenAsItRecordsAndSurvivesAKill) {
  const auto recorder = create_sermon_recorder(data(), "silence", std::nullopt, options());
  auto started = start_sermon_recording(recorder);
  ASSERT_TRUE(started) << started.error();
  const fs::path mp3 = folder() / *started->file;
  // Far sooner than a file written in 512 KiB pieces would grow (half a minute at 128 kbit/s).
  EXPECT_TRUE(eventually([&] { return recording_status(recorder).bytes > 0; }, std::chrono::seconds(20)));
  // Two seconds of sound (16 KiB a second) on disk.
  ASSERT_TRUE(eventually([&] { return recording_status(recorder).bytes >= 32 * 1024; }));
  int pid = 0;
  {
    auto state = recorder.state.lock();
    ASSERT_TRUE(state->child);
    pid = state->child->pid();
  }
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !recording_status(recorder).recording; }));
  EXPECT_GE(testing::decodable_seconds(mp3), 1.0);
}

TEST_F(SermonRecorderTest, NeverReplacesARecording) {
  fs::create_directories(folder());
  std::ofstream(folder() / "predikan-2024-05-05.mp3");
  for (int n = 2; n <= 999; ++n) std::ofstream(folder() / ("predikan-2024-05-05-" + std::to_string(n) + ".mp3"));
  std::ofstream(folder() / "predikan-2024-05-05-x.mp3") << "keep";
  const auto recorder = create_sermon_recorder(data(), std::nullopt, std::nullopt, options(fake("exit 0")));
  EXPECT_EQ(start_sermon_recording(recorder).error(), "alla filnamn för predikan i dag är tagna");
  EXPECT_FALSE(recording_status(recorder).next_file);
  std::ifstream kept(folder() / "predikan-2024-05-05-x.mp3");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

TEST_F(SermonRecorderTest, BadDeviceAndMissingFfmpeg) {
  EXPECT_EQ(start_sermon_recording(create_sermon_recorder(data(), "-i /etc/passwd", {}, options())).error(),
            "ogiltig ljudkälla");
  EXPECT_EQ(start_sermon_recording(create_sermon_recorder(data(), {}, {}, options("zx-no-such-ffmpeg"))).error(),
            "ffmpeg saknas (behövs för MP3)");
}

TEST_F(SermonRecorderTest, ARecordingThatIgnoresQIsKilled) {
  const auto recorder = create_sermon_recorder(data(), {}, {}, options(fake("trap '' INT\nexec sleep 60")));
  ASSERT_TRUE(start_sermon_recording(recorder));
  auto stopped = stop_sermon_recording(recorder, std::nullopt);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->recording);
}

TEST_F(SermonRecorderTest, ADeadRecordingShowsStoppedWithItsError) {
  const auto recorder =
      create_sermon_recorder(data(), "hw:9", {}, options(fake("echo 'hw:9: No such device' >&2\nexit 1")));
  ASSERT_TRUE(start_sermon_recording(recorder));
  ASSERT_TRUE(eventually([&] { return !recording_status(recorder).recording; }));
  const RecordingStatus status = recording_status(recorder);
  EXPECT_EQ(status.error, "hw:9: No such device");
  EXPECT_EQ(status.source, "x32-usb");
  EXPECT_EQ(stop_sermon_recording(recorder, "x").error(), "ingen inspelning pågår");
}

TEST_F(SermonRecorderTest, ACaptionFileThatCannotBeWrittenShows) {
  const auto recorder = create_sermon_recorder(data(), {}, {}, options(fake("exec cat > /dev/null")));
  ASSERT_TRUE(start_sermon_recording(recorder));
  fs::create_directories(folder() / "predikan-2024-05-05.srt");  // a folder in the captions' place
  auto stopped = stop_sermon_recording(recorder, "text");
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(stopped->error);
  EXPECT_EQ(stopped->error->rfind("kunde inte spara undertexten: ", 0), 0u);
  // Blank captions write nothing.
  ASSERT_TRUE(start_sermon_recording(recorder));
  ASSERT_TRUE(stop_sermon_recording(recorder, " \n "));
  EXPECT_FALSE(fs::exists(folder() / "predikan-2024-05-05-2.srt"));
}

TEST_F(SermonRecorderTest, TheVersionVerdictIsKeptForAWhile) {
  RecorderOptions o = options(fake("exit 0"));
  o.probe_keep = std::chrono::hours(1);
  const auto recorder = create_sermon_recorder(std::nullopt, {}, {}, o);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(recording_status(recorder).ffmpeg);
  std::ifstream versions(dir_path() / "versions");
  int lines = 0;
  for (std::string line; std::getline(versions, line);) ++lines;
  EXPECT_EQ(lines, 1);
}

// A status asks "ffmpeg -version" with the recorder free: while that run hangs, a stop and the
// recording's seconds still answer.
TEST_F(SermonRecorderTest, AVersionRunHoldsNothingUp) {
  const fs::path asked = dir_path() / "asked";
  const fs::path release = dir_path() / "release";
  const std::string program = write_script(
      dir_path() / "ffmpeg", "if [ \"$1\" = -version ]; then touch '" + asked.string() + "'; while [ ! -e '" +
                                 release.string() + "' ]; do sleep 0.05; done; exit 0; fi\nexec cat > /dev/null");
  RecorderOptions o = options(program);
  o.probe_keep = std::chrono::milliseconds(0);
  const auto recorder = create_sermon_recorder(std::nullopt, {}, {}, o);
  std::thread status([&] { (void)recording_status(recorder); });
  ASSERT_TRUE(eventually([&] { return fs::exists(asked); }));
  std::atomic<bool> answered{false};
  std::thread other([&] {
    EXPECT_FALSE(recording_seconds(recorder));
    EXPECT_EQ(stop_sermon_recording(recorder, std::nullopt).error(), "ingen inspelning pågår");
    answered = true;
  });
  const bool in_time = eventually([&] { return answered.load(); }, std::chrono::seconds(10));
  std::ofstream(release).put('x');
  other.join();
  status.join();
  EXPECT_TRUE(in_time) << "the stop waited for the version run";
}

}  // namespace
}  // namespace zx::video
