#include "video/program_encoder.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "core/temp_dir.h"
#include "core/testing/rtmp_server.h"
#include "video/test_support.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;

using testing::eventually;
using testing::write_script;

Shared<presenter::Presenter> presenter_with(model::ServiceItemKind kind, std::vector<std::string> lines) {
  Shared<presenter::Presenter> shared;
  auto p = shared.lock();
  model::Slide slide;
  slide.kind = kind;
  slide.title = "Psalm 1";
  slide.body = std::move(lines);
  p->slides = {slide};
  p->slide_items = {"1"};
  return shared;
}

class ProgramEncoderTest : public ::testing::Test {
 protected:
  ProgramEncoderTest() : dir_(*make_temp_dir("zx-program-")) {}
  fs::path data() const { return dir_.path() / "data"; }
  const fs::path& dir_path() const { return dir_.path(); }

  std::string fake(const std::string& body) const {
    return write_script(dir_.path() / "ffmpeg", body);
  }

  // Stand-in encoders are killed 300 ms after their input ends; a real one gets the time it needs
  // to write out what it holds, which a busy machine stretches well past the program's 3 s.
  ProgramEncoder encoder(std::string program = "ffmpeg", std::string codec = "libx264",
                         std::chrono::milliseconds kill_after = std::chrono::milliseconds(300)) const {
    ProgramEncoderOptions options;
    options.program = std::move(program);
    options.kill_after = kill_after;
    options.follow_interval = std::chrono::milliseconds(20);
    return ProgramEncoder(data(), VideoEncoderProbe{true, std::move(codec)}, options);
  }

 private:
  TempDir dir_;
};

TEST(ProgramEncoderNames, RtmpAddressesAndFileNames) {
  EXPECT_EQ(check_rtmp_url("  rtmp://a.example/live/k  ").value(), "rtmp://a.example/live/k");
  EXPECT_EQ(check_rtmp_url("rtmps://a.example/x").value(), "rtmps://a.example/x");
  for (const char* bad : {"http://a.example/x", "RTMP://a.example", ""}) {
    EXPECT_EQ(check_rtmp_url(bad).error(), "RTMP-adressen ska börja med rtmp:// eller rtmps://") << bad;
  }
  for (const std::string& bad : {std::string("rtmp://a b"), std::string("rtmp://a\tb"), std::string("rtmp://a\x7f"),
                                "rtmp://" + std::string(394, 'a')}) {
    EXPECT_EQ(check_rtmp_url(bad).error(), "ogiltig RTMP-adress") << bad;
  }
  EXPECT_TRUE(is_encoder_file_name("gudstjanst-2024-05-05-1714900000.mp4"));
  EXPECT_TRUE(is_encoder_file_name("gudstjanst--.mp4"));
  for (const char* bad : {"gudstjanst-.mp4", "gudstjanst-2024a.mp4", "live-2024-05-05-1.mp4",
                          "gudstjanst-1/2.mp4", "gudstjanst-1.MP4", "../gudstjanst-1.mp4"}) {
    EXPECT_FALSE(is_encoder_file_name(bad)) << bad;
  }
}

