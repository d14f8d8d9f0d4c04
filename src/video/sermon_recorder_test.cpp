/*
 * Exercises the sermon recorder from the choice of names and device through start, status and stop
 * to recordings whose ffmpeg ends by itself. Tests that need real sound run the installed ffmpeg
 * on generated silence; those that need a given failure put a shell script in its place. A test
 * learns that ffmpeg has ended by polling recording_status, so the usual path is start, poll until
 * enough bytes are written or "recording" turns false, then read error, hint, log and files. Where
 * a recording must be kept, bytes on disk rather than elapsed time decide when to stop it. The
 * fixture supplies a temporary folder and a fixed date, which makes the file names predictable.
 */
#include "video/sermon_recorder.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/temp_dir.h"
#include "core/testing/temp_data_dir.h"
#include "video/test_support.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;

using testing::eventually;
using testing::write_script;
using zx::testing::TempDataDir;

class SermonRecorderTest : public ::testing::Test {
 protected:
  SermonRecorderTest() : dir_(*make_temp_dir("zx-recorder-")) {}
  fs::path dir_path() const { return dir_.path(); }
  // Only the path: nothing is created here. A start makes the folders it needs, so a test creates
  // them itself only to put files there beforehand.
  fs::path data() const { return dir_.path() / "data"; }
  fs::path folder() const { return data() / "predikan"; }

  // A stand-in ffmpeg: "-version" succeeds (and is counted), a recording runs `body`.
  std::string fake(const std::string& body) const {
    // The "-version" branch adds a line to "versions" and exits before `body`, so that file counts
    // probes and never recordings. The script always has the same path: a second call within a
    // test replaces the first script.
    return write_script(dir_.path() / "ffmpeg", "if [ \"$1\" = -version ]; then echo x >> '" +
                                                    (dir_.path() / "versions").string() + "'; exit 0; fi\n" + body);
  }

  RecorderOptions options(std::string program = "ffmpeg") const {
    RecorderOptions o;
    o.program = std::move(program);
    o.utc_date = [] { return std::string("2024-05-05"); };
    // Scaled, since a stop that runs out of time kills ffmpeg, and on a slow machine that would
    // turn an ordinary stop into a kill.
    o.stop_wait = zx::testing::scaled(std::chrono::milliseconds(2000));  // ffmpeg's time to finish
    // These tests are about the recording, not about how fast ffmpeg answers: the first "-version"
    // verdict is waited for however busy the machine is (the probe's own timing has its table).
    o.probe_bounds = {.slow_after = std::chrono::minutes(10), .dead_after = std::chrono::minutes(10)};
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
    // A missing value prints as "-", so a failing row can be told from one with an empty string.
    EXPECT_EQ(choose_recording_source(c.device, c.x32), c.expected) << c.device.value_or("-") << c.x32.value_or("-");
  }
}

TEST(SermonRecorderNames, DownloadNames) {
  // The ending may be in either case, but the "predikan-" prefix must be lower case, as the first
  // bad name below shows.
  for (const char* good : {"predikan-2024-05-05.mp3", "predikan-2024-05-05.MP3", "predikan-2024-05-05-2.SRT",
                           "predikan-x_y.srt"}) {
    EXPECT_TRUE(is_sermon_file_name(good)) << good;
  }
  // "predikan-..mp3" has only allowed characters and a good ending; the ".." alone rejects it. The
  // "å" fails because its UTF-8 bytes are not ASCII.
  for (const char* bad : {"Predikan-2024-05-05.mp3", "predikan-2024 05.mp3", "predikan-..mp3", "predikan-x.wav",
                          "predikan-a/b.mp3", "predikan-a\\b.mp3", " predikan-x.mp3", "../predikan-x.mp3",
                          "predikan-å.mp3"}) {
    EXPECT_FALSE(is_sermon_file_name(bad)) << bad;
  }
  // Each call has one thing wrong, so each reason is seen by itself; which reason wins when
  // several apply is not settled here.
  EXPECT_EQ(resolve_sermon_file(std::nullopt, "predikan-x.mp3").error(), "starta med --data för predikanfiler");
  EXPECT_EQ(resolve_sermon_file(fs::path("/nonexistent"), "../x.mp3").error(), "ogiltigt filnamn");
  EXPECT_EQ(resolve_sermon_file(fs::path("/nonexistent"), "predikan-x.mp3").error(), "filen finns inte");
}