TEST(ProgramEncoderNames, Arguments) {
  const auto args = build_program_encoder_args("/d/sandning/g.mp4", "rtmp://a/k", "libx264");
  const std::vector<std::string> codec{"-an", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "16",
                                       "-preset", "veryfast", "-tune", "zerolatency"};
  std::vector<std::string> expected{"-hide_banner", "-nostats", "-loglevel", "level+info", "-y", "-f", "rawvideo",
                                    "-pix_fmt", "bgra", "-video_size", "1280x720", "-framerate", "8", "-i", "pipe:0",
                                    "-map", "0:v"};
  expected.insert(expected.end(), codec.begin(), codec.end());
  // One encode, two outputs that each fail alone: the stream behind its own queue, then the file.
  expected.insert(expected.end(),
                  {"-flags", "+global_header", "-f", "tee",
                   "[f=flv:onfail=ignore:use_fifo=1:fifo_options=drop_pkts_on_overflow=1]rtmp://a/k|"
                   "[f=mp4:onfail=ignore:flush_packets=1:movflags=+frag_keyframe+empty_moov+default_base_moof]"
                   "/d/sandning/g.mp4"});
  EXPECT_EQ(args, expected);
  const auto mpeg4 = build_program_encoder_args("/g.mp4", std::nullopt, "mpeg4");
  EXPECT_EQ(std::vector<std::string>(mpeg4.begin() + 17, mpeg4.end()),
            (std::vector<std::string>{"-an", "-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-g", "16", "-flags",
                                      "+global_header", "-f", "tee",
                                      "[f=mp4:onfail=ignore:flush_packets=1:movflags=+frag_keyframe+empty_moov+"
                                      "default_base_moof]/g.mp4"}));
  // Through the relay the server is still told the address it was given (its tcUrl), the value
  // escaped once for the tee's options and once more for its list.
  const auto relayed =
      build_program_encoder_args("/g.mp4", "rtmp://127.0.0.1:5000/live/k", "libx264", "rtmp://a.example:1935/live");
  EXPECT_EQ(relayed.back().substr(0, relayed.back().find('|')),
            "[f=flv:onfail=ignore:use_fifo=1:fifo_options=drop_pkts_on_overflow=1:rtmp_tcurl=rtmp\\\\://"
            "a.example\\\\:1935/live]rtmp://127.0.0.1:5000/live/k");
  EXPECT_EQ(program_encoder_outputs(true).names, (std::vector<std::string>{"RTMP", "MP4"}));
  EXPECT_EQ(program_encoder_outputs(false).names, (std::vector<std::string>{"MP4"}));
}

TEST(ProgramEncoderFrames, ScenesAndChords) {
  presenter::PresenterSnapshot snapshot;
  snapshot.title = "Psalm";
  snapshot.label = "V1";
  snapshot.lines = {"[G]Herre [mitt] [D]ljus"};
  snapshot.blank = true;
  presenter::PresenterSnapshot logo;
  logo.title = "Logo";
  EXPECT_EQ(render_program_frame(snapshot, "Logo", false).pixels, compose_frame(logo, false).pixels);
  snapshot.service_title = "Högmässa";
  logo.title = "Högmässa";
  EXPECT_EQ(render_program_frame(snapshot, "Logo", true).pixels, compose_frame(logo, true).pixels);
  snapshot.blank = false;
  presenter::PresenterSnapshot plain = snapshot;
  plain.lines = {"Herre [mitt] ljus"};  // a bracket that is no chord stays
  EXPECT_EQ(render_program_frame(snapshot, "Sång", false).pixels, compose_frame(plain, false).pixels);
  EXPECT_EQ(render_program_frame(snapshot, "Predikan", false).pixels, compose_frame(plain, true).pixels);
  EXPECT_EQ(render_program_frame(snapshot, "Lower Thirds", false).pixels, compose_frame(plain, true).pixels);
  EXPECT_EQ(render_program_frame(snapshot, "Bibel", true).pixels, compose_frame(plain, true).pixels);
}

TEST_F(ProgramEncoderTest, ScenesAreSetExactlyAndFollowTheSlide) {
  const ProgramEncoder e = encoder();
  EXPECT_EQ(program_encoder_status(e).scene, "Logo");
  auto presenter = presenter_with(model::ServiceItemKind::Songs, {"a"});
  attach_encoder_presenter(e, presenter);
  ASSERT_TRUE(eventually([&] { return program_encoder_status(e).scene == "Sång"; }));
  for (const char* ignored : {"bibel", "", "Okänd"}) {
    const auto status = set_program_scene(e, ignored);
    EXPECT_EQ(status.scene, "Sång");
    EXPECT_TRUE(status.follow_scenes);
  }
  const auto set = set_program_scene(e, " Bibel ");
  EXPECT_EQ(set.scene, "Bibel");
  EXPECT_FALSE(set.follow_scenes);
  presenter.lock()->blank = true;  // "Logo" now, but following is off
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(program_encoder_status(e).scene, "Bibel");
  EXPECT_EQ(write_program_encoder_status(program_encoder_status(e)),
            "{\"ffmpeg\":true,\"encoder\":\"libx264\",\"recording\":false,\"streaming\":false,\"scene\":\"Bibel\","
            "\"scenes\":[\"Logo\",\"Sång\",\"Bibel\",\"Media\",\"Custom\",\"Predikan\",\"Lower Thirds\"],"
            "\"follow_scenes\":false,\"lower_third\":false,\"frames\":0,\"hint\":\"zintrax ritar sliden och libx264 "
            "kodar den. MP4 i sandning/. RTMP är valfritt och ersätter OBS-stream. Lower Thirds är en layout i samma "
            "motor.\"}");
}

TEST_F(ProgramEncoderTest, Refusals) {
  const ProgramEncoder no_ffmpeg(data(), VideoEncoderProbe{}, {});
  attach_encoder_presenter(no_ffmpeg, presenter_with(model::ServiceItemKind::Custom, {}));
  EXPECT_EQ(start_encoder(no_ffmpeg, std::nullopt).error(), "ffmpeg saknas (behövs för MP4 och RTMP)");
  EXPECT_EQ(program_encoder_status(no_ffmpeg).hint,
            "ffmpeg saknas. Installera ffmpeg så kan programmet spela in MP4 och sända RTMP utan OBS.");
  const ProgramEncoder mpeg4 = encoder(fake("exit 0"), "mpeg4");
  attach_encoder_presenter(mpeg4, presenter_with(model::ServiceItemKind::Custom, {}));
  EXPECT_EQ(start_encoder(mpeg4, "rtmp://a/k").error(), "RTMP behöver libx264 i ffmpeg");
  EXPECT_EQ(start_encoder(mpeg4, "ftp://a/k").error(), "RTMP-adressen ska börja med rtmp:// eller rtmps://");
  const ProgramEncoder no_presenter = encoder();
  EXPECT_EQ(start_encoder(no_presenter, "  ").error(), "ingen presentation att koda");
  const ProgramEncoder no_data(std::nullopt, VideoEncoderProbe{true, "libx264"}, {});
  EXPECT_EQ(start_encoder(no_data, std::nullopt).error(), "starta med --data så sändningen får en mapp");
  EXPECT_EQ(read_encoder_file(no_data, "gudstjanst-1.mp4").error(), "ingen datamapp");
  EXPECT_EQ(read_encoder_file(no_presenter, "x.mp4").error(), "ogiltigt filnamn");
  EXPECT_EQ(read_encoder_file(no_presenter, "gudstjanst-1.mp4").error(), "filen finns inte");
  // A file with its header only (left by a run that got no picture out before a crash) is no
  // recording to download.
  fs::create_directories(data() / "sandning");
  std::ofstream(data() / "sandning/gudstjanst-2.mp4", std::ios::binary) << std::string(783, '\0');
  EXPECT_EQ(read_encoder_file(no_presenter, "gudstjanst-2.mp4").error(), "filen har ingen bild som kan spelas");
  const ProgramEncoder missing = encoder((data() / "no-such-ffmpeg").string());
  attach_encoder_presenter(missing, presenter_with(model::ServiceItemKind::Custom, {}));
  EXPECT_EQ(start_encoder(missing, std::nullopt).error().rfind("kunde inte starta ffmpeg: ", 0), 0u);
  EXPECT_FALSE(program_encoder_status(missing).recording);
}

// Debian's ffmpeg records the drawn slides into a fragmented MP4.
TEST_F(ProgramEncoderTest, RecordsWithDebiansFfmpeg) {
  const ProgramEncoder e = encoder("ffmpeg", "libx264", std::chrono::seconds(60));
  attach_encoder_presenter(e, presenter_with(model::ServiceItemKind::Songs, {"[G]Herre"}));
  auto started = start_encoder(e, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->recording);
  EXPECT_FALSE(started->streaming);
  ASSERT_TRUE(started->file);
  auto again = start_encoder(e, std::nullopt);  // a second start changes nothing
  ASSERT_TRUE(again);
  EXPECT_EQ(again->file, started->file);
  ASSERT_TRUE(eventually([&] { return program_encoder_status(e).frames >= 8; }));
  EXPECT_EQ(program_encoder_status(e).hint.rfind("Spelar in med libx264 · ", 0), 0u);
  const auto stopped = stop_encoder(e);
  EXPECT_FALSE(stopped.recording);
  EXPECT_FALSE(stopped.error) << *stopped.error;
  EXPECT_GE(stopped.frames, 8u);
  EXPECT_EQ(stopped.file, started->file);
  auto path = read_encoder_file(e, *started->file);
  ASSERT_TRUE(path) << path.error();
  EXPECT_GT(fs::file_size(*path), 0u);
  EXPECT_EQ(stop_encoder(e).file, started->file);  // a stop with nothing running
}