TEST(SermonRecorderNames, FallbackCaptions) {
  // Zero seconds would give a cue that ends where it starts, so the length is raised to one
  // second.
  EXPECT_EQ(build_sermon_srt(0), "1\n00:00:00,000 --> 00:00:01,000\nPredikan\n");
  // 3725 s = 3600 + 2 * 60 + 5, hence 01:02:05.
  EXPECT_EQ(build_sermon_srt(3725), "1\n00:00:00,000 --> 01:02:05,000\nPredikan\n");
  // 400000 s is 111 h (399600 s) and 400 s, that is 6 min 40 s. The hours grow to three digits
  // instead of wrapping or being cut.
  EXPECT_EQ(build_sermon_srt(400000), "1\n00:00:00,000 --> 111:06:40,000\nPredikan\n");
}

TEST_F(SermonRecorderTest, WithoutADataFolder) {
  // With no device and no mixer address the recorder is the silent demo. It still works out the
  // next name and the command, so a page can show them although nothing can be recorded.
  const auto recorder = create_sermon_recorder(std::nullopt, std::nullopt, std::nullopt, options());
  const RecordingStatus status = recording_status(recorder);
  EXPECT_FALSE(status.can_record);
  EXPECT_TRUE(status.demo);
  EXPECT_TRUE(status.files.empty());
  EXPECT_EQ(status.next_file, "predikan-2024-05-05.mp3");
  EXPECT_EQ(status.command,
            "ffmpeg -re -f lavfi -i anullsrc=channel_layout=stereo:sample_rate=44100 -ac 2 -ar 44100 -c:a libmp3lame "
            "-b:a 128k -flush_packets 1 -y predikan/predikan-2024-05-05.mp3");
  // The whole text is compared, which pins the member order and shows that file, started_unix,
  // error, hint and log are left out when they have no value. "ffmpeg":true needs a working ffmpeg
  // on the machine. The command can be pasted in as it is because it holds nothing that JSON
  // escapes.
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
  // Takes the plain stem of the day, which pushes the recording below to "-2".
  std::ofstream(folder() / "predikan-2024-05-05.mp3") << "older";
  std::ofstream(folder() / "PREDIKAN-2024-05-05-2.MP3") << "case differs";  // takes no stem
  const auto recorder = create_sermon_recorder(data(), "silence", "10.0.0.2", options());
  auto started = start_sermon_recording(recorder);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->recording);
  EXPECT_EQ(started->file, "predikan-2024-05-05-2.mp3");
  // While it records, next_file names the running recording; only after the stop does it move on
  // to "-3".
  EXPECT_EQ(started->next_file, started->file);
  EXPECT_TRUE(started->started_unix);
  EXPECT_EQ(start_sermon_recording(recorder).error(), "inspelning pågår redan");
  // Stopping earlier would remove the MP3 and skip the captions. Half a second at 128 kbit/s is
  // 128000 / 8 / 2 = 8000 bytes.
  ASSERT_TRUE(eventually([&] { return recording_status(recorder).bytes >= shortest_recording_bytes(128); }));

  // The blanks around the text are deliberate: the file read back below starts at "1" and ends at
  // "Amen", so the stop trims both ends.
  auto stopped = stop_sermon_recording(recorder, "  1\n00:00:00,000 --> 00:00:08,000\nAmen\n\n ");
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->recording);
  // After a stop the status keeps the name and size of the last recording, while its elapsed time
  // and start time are cleared.
  EXPECT_EQ(stopped->file, "predikan-2024-05-05-2.mp3");
  EXPECT_GT(stopped->bytes, 0u);
  EXPECT_EQ(stopped->elapsed_secs, 0u);
  EXPECT_FALSE(stopped->started_unix);
  EXPECT_FALSE(stopped->error);
  EXPECT_EQ(stopped->next_file, "predikan-2024-05-05-3.mp3");
  std::ifstream srt(folder() / "predikan-2024-05-05-2.srt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(srt), {}), "1\n00:00:00,000 --> 00:00:08,000\nAmen");
  // The captions are no entry of their own but set `srt` on their MP3. "predikan-2024-05-05.mp3"
  // comes before "-2" because "." sorts above "-" in ASCII. The third entry is the upper-case
  // file, last since capitals sort below small letters.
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
  // The pid is copied out in a block of its own so that the state's lock is released before
  // recording_status is polled again, which needs the same state.
  int pid = 0;
  {
    auto state = recorder.state.lock();
    ASSERT_TRUE(state->child);
    pid = state->child->pid();
  }
  // SIGKILL cannot be caught, so ffmpeg gets no chance to flush or finish the file; what plays
  // afterwards was already on disk.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !recording_status(recorder).recording; }));
  // About two seconds were written (32768 bytes at 16000 a second); asking for one leaves room for
  // a last frame cut in half.
  EXPECT_GE(testing::decodable_seconds(mp3), 1.0);
  // Told as it is, never ffmpeg's progress; what to do next; the captions are written as a stop
  // writes them.
  const RecordingStatus status = recording_status(recorder);
  ASSERT_TRUE(status.error);
  EXPECT_TRUE(status.error->starts_with("inspelningen stoppades: ffmpeg avslutades (signal 9, SIGKILL); «" +
                                        *started->file + "» (")) << *status.error;
  EXPECT_TRUE(status.error->ends_with(" s) är sparad — starta en ny inspelning")) << *status.error;
  EXPECT_EQ(status.hint, "starta en ny inspelning");
  // No captions function is attached here, so the file holds the single fallback cue.
  EXPECT_NE(TempDataDir::read(folder() / "predikan-2024-05-05.srt").find("Predikan"), std::string::npos);
  ASSERT_EQ(status.files.size(), 1u);
  EXPECT_TRUE(status.files[0].srt);
}