// An rtmps:// server (nginx-rtmp behind a TLS front end, behind a link passing 1,000 bytes a
// second for the slide picture's stream of about 1.6 kB/s) is judged by its own answers, as a
// plain one is: the relay speaks TLS to it. The hint tells its lag with its size; paused, the
// status tells it stands still; resumed, that leaves.
TEST_F(ProgramEncoderTest, AnRtmpsServerThatLagsOrPausesIsTold) {
  zx::testing::RtmpServer nginx(dir_path());
  ASSERT_TRUE(nginx.ready());
  testing::SlowLink link(nginx.port(), 1000);
  std::uint16_t link_port = 0;
  ASSERT_TRUE(std::sscanf(link.address().c_str(), "rtmp://127.0.0.1:%hu", &link_port) == 1);
  testing::TlsFront front(link_port, dir_path());
  // The front's certificate is made by an authority only this test trusts.
  ::setenv("SSL_CERT_FILE", front.authorities().c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("SSL_CERT_FILE"); }
  } unset;
  const ProgramEncoder e = encoder("ffmpeg", "libx264", std::chrono::seconds(60));
  attach_encoder_presenter(e, presenter_with(model::ServiceItemKind::Songs, {"[G]Herre"}));
  auto started = start_encoder(e, "rtmps://127.0.0.1:" + std::to_string(front.port()) + "/live/nyckel");
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->streaming);
  const auto start = std::chrono::steady_clock::now();
  const std::string lag = "RTMP-strömmen släpar: servern ligger ";
  ASSERT_TRUE(eventually([&] { return program_encoder_status(e).hint.starts_with(lag); }, std::chrono::seconds(180)))
      << program_encoder_status(e).hint;
  const double lag_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("lag_shown_after_ms", static_cast<int>(lag_seconds * 1000));
  std::cout << "lag shown " << lag_seconds << " s after the start: " << program_encoder_status(e).hint << "\n";
  EXPECT_FALSE(program_encoder_status(e).error) << *program_encoder_status(e).error;
  nginx.pause();
  const auto paused = std::chrono::steady_clock::now();
  const std::string stall = "RTMP-strömmen står still: servern tar inte emot något; MP4 spelas in vidare";
  ASSERT_TRUE(eventually([&] { return program_encoder_status(e).error == stall; }, std::chrono::seconds(120)))
      << program_encoder_status(e).hint;
  const double stall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - paused).count();
  RecordProperty("stall_shown_after_ms", static_cast<int>(stall_seconds * 1000));
  std::cout << "stall shown " << stall_seconds << " s after the pause\n";
  nginx.resume();
  EXPECT_TRUE(eventually([&] { return !program_encoder_status(e).error; }, std::chrono::seconds(120)))
      << *program_encoder_status(e).error;
  const auto stopped = stop_encoder(e);
  EXPECT_FALSE(stopped.recording);
}