// The captions of a recording whose ffmpeg ends by itself are the ones its stop would write.
TEST_F(SermonRecorderTest, ADeadRecordingGetsTheCaptionsItsStopWouldWrite) {
  // The loop leaves the last argument, the MP3's path, in `out`. The 9000 bytes are above the 8000
  // that count as a recording, so the file is kept. The two progress lines end in "\r" as ffmpeg's
  // own do, and the real reason follows them before the exit with 1.
  const auto recorder = create_sermon_recorder(
      data(), {}, {},
      options(fake("for a; do out=$a; done\nhead -c 9000 /dev/zero > \"$out\"\n"
                   "printf 'size=     213kB time=00:00:13.58 bitrate= 128.4kbits/s speed=   1x\\r' >&2\n"
                   "printf 'size=     214kB time=00:00:13.70 bitrate= 128.4kbits/s s speed=0.993x \\r' >&2\n"
                   "echo 'av_interleaved_write_frame(): No space left on device' >&2\nexit 1")));
  attach_recording_captions(recorder, [](std::uint64_t seconds) { return "1\nsekunder " + std::to_string(seconds) + "\n"; });
  ASSERT_TRUE(start_sermon_recording(recorder));
  ASSERT_TRUE(eventually([&] { return !recording_status(recorder).recording; }));
  const RecordingStatus status = recording_status(recorder);
  // The text tells a full disk from other ends by ffmpeg's error line and puts the advice last,
  // the same words as the hint. The 0 s is not taken from the progress lines, which claim 13 s.
  EXPECT_EQ(
      status.error,
      "inspelningen stoppades: disken är full (ffmpeg avslutades, kod 1); «predikan-2024-05-05.mp3» (0 s) är sparad "
      "— frigör plats på disken och starta en ny inspelning");
  EXPECT_EQ(status.log, "av_interleaved_write_frame(): No space left on device");  // ffmpeg's words: the log only
  EXPECT_EQ(status.hint, "frigör plats på disken och starta en ny inspelning");
  // The attached function was given the same 0 seconds as the error shows, and its final newline
  // is trimmed as at a stop.
  EXPECT_EQ(TempDataDir::read(folder() / "predikan-2024-05-05.srt"), "1\nsekunder 0");
}

// A real full disk: the data folder on a 64 KiB file system (made when the tests may mount one, as
// root; skipped otherwise), filled by Debian's ffmpeg in a few seconds.
TEST_F(SermonRecorderTest, AFullDiskStopsTheRecordingAndSaysSo) {
  testing::SmallDisks disks;
  // At 16000 bytes a second, 64 KiB holds about four seconds of sound. That is well over the half
  // second needed for the file to be kept, yet fills quickly.
  if (!disks.mount(data(), "64k")) GTEST_SKIP() << "no tmpfs here (not root)";
  const auto recorder = create_sermon_recorder(data(), "silence", std::nullopt, options());
  auto started = start_sermon_recording(recorder);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] { return !recording_status(recorder).recording; }));
  const RecordingStatus status = recording_status(recorder);
  ASSERT_TRUE(status.error);
  // The check stops before the exit code, so it does not depend on which code ffmpeg gives for a
  // failed write.
  EXPECT_TRUE(status.error->starts_with("inspelningen stoppades: disken är full (ffmpeg avslutades, kod ")) << *status.error;
  EXPECT_NE(status.error->find("» ("), std::string::npos) << *status.error;  // the MP3 so far is kept
  EXPECT_EQ(status.error->find("time="), std::string::npos) << *status.error;
  EXPECT_EQ(status.hint, "frigör plats på disken och starta en ny inspelning");
  EXPECT_GT(testing::decodable_seconds(folder() / *started->file), 1.0);
}

// Stopped within moments: the MP3 holds no sound that plays. It is removed and gets no captions.
TEST_F(SermonRecorderTest, ARecordingTooShortToPlayIsRemoved) {
  const auto recorder = create_sermon_recorder(data(), "silence", std::nullopt, options());
  auto started = start_sermon_recording(recorder);
  ASSERT_TRUE(started) << started.error();
  // Deliberately no wait after the start. The captions are real text, so their absence below comes
  // from the removed MP3 and not from blank input.
  auto stopped = stop_sermon_recording(recorder, "1\n00:00:00,000 --> 00:00:01,000\nPredikan\n");
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->error);
  // Too short a recording is told as a hint, with "error" left empty: the stop itself succeeded.
  EXPECT_EQ(stopped->hint, "inspelningen var kortare än en halv sekund och sparades inte");
  EXPECT_FALSE(fs::exists(folder() / *started->file));
  EXPECT_FALSE(fs::exists(folder() / "predikan-2024-05-05.srt"));
  EXPECT_TRUE(stopped->files.empty());
  // The next start clears the note.
  ASSERT_TRUE(start_sermon_recording(recorder));
  EXPECT_FALSE(recording_status(recorder).hint);
  (void)stop_sermon_recording(recorder, std::nullopt);
}

// A file that cannot play is never left as a recording: however short the recording, or however
// its start fails, the folder is left with MP3s of half a second of sound or more only, and the
// status names no other.
TEST_F(SermonRecorderTest, NoFileThatCannotPlayIsLeft) {
  // How a row ends: the first three are stopped by the test after a given amount of sound, Refused
  // means the start itself fails, and Dies means ffmpeg starts but ends by itself.
  enum class End { AtOnce, AfterTheFirstBytes, AfterHalfASecond, Refused, Dies };
  testing::SmallDisks disks;
  const struct {
    const char* name;
    testing::FolderSetup prepare;
    End end;
    bool kept;  // whether a file that plays is left
  } cases[] = {
      {"stopped at once", testing::folder_as_it_comes(), End::AtOnce, false},
      {"stopped after its first bytes", testing::folder_as_it_comes(), End::AfterTheFirstBytes, false},
      {"stopped after half a second", testing::folder_as_it_comes(), End::AfterHalfASecond, true},
      {"no folder can be made", testing::no_folder_can_be_made(), End::Refused, false},
      // ffmpeg cannot create its MP3 there and ends.
      {"an unwritable folder", testing::unwritable_folder("predikan"), End::Dies, false},
      // Room for less than half a second of sound.
      {"a disk that fills at once", testing::disk_that_fills_at_once("predikan", disks), End::Dies, false},
  };
  const std::uint64_t shortest = shortest_recording_bytes(128);
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row number keeps the rows' folders apart, so files or mounts from one cannot affect the
    // next. It counts up for skipped rows too.
    const fs::path data = dir_path() / ("rad-" + std::to_string(++row)) / "data";
    // A false return means this machine cannot set up the condition, so the row is named in the
    // output and passed over instead of failing the test.
    if (!c.prepare(data)) {
      std::cout << "not tried here: " << c.name << "\n";
      continue;
    }
    const auto recorder = create_sermon_recorder(data, "silence", std::nullopt, options());
    auto started = start_sermon_recording(recorder);
    if (c.end == End::Refused) {
      EXPECT_FALSE(started);
    } else {
      ASSERT_TRUE(started) << started.error();
      if (c.end == End::AfterTheFirstBytes) {
        ASSERT_TRUE(eventually([&] { return recording_status(recorder).bytes > 0; }));
      } else if (c.end == End::AfterHalfASecond) {
        ASSERT_TRUE(eventually([&] { return recording_status(recorder).bytes >= shortest; }));
      } else if (c.end == End::Dies) {
        // Waiting here lets the recording be seen as ended first. The stop below then finds
        // nothing to end and fails, which is why its result is dropped.
        ASSERT_TRUE(eventually([&] { return !recording_status(recorder).recording; }));
      }
      (void)stop_sermon_recording(recorder, std::nullopt);
    }
    const RecordingStatus status = recording_status(recorder);
    EXPECT_FALSE(status.recording);
    std::error_code error;
    // The error_code forms do not throw: where the folder could never be made, `error` is set at
    // once and the loop runs zero times.
    for (fs::directory_iterator it(data / "predikan", error), end; !error && it != end; it.increment(error)) {
      if (it->path().extension() != ".mp3") continue;
      EXPECT_GE(fs::file_size(it->path()), shortest) << it->path();
    }
    for (const auto& file : status.files) EXPECT_GE(file.bytes, shortest) << file.name;
    if (status.file) {
      // Size alone does not prove that a file plays, so the one the status names is decoded as
      // well.
      EXPECT_GT(testing::decodable_seconds(data / "predikan" / *status.file), 0.0) << *status.file;
    }
    if (c.kept) {
      EXPECT_TRUE(status.file);
    } else if (!started || c.end == End::Dies) {
      // The two rows stopped early are left out of this check: how much sound is on disk when the
      // stop arrives depends on timing, so their file may or may not be named. The size checks
      // above still hold for them.
      EXPECT_FALSE(status.file);
    }
  }
}