// A certificate the relay rejects is named, not told as a dropped stream: rtmps:// to nginx-rtmp
// behind a TLS front whose certificate is self-signed (not trusted here) or made for another name
// (trusted). The status says what is wrong with it and what to do; the MP4 goes on; the log keeps
// ffmpeg's words and the relay's.
TEST_F(ProgramEncoderTest, ARejectedCertificateIsNamedWithWhatToDo) {
  zx::testing::RtmpServer nginx(dir_path());
  ASSERT_TRUE(nginx.ready());
  const struct {
    const char* name;
    std::string certificate_name;
    bool trusted;  // SSL_CERT_FILE names the certificate
    std::string cause;
    std::string detail;
  } rows[] = {
      {"self-signed", "IP:127.0.0.1", false,
       " visar ett certifikat som datorn inte litar på (självsignerat eller från en egen CA) — lita på det genom "
       "att starta programmet med SSL_CERT_FILE satt till en PEM-fil med certifikatet eller CA:ns certifikat",
       "self-signed certificate"},
      {"made for another name", "DNS:example.org", true,
       " visar ett certifikat som inte gäller för «127.0.0.1» — adressens värdnamn måste stå i certifikatet (ange "
       "servern med det namn certifikatet är utfärdat för)",
       "IP address mismatch"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto folder = dir_path() / row.name;
    fs::create_directories(folder);
    testing::TlsFront front(nginx.port(), folder, row.certificate_name);
    if (row.trusted) ::setenv("SSL_CERT_FILE", front.authorities().c_str(), 1);
    struct Unset {
      ~Unset() { ::unsetenv("SSL_CERT_FILE"); }
    } unset;
    const ProgramEncoder e = encoder("ffmpeg", "libx264", std::chrono::seconds(60));
    attach_encoder_presenter(e, presenter_with(model::ServiceItemKind::Songs, {"Herre"}));
    const std::string server = "servern 127.0.0.1:" + std::to_string(front.port());
    auto started = start_encoder(e, "rtmps://127.0.0.1:" + std::to_string(front.port()) + "/live/nyckel");
    ASSERT_TRUE(started) << started.error();
    const std::string expected = "RTMP-strömmen avbröts: " + server + row.cause + "; MP4 spelas in vidare";
    EXPECT_TRUE(eventually([&] { return program_encoder_status(e).error == expected; }, std::chrono::seconds(120)))
        << program_encoder_status(e).error.value_or("(inget fel)");
    EXPECT_TRUE(program_encoder_status(e).recording);
    const auto stopped = stop_encoder(e);
    EXPECT_NE(stopped.log.value_or("").find("(reläet: " + row.detail), std::string::npos) << stopped.log.value_or("");
  }
}

// The MP4 is written fragment by fragment as it records, so a recording cut short by a kill, a
// crash or the power still plays up to its last seconds.
TEST_F(ProgramEncoderTest, TheMp4IsWrittenAsItRecordsAndSurvivesAKill) {
  const ProgramEncoder e = encoder("ffmpeg", "libx264", std::chrono::seconds(60));
  attach_encoder_presenter(e, presenter_with(model::ServiceItemKind::Songs, {"Herre"}));
  auto started = start_encoder(e, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  const fs::path mp4 = data() / "sandning" / *started->file;
  // A whole fragment on disk far sooner than an encoder's default keyframe distance (250
  // pictures, half a minute at 8 a second) would give one.
  EXPECT_TRUE(eventually([&] { return mp4_holds_pictures(mp4); }, std::chrono::seconds(20)));
  ASSERT_TRUE(eventually([&] { return program_encoder_status(e).frames >= 24; }));
  int pid = 0;
  {
    auto state = e.state.lock();
    ASSERT_TRUE(state->run && state->run->child);
    pid = state->run->child->pid();
  }
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !program_encoder_status(e).recording; }));
  EXPECT_GE(testing::decodable_seconds(mp4), 1.0);
  // Told as it is: what stopped and the file that is kept.
  const std::string told = "programinspelningen stoppades: ffmpeg avslutades (signal 9, SIGKILL); «" + *started->file +
                           "» är sparad — starta en ny inspelning";
  ASSERT_TRUE(eventually([&] { return program_encoder_status(e).error == told; })) << *program_encoder_status(e).error;
  EXPECT_EQ(stop_encoder(e).error, told);  // the stop of the held run keeps what its end told
}