TEST_F(SermonRecorderTest, NeverReplacesARecording) {
  fs::create_directories(folder());
  std::ofstream(folder() / "predikan-2024-05-05.mp3");
  // With the plain name and "-x", this fills all 1000 names a day has: the plain one, "-2" to
  // "-999", and "-x" as the last resort.
  for (int n = 2; n <= 999; ++n) std::ofstream(folder() / ("predikan-2024-05-05-" + std::to_string(n) + ".mp3"));
  std::ofstream(folder() / "predikan-2024-05-05-x.mp3") << "keep";
  const auto recorder = create_sermon_recorder(data(), std::nullopt, std::nullopt, options(fake("exit 0")));
  EXPECT_EQ(start_sermon_recording(recorder).error(), "alla filnamn för predikan i dag är tagna");
  // The status and the start agree: no name is offered when a start would be refused.
  EXPECT_FALSE(recording_status(recorder).next_file);
  std::ifstream kept(folder() / "predikan-2024-05-05-x.mp3");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

TEST_F(SermonRecorderTest, BadDeviceAndMissingFfmpeg) {
  // ffmpeg's command line would take a device like this for options, so the start refuses it
  // before anything runs.
  EXPECT_EQ(start_sermon_recording(create_sermon_recorder(data(), "-i /etc/passwd", {}, options())).error(),
            "ogiltig ljudkälla");
  EXPECT_EQ(start_sermon_recording(create_sermon_recorder(data(), {}, {}, options("zx-no-such-ffmpeg"))).error(),
            "ffmpeg saknas (behövs för MP3)");
}

TEST_F(SermonRecorderTest, ARecordingThatIgnoresQIsKilled) {
  // An ignored signal stays ignored across exec, and sleep never reads its input, so neither "q"
  // nor an interrupt ends it. Only the kill after `stop_wait` does, long before the 60 s are over.
  const auto recorder = create_sermon_recorder(data(), {}, {}, options(fake("trap '' INT\nexec sleep 60")));
  ASSERT_TRUE(start_sermon_recording(recorder));
  auto stopped = stop_sermon_recording(recorder, std::nullopt);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->recording);
}

TEST_F(SermonRecorderTest, ADeadRecordingShowsStoppedWithItsError) {
  // The start succeeds because the program could be run; that the device is missing comes out only
  // later, through the status. As no MP3 was written, the message says that nothing was recorded
  // instead of naming a file.
  const auto recorder =
      create_sermon_recorder(data(), "hw:9", {}, options(fake("echo 'hw:9: No such device' >&2\nexit 1")));
  ASSERT_TRUE(start_sermon_recording(recorder));
  ASSERT_TRUE(eventually([&] { return !recording_status(recorder).recording; }));
  const RecordingStatus status = recording_status(recorder);
  EXPECT_EQ(status.error,
            "inspelningen stoppades: ffmpeg avslutades (kod 1); inget spelades in — starta en ny inspelning");
  EXPECT_EQ(status.log, "hw:9: No such device");
  // The source is a label for the kind of input, not the device: "x32-usb" whenever a device is
  // set, as with "hw:9" here, and "demo" without one.
  EXPECT_EQ(status.source, "x32-usb");
  // The death has already ended the recording, so a late stop is refused and its captions are not
  // used.
  EXPECT_EQ(stop_sermon_recording(recorder, "x").error(), "ingen inspelning pågår");
}

TEST_F(SermonRecorderTest, ACaptionFileThatCannotBeWrittenShows) {
  // After its 9000 bytes the script turns into cat, which stays alive while its input is open, so
  // the recording is still running when the test stops it.
  const auto recorder = create_sermon_recorder(
      data(), {}, {}, options(fake("for a; do out=$a; done\nhead -c 9000 /dev/zero > \"$out\"\nexec cat > /dev/null")));
  ASSERT_TRUE(start_sermon_recording(recorder));
  ASSERT_TRUE(eventually([&] { return recording_status(recorder).bytes >= 9000; }));
  fs::create_directories(folder() / "predikan-2024-05-05.srt");  // a folder in the captions' place
  auto stopped = stop_sermon_recording(recorder, "text");
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(stopped->error);
  // rfind from position 0 tests for a prefix; the rest is the system's own reason and is left
  // open. The stop still succeeds, because the MP3 is saved even though its captions are not.
  EXPECT_EQ(stopped->error->rfind("kunde inte spara undertexten: ", 0), 0u);
  // Blank captions write nothing.
  ASSERT_TRUE(start_sermon_recording(recorder));
  // The first MP3 was kept and holds the plain stem, so this recording is "-2", the name checked
  // below.
  ASSERT_TRUE(eventually([&] { return recording_status(recorder).bytes >= 9000; }));
  ASSERT_TRUE(stop_sermon_recording(recorder, " \n "));
  EXPECT_FALSE(fs::exists(folder() / "predikan-2024-05-05-2.srt"));
}

TEST_F(SermonRecorderTest, TheVersionVerdictIsKeptForAWhile) {
  RecorderOptions o = options(fake("exit 0"));
  // Long enough that no renewal falls within the test, so a second line in "versions" can only
  // mean that a kept verdict was not used.
  o.probe_keep = std::chrono::hours(1);
  const auto recorder = create_sermon_recorder(std::nullopt, {}, {}, o);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(recording_status(recorder).ffmpeg);
  auto version_runs = [&] {
    std::ifstream versions(dir_path() / "versions");
    int lines = 0;
    for (std::string line; std::getline(versions, line);) ++lines;
    return lines;
  };
  EXPECT_EQ(version_runs(), 1);
  // A start takes the kept verdict too: it runs nothing but the recording.
  RecorderOptions recording = options(fake("exec cat > /dev/null"));
  recording.probe_keep = std::chrono::hours(1);
  const auto recorder_with_data = create_sermon_recorder(data(), {}, {}, recording);
  EXPECT_TRUE(recording_status(recorder_with_data).ffmpeg);
  // One more run and not zero: each recorder made by create_sermon_recorder has its own probe, and
  // only copies of a recorder share one.
  EXPECT_EQ(version_runs(), 2);
  ASSERT_TRUE(start_sermon_recording(recorder_with_data));
  EXPECT_EQ(version_runs(), 2);
  (void)stop_sermon_recording(recorder_with_data, std::nullopt);
}