// A file that cannot play is never left as a recording: however short the run, or however its
// start fails, the recordings folder is left with MP4s that play only, and the status and the
// download name no other.
TEST_F(ProgramEncoderTest, NoFileThatCannotPlayIsLeft) {
  using End = testing::Mp4RunEnd;
  // A stand-in that creates its MP4 empty and fails as ffmpeg does on a full disk.
  const std::string full_disk = fake(
      "for a; do last=$a; done\n: > \"${last##*]}\"\n"
      "echo '[mp4 @ 0x1] Error writing trailer: No space left on device' >&2\nexit 1");
  testing::SmallDisks disks;
  int row = 0;
  for (const auto& c : testing::mp4_short_runs(disks, full_disk)) {
    SCOPED_TRACE(c.name);
    const fs::path data = dir_path() / ("rad-" + std::to_string(++row)) / "data";
    if (!c.prepare(data)) {
      std::cout << "not tried here: " << c.name << "\n";
      continue;
    }
    ProgramEncoderOptions options;
    options.program = c.program.empty() ? "ffmpeg" : c.program;
    options.kill_after = std::chrono::seconds(60);  // a busy machine's ffmpeg finishes its file
    const ProgramEncoder e(data, VideoEncoderProbe{true, "libx264"}, options);
    attach_encoder_presenter(e, presenter_with(model::ServiceItemKind::Songs, {"Herre"}));
    auto started = start_encoder(e, std::nullopt);
    if (c.end == End::Refused) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().rfind("kunde inte skapa sandning: ", 0), 0u) << started.error();
    } else {
      ASSERT_TRUE(started) << started.error();
      ASSERT_TRUE(started->file);
      const fs::path mp4 = data / "sandning" / *started->file;
      if (c.end == End::AfterTheFirstPicture) {
        ASSERT_TRUE(eventually([&] { return program_encoder_status(e).frames >= 1; }));
      } else if (c.end == End::AfterWholePictures) {
        ASSERT_TRUE(eventually([&] { return mp4_holds_pictures(mp4); }));
      } else if (c.end == End::Dies) {
        // The render thread's first word comes before the log's end tells how ffmpeg ended.
        ASSERT_TRUE(eventually([&] { return program_encoder_status(e).log.has_value(); }));
        EXPECT_EQ(program_encoder_status(e).error,
                  "programinspelningen stoppades: disken är full; ffmpeg avslutades (kod 1); MP4-filen fick ingen "
                  "bild — starta en ny inspelning");
        EXPECT_EQ(program_encoder_status(e).log, "[mp4 @ 0x1] Error writing trailer: No space left on device");
      }
      (void)stop_encoder(e);
    }
    const ProgramEncoderStatus status = program_encoder_status(e);
    EXPECT_FALSE(status.recording);
    EXPECT_EQ(testing::unplayable_mp4s(data / "sandning"), std::vector<std::string>{});
    if (status.file) {
      const auto path = read_encoder_file(e, *status.file);
      ASSERT_TRUE(path) << path.error();
      EXPECT_GT(testing::decodable_seconds(*path), 0.0);
    }
    // What was left and named is whole; a short run may have got its first picture out or not.
    if (c.kept) {
      EXPECT_TRUE(status.file);
    } else if (!started || c.end == End::Dies) {
      EXPECT_FALSE(status.file);
    }
  }
}

TEST_F(ProgramEncoderTest, AnEncoderThatDiesIsReported) {
  const ProgramEncoder e = encoder(fake("printf '%0500d' 7 >&2\nexit 3"));
  attach_encoder_presenter(e, presenter_with(model::ServiceItemKind::Custom, {}));
  ASSERT_TRUE(start_encoder(e, std::nullopt));
  // What stopped, in Swedish (no MP4 is kept: the stand-in wrote none); ffmpeg's last line only in
  // the log.
  const std::string dead =
      "programinspelningen stoppades: ffmpeg avslutades (kod 3); MP4-filen fick ingen bild — starta en ny inspelning";
  ASSERT_TRUE(eventually([&] { return program_encoder_status(e).error == dead; })) << *program_encoder_status(e).error;
  // The log's last 400 characters, its line end included.
  EXPECT_EQ(program_encoder_status(e).log, std::string(398, '0') + "7");
  EXPECT_FALSE(program_encoder_status(e).recording);
  EXPECT_EQ(program_encoder_status(e).hint, dead);
  const auto stopped = stop_encoder(e);  // the held run is finished: its end is told already
  EXPECT_EQ(stopped.error, dead);
}

TEST_F(ProgramEncoderTest, AnEncoderThatWillNotEndIsKilled) {
  const fs::path pid_file = data() / "pid";
  fs::create_directories(data());
  const ProgramEncoder e = encoder(fake("echo $$ > '" + pid_file.string() + "'\ntrap '' INT\nexec sleep 60"));
  attach_encoder_presenter(e, presenter_with(model::ServiceItemKind::Custom, {}));
  ASSERT_TRUE(start_encoder(e, std::nullopt));
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  const auto stopped = stop_encoder(e);
  EXPECT_EQ(stopped.error, "programinspelningen stoppades: ffmpeg avslutades inte i tid och dödades; MP4-filen fick ingen bild");
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
}