// A status asks "ffmpeg -version" with the recorder free: while that run hangs, a stop and the
// recording's seconds still answer.
TEST_F(SermonRecorderTest, AVersionRunHoldsNothingUp) {
  const fs::path asked = dir_path() / "asked";
  const fs::path release = dir_path() / "release";
  // "asked" tells the test that the version run has begun, and the loop holds it there until
  // "release" exists. A recording would skip all this and just read its input.
  const std::string program = write_script(
      dir_path() / "ffmpeg", "if [ \"$1\" = -version ]; then touch '" + asked.string() + "'; while [ ! -e '" +
                                 release.string() + "' ]; do sleep 0.05; done; exit 0; fi\nexec cat > /dev/null");
  RecorderOptions o = options(program);
  // A verdict is out of date as soon as it is made, so no status can rely on a kept one.
  o.probe_keep = std::chrono::milliseconds(0);
  const auto recorder = create_sermon_recorder(std::nullopt, {}, {}, o);
  std::thread status([&] { (void)recording_status(recorder); });
  ASSERT_TRUE(eventually([&] { return fs::exists(asked); }));
  std::atomic<bool> answered{false};
  // These calls run on a thread of their own so that, if they block, the test can still time out
  // and release the script.
  std::thread other([&] {
    EXPECT_FALSE(recording_seconds(recorder));
    EXPECT_EQ(stop_sermon_recording(recorder, std::nullopt).error(), "ingen inspelning pågår");
    answered = true;
  });
  // The result is kept and checked only at the end. A fatal assertion here would return with both
  // threads unjoined, and destroying a joinable std::thread ends the whole program.
  const bool in_time = eventually([&] { return answered.load(); }, std::chrono::seconds(10));
  std::ofstream(release).put('x');
  other.join();
  status.join();
  EXPECT_TRUE(in_time) << "the stop waited for the version run";
}

// The written status over every member: each optional one absent and present (empty too), no
// files and several, Swedish texts and characters that need escapes.
TEST(RecordingStatusJson, WrittenBytes) {
  // Only what differs from the defaults is set, so obs_scene still shows its default "Predikan" in
  // the expected text.
  RecordingStatus bare;
  bare.demo = false;
  bare.bitrate_kbps = 0;
  RecordingStatus full;
  full.recording = true;
  full.can_record = true;
  full.ffmpeg = true;
  full.source = "hw:X32";
  full.device = "hw:X32 \"USB\"";
  full.file = "predikan-2024-05-05.mp3";
  // Empty but present: it must be written as "" and not left out, which is how a missing value is
  // shown.
  full.next_file = "";
  full.started_unix = 1714896000;
  // 2^32, one more than 32 bits hold; the next two are the largest 64-bit and 32-bit values. A
  // writer that narrowed them or went through a double would change the digits.
  full.elapsed_secs = 4294967296;
  full.bytes = 18446744073709551615u;
  full.bitrate_kbps = 4294967295u;
  // The backslash and the quotes must be escaped, while å, ä and ö pass through as plain UTF-8.
  full.command = "ffmpeg -f alsa -i hw:X32 \\ \"predikan/å ä ö.mp3\"";
  full.error = "inspelningen avbröts:\nffmpeg avslutades (kod 1)";
  full.hint = "";
  full.files = {{"predikan-2024-05-05.mp3", 1234, true}, {"Predikan – äldre.mp3", 0, false}};
  const struct {
    const char* name;
    const RecordingStatus* status;
    std::string expected;
  } cases[] = {
      {"bare", &bare,
       "{\"recording\":false,\"can_record\":false,\"demo\":false,\"ffmpeg\":false,\"source\":\"\",\"device\":\"\","
       "\"obs_scene\":\"Predikan\",\"elapsed_secs\":0,\"bytes\":0,\"bitrate_kbps\":0,\"command\":\"\",\"files\":[]}"},
      {"full", &full,
       "{\"recording\":true,\"can_record\":true,\"demo\":true,\"ffmpeg\":true,\"source\":\"hw:X32\","
       "\"device\":\"hw:X32 \\\"USB\\\"\",\"obs_scene\":\"Predikan\",\"file\":\"predikan-2024-05-05.mp3\","
       "\"next_file\":\"\",\"started_unix\":1714896000,\"elapsed_secs\":4294967296,"
       "\"bytes\":18446744073709551615,\"bitrate_kbps\":4294967295,"
       "\"command\":\"ffmpeg -f alsa -i hw:X32 \\\\ \\\"predikan/å ä ö.mp3\\\"\","
       "\"error\":\"inspelningen avbröts:\\nffmpeg avslutades (kod 1)\",\"hint\":\"\","
       "\"files\":[{\"name\":\"predikan-2024-05-05.mp3\",\"bytes\":1234,\"srt\":true},"
       "{\"name\":\"Predikan – äldre.mp3\",\"bytes\":0,\"srt\":false}]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing whole strings also fixes the order of the members and the absence of spaces, not
    // just the values.
    EXPECT_EQ(serialize_recording_status(*c.status), c.expected);
  }
}

}  // namespace
}  // namespace zx::video