// With no presentation left to draw the pictures end, and ffmpeg, seeing the end of its input,
// finishes its file.
TEST_F(ProgramEncoderTest, ThePicturesEndWithThePresenter) {
  const fs::path ended = data() / "slut";
  fs::create_directories(data());
  const ProgramEncoder e = encoder(fake("cat > /dev/null\necho slut > '" + ended.string() + "'"));
  attach_encoder_presenter(e, presenter_with(model::ServiceItemKind::Custom, {}));
  ASSERT_TRUE(start_encoder(e, std::nullopt));
  ASSERT_TRUE(eventually([&] { return program_encoder_status(e).frames >= 1; }));
  e.state.lock()->presenter.reset();
  EXPECT_TRUE(eventually([&] { return fs::exists(ended); }));
  stop_encoder(e);
}

TEST_F(ProgramEncoderTest, TheLastCopyStopsEverything) {
  std::optional<ProgramEncoder> e(encoder(fake("exec cat > /dev/null")));
  attach_encoder_presenter(*e, presenter_with(model::ServiceItemKind::Custom, {}));
  ASSERT_TRUE(start_encoder(*e, std::nullopt));
  auto state = e->state;
  {
    const ProgramEncoder copy = *e;  // a copy's release stops nothing
  }
  EXPECT_TRUE(state.lock()->recording);
  e.reset();
  EXPECT_FALSE(state.lock()->recording);
  EXPECT_FALSE(state.lock()->run);
  EXPECT_TRUE(state.lock()->follow_stop.stop_requested());
}

// The written status over every member: the file and the error absent and present (empty too),
// Swedish texts and characters that need escapes.
TEST(ProgramEncoderStatusJson, WrittenBytes) {
  const std::string scenes =
      "\"scenes\":[\"Logo\",\"Sång\",\"Bibel\",\"Media\",\"Custom\",\"Predikan\",\"Lower Thirds\"],";
  ProgramEncoderStatus bare;
  bare.follow_scenes = false;
  ProgramEncoderStatus full;
  full.ffmpeg = true;
  full.encoder = "h264_nvenc";
  full.recording = true;
  full.streaming = true;
  full.scene = "Sång";
  full.lower_third = true;
  full.file = "sändning/program-2026-12-14.mp4";
  full.frames = 18446744073709551615u;
  full.hint = "kodaren \"hinner\" inte\tmed";
  full.error = "ffmpeg avslutades (kod 1)";
  ProgramEncoderStatus empty = bare;
  empty.file = "";
  empty.error = "";
  const struct {
    const char* name;
    const ProgramEncoderStatus* status;
    std::string expected;
  } cases[] = {
      {"bare", &bare,
       "{\"ffmpeg\":false,\"encoder\":\"\",\"recording\":false,\"streaming\":false,\"scene\":\"\"," + scenes +
           "\"follow_scenes\":false,\"lower_third\":false,\"frames\":0,\"hint\":\"\"}"},
      {"empty", &empty,
       "{\"ffmpeg\":false,\"encoder\":\"\",\"recording\":false,\"streaming\":false,\"scene\":\"\"," + scenes +
           "\"follow_scenes\":false,\"lower_third\":false,\"file\":\"\",\"frames\":0,\"hint\":\"\",\"error\":\"\"}"},
      {"full", &full,
       "{\"ffmpeg\":true,\"encoder\":\"h264_nvenc\",\"recording\":true,\"streaming\":true,\"scene\":\"Sång\"," +
           scenes +
           "\"follow_scenes\":true,\"lower_third\":true,\"file\":\"sändning/program-2026-12-14.mp4\","
           "\"frames\":18446744073709551615,\"hint\":\"kodaren \\\"hinner\\\" inte\\tmed\","
           "\"error\":\"ffmpeg avslutades (kod 1)\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_program_encoder_status(*c.status), c.expected);
  }
}

}  // namespace
}  // namespace zx::video
