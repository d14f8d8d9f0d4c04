#include "video/stream_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "core/child_process.h"
#include "core/temp_dir.h"
#include "core/testing/rtmp_server.h"
#include "core/testing/temp_data_dir.h"
#include "core/utf8.h"
#include "video/compositor.h"
#include "video/stream_config.h"
#include "video/tcp_progress.h"
#include "video/test_support.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;

const Environment kKeyedEnvironment{{"ZINTRA_STREAM_KEY", "SECRETKEY"}, {"ZINTRA_STREAM_URL", "rtmp://x.example/live"}};

using testing::eventually;
using testing::free_port;
using zx::testing::RtmpServer;
using testing::write_script;


// Runs a program to its end and returns its standard output.
std::string output_of(const std::string& program, const std::vector<std::string>& args) {
  auto child = ChildProcess::spawn(program, args, {.pipe_stdout = true});
  if (!child) return "";
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(child->stdout_fd(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  child->close_stdout();
  child->wait();
  return out;
}

// One look of a viewer at the RTMP stream `url`: the "codec_type,width" lines of what it found.
// A look is bounded, so a viewer that came before the publisher or whose reading stalled cannot
// hold the test. The server passes picture to a new viewer from the next key frame on, and key
// frames come every 30 pictures: when the compositor is slow (a sanitizer on a busy machine makes
// about one picture in two seconds) that is a minute, so a look reads stream time for as long as
// it may take (it ends as soon as every stream's kind is known) instead of ffprobe's 5 seconds.
std::string look_at_stream(const std::string& url) {
  const auto look = zx::testing::scaled(std::chrono::seconds(30));
  const std::string analyze = std::to_string(std::chrono::microseconds(look).count());
  const std::string limit = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(look).count() + 10);
  return output_of("timeout", {limit, "ffprobe", "-v", "error", "-rw_timeout", "10000000", "-analyzeduration", analyze,
                               "-show_entries", "stream=codec_type,width", "-of", "csv=p=0", url});
}

// A phone's SRT stream of one colour, sent until the test ends (started again when it came before
// its listener and gave up).
class SrtSender {
 public:
  SrtSender(std::string colour, std::uint16_t port) : colour_(std::move(colour)), port_(port) {}
  void keep_running() {
    if (child_ && !child_->try_wait()) return;
    auto child = ChildProcess::spawn(
        "ffmpeg", {"-hide_banner", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
                   "color=c=" + colour_ + ":size=1280x720:rate=30", "-c:v", "libx264", "-preset", "ultrafast", "-g",
                   "30", "-f", "mpegts", "srt://127.0.0.1:" + std::to_string(port_) + "?mode=caller"});
    if (child) child_.emplace(std::move(*child));
  }
  // The sending killed, as a phone's that drops ends; keep_running starts it again.
  void kill() {
    if (!child_) return;
    child_->kill();
    child_->wait();
    child_.reset();
  }

 private:
  std::string colour_;
  std::uint16_t port_;
  std::optional<ChildProcess> child_;
};


class StreamRunTest : public ::testing::Test {
 protected:
  StreamRunTest() : dir_(*make_temp_dir("zx-stream-run-")) {}

  const fs::path& dir() const { return dir_.path(); }

  // A stand-in for ffmpeg: records its arguments, then runs `body` (sh).
  std::string fake(const std::string& name, const std::string& body) const {
    return write_script(dir() / name, "printf '%s\\n' \"$*\" >> '" + (dir() / "args").string() + "'\n" + body);
  }

  std::vector<std::string> recorded_args() const {
    std::ifstream in(dir() / "args");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // A hub whose cameras are all test pictures (no decoders), with a data folder.
  StreamHub hub(std::string encoders = "", bool with_data = true) const {
    StreamHub hub(with_data ? std::optional<fs::path>(dir() / "data") : std::nullopt, FfmpegProbe{true, encoders});
    auto s = hub.state.lock();
    for (auto& slot : s->cameras) slot.source = TestPattern{};
    return hub;
  }

 private:
  TempDir dir_;
};

TEST(StreamSecrets, MaskingAndTail) {
  const std::optional<std::string> key = "k3y";
  const std::optional<std::string> target = "rtmp://a.example/live/k3y";
  EXPECT_EQ(mask_stream_secrets("to rtmp://a.example/live/k3y and k3y", key, target), "to rtmp://***/*** and ***");
  EXPECT_EQ(mask_stream_secrets("k3yk3y", key, std::nullopt), "******");
  EXPECT_EQ(mask_stream_secrets("rtmp://a.example/live/k3y", std::nullopt, target), "rtmp://a.example/live/k3y");
  EXPECT_EQ(last_characters("åäö", 2), "äö");
  EXPECT_EQ(last_characters("ab", 500), "ab");
  EXPECT_EQ(last_characters(std::string(600, 'x') + "ö", 500), std::string(499, 'x') + "ö");
}

TEST(StreamSecrets, KeyRules) {
  EXPECT_TRUE(valid_stream_key("abcd-1234_x.y"));
  EXPECT_TRUE(valid_stream_key(std::string(128, 'a')));
  for (const std::string& bad : {std::string(129, 'a'), std::string("ab cd"), std::string("ab/cd"),
                                std::string("ab\tcd"), std::string("ab\x01"), std::string("ab\u00a0cd")}) {
    EXPECT_FALSE(valid_stream_key(bad)) << bad;
  }
}

TEST_F(StreamRunTest, Refusals) {
  const auto plain = hub();
  {
    auto s = plain.state.lock();
    s->backup = s->hls = false;
  }
  struct Case {
    const StreamHub& hub;
    Environment env;
    std::string text;
  } cases[] = {
      {plain, {{"ZINTRA_STREAM_KEY", "ab cd"}}, "ogiltig ZINTRA_STREAM_KEY"},
      {plain, {{"ZINTRA_STREAM_KEY", "ab/cd"}}, "ogiltig ZINTRA_STREAM_KEY"},
      {plain, {{"ZINTRA_STREAM_KEY", std::string(129, 'k')}}, "ogiltig ZINTRA_STREAM_KEY"},
      {plain, {}, "sätt ZINTRA_STREAM_KEY, slå på lokal MP4 eller HLS, eller ange SDI/multicast"},
  };
  for (const auto& c : cases) {
    auto started = start_stream(c.hub, c.env, {.program = fake("ffmpeg", "exit 0")});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.text);
  }
  const StreamHub no_ffmpeg(dir(), FfmpegProbe{});
  EXPECT_EQ(start_stream(no_ffmpeg, kKeyedEnvironment).error(), "ffmpeg saknas");
  // A data folder is needed even when only the stream goes out.
  const auto no_data = hub("", false);
  no_data.state.lock()->backup = false;
  EXPECT_EQ(start_stream(no_data, kKeyedEnvironment).error(), "starta med --data så MP4-kopian får en mapp");
  // A file where the folder should be.
  std::ofstream(dir() / "data");
  EXPECT_EQ(start_stream(hub(), kKeyedEnvironment).error().rfind("kunde inte skapa sandning: ", 0), 0u);
  fs::remove(dir() / "data");
  // An encoder that cannot start.
  auto missing = start_stream(hub(), kKeyedEnvironment, {.program = (dir() / "no-such-ffmpeg").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("kunde inte starta ffmpeg: ", 0), 0u);
  EXPECT_TRUE(recorded_args().empty());
}

TEST_F(StreamRunTest, StartsOnceWithTheChosenEncoderAndStopsCleanly) {
  const auto h = hub("V..... libx264\nV..... h264_qsv");
  const std::string program = fake("ffmpeg", "cat > /dev/null\nexit 0");
  fs::create_directories(dir() / "data/sandning/hls");
  std::ofstream(dir() / "data/sandning/hls/seg00001.ts") << "old";
  {
    auto s = h.state.lock();
    s->encoder = "h264_nvenc";  // not in this ffmpeg: runs as libx264
    s->hls = false;
    s->error = "förra";
  }
  auto started = start_stream(h, kKeyedEnvironment, {.program = program});
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->running);
  EXPECT_EQ(started->encoder, "h264_nvenc");
  EXPECT_EQ(started->encoder_active, "libx264");
  EXPECT_FALSE(started->error);
  ASSERT_TRUE(started->file);
  EXPECT_EQ(started->file->rfind("live-", 0), 0u);
  EXPECT_FALSE(fs::exists(dir() / "data/sandning/hls"));  // old segments gone, HLS off
  // Started again: the same run, nothing new.
  auto again = start_stream(h, kKeyedEnvironment, {.program = program});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->running);
  ASSERT_TRUE(eventually([&] { return recorded_args().size() == 1; }));
  const std::string args = recorded_args()[0];
  EXPECT_NE(args.find("-c:v libx264"), std::string::npos);
  // The stream goes through the relay here, which passes the server's path on, and the server is
  // told its own address.
  const std::size_t relayed = args.find("rtmp_tcurl=rtmp\\\\://x.example\\\\:1935/live]rtmp://127.0.0.1:");
  EXPECT_NE(relayed, std::string::npos) << args;
  EXPECT_NE(args.find("/live/SECRETKEY", relayed), std::string::npos) << args;

  const StreamStatus stopped = stop_stream(h, kKeyedEnvironment);
  EXPECT_FALSE(stopped.running);
  EXPECT_FALSE(stopped.error) << *stopped.error;
  EXPECT_FALSE(stopped.file);  // the stand-in wrote no MP4, so none is named
  // A stop with nothing running keeps how the last run ended.
  h.state.lock()->error = "gammal";
  EXPECT_EQ(stop_stream(h, kKeyedEnvironment).error, "gammal");
}

// A start whose launch waits in the sound device's check until the test lets it go.
class HeldLaunch {
 public:
  HeldLaunch() : released_(release_.get_future().share()) {}
  ~HeldLaunch() { release(); }
  void hold(StreamRunOptions& options) {
    options.check_sound_device = [this, released = released_](const std::string&, const std::string&) {
      ++checks_;
      released.wait();
      return true;
    };
  }
  bool launching() const { return eventually([&] { return checks_.load() > 0; }); }
  int checks() const { return checks_.load(); }
  void release() {
    if (!released_flag_.exchange(true)) release_.set_value();
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::atomic<bool> released_flag_{false};
  std::atomic<int> checks_{0};
};

// The state is free while a start launches its processes: the status answers meanwhile. A second
// start waits for the first and finds it running; only one encoder is started.
TEST_F(StreamRunTest, ALaunchLeavesTheStateFreeAndTwoStartsRunOnce) {
  const auto h = hub();
  h.state.lock()->audio = Device{"X-USB"};
  StreamRunOptions options{.program = fake("ffmpeg", "cat > /dev/null\nexit 0")};
  HeldLaunch held;
  held.hold(options);
  std::optional<Result<StreamStatus, std::string>> first;
  std::optional<Result<StreamStatus, std::string>> second;
  std::thread one([&] { first = start_stream(h, kKeyedEnvironment, options); });
  ASSERT_TRUE(held.launching());
  std::thread two([&] { second = start_stream(h, kKeyedEnvironment, options); });
  std::atomic<bool> answered{false};
  std::thread status([&] {
    EXPECT_FALSE(stream_status(h, kKeyedEnvironment).running);  // not yet
    answered = true;
  });
  EXPECT_TRUE(eventually([&] { return answered.load(); })) << "the status waited for the launch";
  held.release();
  one.join();
  two.join();
  status.join();
  ASSERT_TRUE(first && *first) << first->error();
  ASSERT_TRUE(second && *second) << second->error();
  EXPECT_TRUE((*first)->running);
  EXPECT_TRUE((*second)->running);
  EXPECT_EQ(held.checks(), 1);
  ASSERT_TRUE(eventually([&] { return recorded_args().size() == 1; }));
  EXPECT_FALSE(stop_stream(h, kKeyedEnvironment).running);
  EXPECT_EQ(recorded_args().size(), 1u);
}

// A stop or a configuration that comes while a start launches waits for the launch and acts on
// what it launched: the configuration is refused while the broadcast runs, the stop ends it.
TEST_F(StreamRunTest, AStopOrConfigurationDuringTheLaunchActsOnWhatItLaunched) {
  const auto h = hub();
  h.state.lock()->audio = Device{"X-USB"};
  StreamRunOptions options{.program = fake("ffmpeg", "exec cat > /dev/null")};
  HeldLaunch held;
  held.hold(options);
  std::optional<Result<StreamStatus, std::string>> started;
  std::thread start([&] { started = start_stream(h, kKeyedEnvironment, options); });
  ASSERT_TRUE(held.launching());
  std::atomic<bool> configured_done{false};
  std::atomic<bool> stopped_done{false};
  std::optional<Result<StreamStatus, std::string>> configured;
  std::optional<StreamStatus> stopped;
  std::thread configure([&] {
    StreamConfigIn request;
    request.hls = false;
    configured = apply_stream_config(h, request, kKeyedEnvironment);
    configured_done = true;
  });
  std::thread stop([&] {
    stopped = stop_stream(h, kKeyedEnvironment);
    stopped_done = true;
  });
  // Neither may act before the launch has ended (a pause for them to get there; they may not yet have).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(configured_done.load());
  EXPECT_FALSE(stopped_done.load());
  held.release();
  start.join();
  configure.join();
  stop.join();
  ASSERT_TRUE(started && *started) << started->error();
  EXPECT_TRUE((*started)->running);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->running);
  EXPECT_FALSE(h.state.lock()->running);
  EXPECT_FALSE(h.state.lock()->current_run);
  ASSERT_TRUE(configured);
  if (!*configured) {  // it came while the broadcast ran
    EXPECT_EQ(configured->error(), "stoppa sändningen innan du byter källa eller fördröjning");
    EXPECT_TRUE(h.state.lock()->hls);
  }
}

TEST_F(StreamRunTest, AnEncoderThatWillNotEndIsKilledAndItsLogMasked) {
  const auto h = hub();
  const std::string program = fake("ffmpeg",
                                   "trap '' INT\n"
                                   "printf 'till rtmp://x.example/live/SECRETKEY nyckel SECRETKEY\\n' >&2\n"
                                   "echo > '" + (dir() / "ready").string() + "'\n"
                                   "exec sleep 60");
  auto started = start_stream(h, kKeyedEnvironment, {.program = program, .kill_after = std::chrono::milliseconds(200)});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] { return fs::exists(dir() / "ready"); }));  // the interrupt is ignored from here
  const StreamStatus stopped = stop_stream(h, kKeyedEnvironment);
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.log, "till rtmp://***/*** nyckel ***\n");
  EXPECT_EQ(stopped.error, "sändningen stoppades: ffmpeg avslutades inte i tid och dödades; MP4-filen fick ingen bild");
}

TEST_F(StreamRunTest, AnEncoderThatDiesShowsStoppedWithItsLog) {
  const auto h = hub();
  const std::string long_line(700, 'x');
  const std::string program = fake("ffmpeg", "printf '%s SECRETKEY fel\\n' '" + long_line + "' >&2\nexit 1");
  auto started = start_stream(h, kKeyedEnvironment, {.program = program});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] { return !stream_status(h, kKeyedEnvironment).running; }));
  const StreamStatus status = stream_status(h, kKeyedEnvironment);
  ASSERT_TRUE(status.error);
  EXPECT_EQ(count_scalars(status.log), kStreamLogChars);
  // How it ended and what was saved; its line of why only in the log.
  EXPECT_EQ(*status.error, "sändningen stoppades: ffmpeg avslutades med kod 1; MP4-filen fick ingen bild");
  EXPECT_FALSE(h.state.lock()->current_run);
  // "Stoppa" pressed after it died takes neither away, as the recorder and the program output keep theirs.
  const StreamStatus stopped = stop_stream(h, kKeyedEnvironment);
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.error, status.error);
  EXPECT_EQ(stopped.log, status.log);
}

TEST(StreamRunEnd, HowAnEncoderEnded) {
  const struct {
    std::optional<int> status;
    bool interrupted;
    std::optional<std::string> failure;
  } cases[] = {
      {0, false, std::nullopt},
      {0, true, std::nullopt},
      {255, true, std::nullopt},  // ffmpeg's own end after the interrupt
      {128 + SIGINT, true, std::nullopt},
      {255, false, "ffmpeg avslutades med kod 255"},
      {1, true, "ffmpeg avslutades med kod 1"},  // failed while finishing its files
      {69, false, "ffmpeg avslutades med kod 69"},
      {128 + SIGKILL, false, "ffmpeg avslutades av signal 9 (SIGKILL)"},
      {128 + SIGKILL, true, "ffmpeg avslutades av signal 9 (SIGKILL)"},
      {128 + SIGSEGV, false, "ffmpeg avslutades av signal 11 (SIGSEGV)"},
      {std::nullopt, true, "ffmpeg avslutades inte i tid och dödades"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.value_or(-1));
    EXPECT_EQ(encoder_end_failure(c.status, c.interrupted), c.failure);
  }
  EXPECT_EQ(encoder_failure_text("slut", " \n"), "slut");
  EXPECT_EQ(encoder_failure_text("slut", "rad\n"), "slut: rad");
  // The line that explains the end heads the text, before an earlier, unrelated warning.
  EXPECT_EQ(encoder_failure_text("slut", "[hls @ 0x1] varning\n\n[flv @ 0x2] fel\n", "[flv @ 0x2] fel"),
            "slut: [flv @ 0x2] fel\n[hls @ 0x1] varning");
  EXPECT_EQ(encoder_failure_text("slut", "", "[flv @ 0x2] fel"), "slut: [flv @ 0x2] fel");
}

TEST(StreamRunEnd, StalledConnections) {
  const char* heading = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode";
  EXPECT_FALSE(parse_tcp_line(heading));
  const auto entry = parse_tcp_line(
      "   3: 0100007F:A1B2 0100007F:4A3B 01 0004F000:00000000 04:000000C8 00000003  1000        0 778899 2 "
      "0000000000000000 20 4 30 10 -1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->remote_port, 0x4A3B);
  EXPECT_EQ(entry->state, 1);
  EXPECT_EQ(entry->unacked, 0x4F000u);
  EXPECT_EQ(entry->timer, 4);
  EXPECT_EQ(entry->attempts, 3u);
  EXPECT_EQ(entry->inode, 778899u);
  const struct {
    const char* name;
    TcpEntry entry;
    bool stalled;
  } cases[] = {
      {"the server's window stays shut", {1935, 1, 4096, 4, 2, 1}, true},
      {"one probe only", {1935, 1, 4096, 4, 1, 1}, false},
      {"unanswered resends", {1935, 1, 4096, 1, 3, 1}, true},
      {"a resend that may still be answered", {1935, 1, 4096, 1, 2, 1}, false},
      {"nothing waits", {1935, 1, 0, 4, 5, 1}, false},
      {"not established", {1935, 2, 4096, 1, 5, 1}, false},
      {"moving", {1935, 1, 4096, 0, 0, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tcp_entry_stalled(c.entry), c.stalled);
  }
  EXPECT_EQ(rtmp_port("rtmp://a.rtmp.youtube.com/live2/key"), 1935);
  EXPECT_EQ(rtmp_port("rtmps://live.example:443/app/key"), 443);
  EXPECT_EQ(rtmp_port("rtmps://live.example/app"), 443);
  EXPECT_EQ(rtmp_port("rtmp://127.0.0.1:19351/live/k"), 19351);
  EXPECT_EQ(rtmp_port("rtmp://[::1]/live/k"), 1935);
  EXPECT_EQ(rtmp_port("rtmp://[::1]:2000/live/k"), 2000);
  EXPECT_EQ(rtmp_port("rtmp://h:x/live"), std::nullopt);
  EXPECT_EQ(rtmp_port("http://h/live"), std::nullopt);
  EXPECT_FALSE(tcp_connection_stalled(::getpid(), 1));
}

// ffmpeg's progress never reaches a failure text, however a tail cut it; the reason is its last
// word that is neither progress nor a description of its streams.
TEST(StreamRunEnd, ProgressIsLeftOutAndTheReasonFound) {
  const struct {
    std::string log;
    std::string kept;
    std::string reason;
  } cases[] = {
      {"=     213kB time=00:00:13.58 bitrate= 128.4kbits/s speed=   1x    \r", "", ""},
      {"s speed=0.993x \rav_interleaved_write_frame(): No space left on device\n"
       "size=     300kB time=00:00:19.10 bitrate= 128.6kbits/s speed=1.01x    \nConversion failed!\n",
       "av_interleaved_write_frame(): No space left on device\nConversion failed!",
       "av_interleaved_write_frame(): No space left on device"},
      {"Output #0, mp3, to 'x.mp3':\n  Metadata:\n    encoder         : Lavc59.37.100 libmp3lame\n"
       "frame=   10 fps=0.0 q=-0.0 size=       0kB time=00:00:01.00 bitrate=   0.0kbits/s speed=2x\r",
       "Output #0, mp3, to 'x.mp3':\nMetadata:\nencoder         : Lavc59.37.100 libmp3lame", ""},
      {"hw:9: No such device\n", "hw:9: No such device", "hw:9: No such device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(without_ffmpeg_progress(c.log), c.kept);
    EXPECT_EQ(ffmpeg_reason_line(c.log), c.reason);
    EXPECT_EQ(ffmpeg_failure_text(c.log, "ffmpeg avslutades med fel"), c.kept.empty() ? "ffmpeg avslutades med fel" : c.kept);
  }
  EXPECT_EQ(child_end_text(9 + 128), "signal 9, SIGKILL");
  EXPECT_EQ(child_end_text(1), "kod 1");
}

TEST(StreamRunEnd, LogTailStartsAtALine) {
  EXPECT_EQ(log_tail("kort\n", 10), "kort\n");
  EXPECT_EQ(log_tail("första raden\nandra\n", 9), "andra\n");    // cut inside the first line
  EXPECT_EQ(log_tail("första\nandra\n", 6), "andra\n");           // cut at a line's start
  EXPECT_EQ(log_tail("en enda lång rad\n", 6), "g rad\n");          // no whole line to start with
  EXPECT_EQ(log_tail("ab\ncdefgh", 5), "defgh");                   // the last line alone, cut
}

// An output that failed is no longer named among those that record; a full disk is said in
// Swedish, ffmpeg's reasons follow on their own line. (The MP4 and the HLS share a disk here: a
// full disk under one stops both, the next test but one.)
TEST_F(StreamRunTest, ADroppedOutputIsNoLongerListedAsRecording) {
  const auto h = hub();
  {
    auto s = h.state.lock();
    s->backup = true;
    s->hls = true;
  }
  const fs::path next = dir() / "next";
  const std::string program = fake(
      "ffmpeg",
      "printf '[tee @ 0x1] [error] Slave muxer #1 failed: Input/output error, continuing with 2/3 slaves.\\n' >&2\n"
      "while [ ! -e '" +
          next.string() +
          "' ]; do sleep 0.05; done\n"
          "printf '[tee @ 0x1] [error] Slave muxer #2 failed: No space left on device, continuing with 1/3 slaves.\\n' "
          ">&2\n"
          "exec sleep 60");
  auto started = start_stream(h, kKeyedEnvironment, {.program = program, .kill_after = std::chrono::milliseconds(200)});
  ASSERT_TRUE(started) << started.error();
  const std::string mp4_failed = "MP4-strömmen avbröts; HLS spelas in vidare";
  ASSERT_TRUE(eventually([&] { return stream_status(h, kKeyedEnvironment).error == mp4_failed; }))
      << stream_status(h, kKeyedEnvironment).error.value_or("");
  EXPECT_TRUE(stream_status(h, kKeyedEnvironment).running);
  std::ofstream(next) << "";
  const std::string both_failed = "MP4-strömmen avbröts; HLS-strömmen avbröts: disken är full; inget spelas in längre";
  ASSERT_TRUE(eventually([&] { return stream_status(h, kKeyedEnvironment).error == both_failed; }))
      << stream_status(h, kKeyedEnvironment).error.value_or("");
  (void)stop_stream(h, kKeyedEnvironment);
}

// A file that cannot play is never left as a recording: however short the broadcast, or however
// its start fails, the recordings folder is left with MP4s that play only, and the status names
// no other.
TEST_F(StreamRunTest, NoFileThatCannotPlayIsLeft) {
  using End = testing::Mp4RunEnd;
  // A stand-in that creates its MP4 (the tee's last output here) empty and fails as ffmpeg does
  // on a full disk.
  const std::string full_disk = fake("full-disk",
                                     "for a; do last=$a; done\n: > \"${last##*]}\"\n"
                                     "echo '[mp4 @ 0x1] Error writing trailer: No space left on device' >&2\nexit 1");
  testing::SmallDisks disks;
  int row = 0;
  for (const auto& c : testing::mp4_short_runs(disks, full_disk)) {
    SCOPED_TRACE(c.name);
    const fs::path data = dir() / ("rad-" + std::to_string(++row)) / "data";
    if (!c.prepare(data)) {
      std::cout << "not tried here: " << c.name << "\n";
      continue;
    }
    StreamHub h(data, FfmpegProbe{true, ""});
    {
      auto s = h.state.lock();
      for (auto& slot : s->cameras) slot.source = TestPattern{};
      s->hls = false;  // the MP4 is the only output
    }
    StreamRunOptions options{.kill_after = std::chrono::seconds(60)};  // a busy machine's ffmpeg finishes its file
    if (!c.program.empty()) options.program = c.program;
    auto started = start_stream(h, Environment{}, options);
    if (c.end == End::Refused) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().rfind("kunde inte skapa sandning: ", 0), 0u) << started.error();
    } else {
      ASSERT_TRUE(started) << started.error();
      ASSERT_TRUE(started->file);
      const fs::path mp4 = data / "sandning" / *started->file;
      if (c.end == End::AfterTheFirstPicture) {
        ASSERT_TRUE(eventually([&] { return stream_status(h, Environment{}).frames >= 1; }));
      } else if (c.end == End::AfterWholePictures) {
        ASSERT_TRUE(eventually([&] { return mp4_holds_pictures(mp4); }));
      } else if (c.end == End::Dies) {
        ASSERT_TRUE(eventually([&] { return !stream_status(h, Environment{}).running; }));
        const auto status = stream_status(h, Environment{});
        EXPECT_EQ(status.error,
                  "sändningen stoppades: disken är full; ffmpeg avslutades med kod 1; MP4-filen fick ingen bild");
        EXPECT_NE(status.log.find("No space left on device"), std::string::npos) << status.log;
      }
      (void)stop_stream(h, Environment{});
    }
    const StreamStatus status = stream_status(h, Environment{});
    EXPECT_FALSE(status.running);
    EXPECT_EQ(testing::unplayable_mp4s(data / "sandning"), std::vector<std::string>{});
    if (status.file) {
      EXPECT_GT(testing::decodable_seconds(data / "sandning" / *status.file), 0.0);
    }
    // A short run may have got its first picture out or not: what is left and named plays.
    if (c.kept) {
      EXPECT_TRUE(status.file);
    } else if (!started || c.end == End::Dies) {
      EXPECT_FALSE(status.file);
    }
  }
}

// Sound devices and DeckLink on this machine: Debian's ffmpeg has no DeckLink, and there is no
// capture device by the hardware settings' default name.
TEST(StreamRunDevices, WhatThisMachineHas) {
  EXPECT_FALSE(sound_device_opens("ffmpeg", "X-USB"));
  EXPECT_FALSE(ffmpeg_has_decklink("ffmpeg"));
}

// A sound device that does not open and an SDI output without DeckLink are left out with a hint;
// the encoder gets neither. With nothing else to send, the start is refused.
TEST_F(StreamRunTest, DevicesThisMachineLacksAreLeftOut) {
  const auto h = hub();
  const std::string program = fake("ffmpeg", "cat > /dev/null\nexit 0");
  {
    auto s = h.state.lock();
    s->audio = Device{"X-USB"};
    s->sdi_output = "DeckLink Mini Monitor";
    s->hls = false;
  }
  StreamRunOptions options{.program = program};
  options.check_sound_device = [](const std::string&, const std::string&) { return false; };
  options.has_decklink = [](const std::string&) { return false; };
  auto started = start_stream(h, Environment{}, options);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->running);
  EXPECT_EQ(started->hint, "ljudkällan «X-USB» går inte att öppna: sändningen går utan ljud · "
                           "SDI-utgången «DeckLink Mini Monitor» går inte: ffmpeg här saknar DeckLink");
  ASSERT_TRUE(eventually([&] { return recorded_args().size() == 1; }));
  EXPECT_EQ(recorded_args()[0].find("alsa"), std::string::npos) << recorded_args()[0];
  EXPECT_EQ(recorded_args()[0].find("decklink"), std::string::npos) << recorded_args()[0];
  EXPECT_NE(recorded_args()[0].find("anullsrc"), std::string::npos) << recorded_args()[0];
  stop_stream(h, Environment{});

  const auto sdi_only = hub();
  {
    auto s = sdi_only.state.lock();
    s->sdi_output = "DeckLink Mini Monitor";
    s->backup = s->hls = false;
  }
  auto refused = start_stream(sdi_only, Environment{}, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "SDI-utgången «DeckLink Mini Monitor» går inte: ffmpeg här saknar DeckLink");
}

// An encoder that takes a picture now and then: the compositor lets the other ticks go, counts
// them, and the status says the encoder does not keep up.
TEST_F(StreamRunTest, ASlowEncoderShowsTheDroppedShare) {
  const auto h = hub();
  h.state.lock()->hls = false;
  const std::string program = fake(
      "ffmpeg", "while dd bs=3686400 count=1 iflag=fullblock of=/dev/null 2>/dev/null; do sleep 0.2; done");
  auto started = start_stream(h, Environment{}, {.program = program});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] {
    const auto status = stream_status(h, Environment{});
    return status.frames >= 5 && status.hint;
  }));
  const StreamStatus status = stream_status(h, Environment{});
  EXPECT_GT(status.frames_dropped, status.frames);
  EXPECT_TRUE(status.hint->starts_with("kodaren hinner inte med: ")) << *status.hint;
  const StreamStatus stopped = stop_stream(h, Environment{});
  EXPECT_GE(stopped.frames, status.frames);
  // The run that ended carries no degradation once stopped; its pictures are still counted.
  EXPECT_FALSE(stopped.hint) << *stopped.hint;
  EXPECT_FALSE(stream_status(h, Environment{}).hint);
}

TEST_F(StreamRunTest, TheLastCopyStopsTheBroadcast) {
  std::optional<StreamHub> h(hub());
  const std::string program = fake("ffmpeg", "echo $$ > '" + (dir() / "pid").string() + "'\nexec cat > /dev/null");
  ASSERT_TRUE(start_stream(*h, kKeyedEnvironment, {.program = program}));
  ASSERT_TRUE(eventually([&] { return fs::exists(dir() / "pid") && fs::file_size(dir() / "pid") > 0; }));
  int pid = 0;
  std::ifstream(dir() / "pid") >> pid;
  auto state = h->state;
  h.reset();
  EXPECT_FALSE(state.lock()->running);
  EXPECT_FALSE(state.lock()->current_run);
  EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
}

// Debian's ffmpeg end to end: the program picture goes to nginx over RTMP, to an MP4 and to HLS,
// and the interrupt at the stop leaves whole files with picture and sound.
TEST_F(StreamRunTest, RealFfmpegStreamsToRtmpMp4AndHls) {
  RtmpServer rtmp(dir());
  ASSERT_TRUE(rtmp.ready());
  const auto h = hub();
  {
    auto s = h.state.lock();
    s->width = 640;
    s->height = 360;
  }
  const Environment env{{"ZINTRA_STREAM_KEY", "provnyckel"}, {"ZINTRA_STREAM_URL", rtmp.address()}};
  auto started = start_stream(h, env);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->file);
  // A viewer of the RTMP stream sees picture and sound; one that came before the publisher looks
  // again.
  std::string streams;
  const bool seen = eventually(
      [&] {
        streams = look_at_stream(rtmp.address() + "/provnyckel");
        return streams.find("video,640") != std::string::npos && streams.find("audio") != std::string::npos;
      },
      std::chrono::seconds(90));
  EXPECT_TRUE(seen) << "the last look saw: " << streams;
  // The HLS playlist names segments once the first is written.
  const fs::path playlist = dir() / "data/sandning/hls/stream.m3u8";
  ASSERT_TRUE(eventually([&] { return fs::exists(playlist); }));

  const StreamStatus stopped = stop_stream(h, env);
  EXPECT_FALSE(stopped.running);
  EXPECT_FALSE(stopped.error) << *stopped.error;
  EXPECT_EQ(stopped.log.find("provnyckel"), std::string::npos);
  // The encoder's line asks for nothing ffmpeg refuses: it warns of no option pair.
  EXPECT_EQ(stopped.log.find("cannot be enabled"), std::string::npos) << stopped.log;
  const fs::path mp4 = dir() / "data/sandning" / *started->file;
  const std::string probed = output_of("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,duration",
                                                   "-of", "csv=p=0", mp4.string()});
  EXPECT_NE(probed.find("video"), std::string::npos) << probed;
  EXPECT_NE(probed.find("audio"), std::string::npos) << probed;
  // The playlist stays a live one (no end mark), which a player reading it would wait on for
  // new segments: the segments it names are probed instead, each a whole transport stream. The
  // HLS output holds picture when one of them does (the last, cut at the stop, may hold only
  // sound when pictures came slowly).
  const std::string listed = zx::testing::TempDataDir::read(playlist);
  std::istringstream lines(listed);
  std::string probes;
  bool picture = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.ends_with(".ts")) continue;
    const std::string hls = output_of("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of",
                                                  "csv=p=0", (playlist.parent_path() / line).string()});
    picture = picture || hls.find("video") != std::string::npos;
    probes += line + ": " + hls;
  }
  EXPECT_TRUE(picture) << "the playlist:\n" << listed << "the segments:\n" << probes;
  // The compositor's last picture stays as the preview.
  EXPECT_EQ(h.preview->pixels.size(), kProgramFrameBytes);
}

// The HLS segments in the folder (none when it is missing).
std::set<std::string> hls_segments(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".ts") names.insert(entry.path().filename().string());
  }
  return names;
}

std::uintmax_t size_or_zero(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : size;
}

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : " ") + name;
  return text.empty() ? "inga" : text;
}

std::string probe_streams(const fs::path& file) {
  return output_of("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", file.string()});
}


// A stream target that is down, or an application the server does not have, costs the stream
// only: the MP4 and HLS go on, the broadcast keeps running and the status names the failure.
TEST_F(StreamRunTest, AFailingStreamTargetKeepsTheLocalCopies) {
  RtmpServer rtmp(dir());
  ASSERT_TRUE(rtmp.ready());
  const std::uint16_t down = free_port();
  const struct {
    const char* name;
    std::string url;
    std::string cause;  // why the relay ended the encoder's connection
  } cases[] = {
      {"server down", "rtmp://127.0.0.1:" + std::to_string(down) + "/live",
       ": servern 127.0.0.1:" + std::to_string(down) + " kunde inte nås: anslutningen nekades"},
      // The server closes the connection right after the encoder's "connect", before it has taken
      // any of the stream.
      {"unknown application", "rtmp://127.0.0.1:" + std::to_string(rtmp.port()) + "/okand",
       ": servern 127.0.0.1:" + std::to_string(rtmp.port()) +
           " stängde anslutningen innan strömmen kom i gång — kontrollera adressen och strömnyckeln"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = hub();
    {
      auto s = h.state.lock();
      s->width = 640;
      s->height = 360;
    }
    const Environment env{{"ZINTRA_STREAM_KEY", "provnyckel"}, {"ZINTRA_STREAM_URL", c.url}};
    // The encoder's time to finish its files after the stop, as long as a busy machine needs.
    auto started = start_stream(h, env, {.kill_after = zx::testing::scaled(std::chrono::seconds(3))});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(started->file);
    const fs::path mp4 = dir() / "data/sandning" / *started->file;
    StreamStatus status;
    ASSERT_TRUE(eventually([&] {
      status = stream_status(h, env);
      return status.error.has_value();
    })) << "läget sist: " << (status.running ? "igång" : "stoppad") << ", loggen: " << status.log;
    EXPECT_TRUE(status.running);
    // What stopped and what goes on, in Swedish; ffmpeg's line of why stays in the log.
    EXPECT_EQ(*status.error, "RTMP-strömmen avbröts" + c.cause + "; MP4 och HLS spelas in vidare");
    EXPECT_EQ(status.error->find("provnyckel"), std::string::npos);
    // The local copies go on after the failure: the MP4 grows and the HLS gets a segment it did
    // not have then. (The playlist keeps only its last segments and deletes the older ones, so
    // which names are there depends on how long the failure took to show on this machine.)
    const fs::path hls = dir() / "data/sandning/hls";
    const std::uintmax_t size_at_failure = size_or_zero(mp4);
    const std::set<std::string> segments_at_failure = hls_segments(hls);
    bool pictures = false;
    std::uintmax_t size = 0;
    std::set<std::string> segments;
    ASSERT_TRUE(eventually([&] {
      pictures = mp4_holds_pictures(mp4);
      size = size_or_zero(mp4);
      segments = hls_segments(hls);
      return pictures && size > size_at_failure &&
             std::any_of(segments.begin(), segments.end(), [&](const auto& name) { return !segments_at_failure.count(name); });
    })) << "MP4 med bilder: " << pictures << ", MP4: " << size_at_failure << " -> " << size << " byte, HLS-segment då: "
        << joined(segments_at_failure) << ", sist: " << joined(segments) << ", loggen: " << stream_status(h, env).log;
    EXPECT_TRUE(stream_status(h, env).running);
    const StreamStatus stopped = stop_stream(h, env);
    EXPECT_FALSE(stopped.running);
    EXPECT_EQ(stopped.file, started->file);
    ASSERT_TRUE(stopped.error) << stopped.log;  // the stream's failure is still told after the stop, as past
    // In Swedish only: ffmpeg's reason for dropping the stream stays in the log.
    EXPECT_EQ(*stopped.error, "sändningen stoppades; RTMP-strömmen avbröts under körningen" + c.cause + "; «" +
                                  *started->file + "» är sparad");
    EXPECT_EQ(stopped.log.find("provnyckel"), std::string::npos) << stopped.log;
    const std::string probed = probe_streams(mp4);
    EXPECT_NE(probed.find("video"), std::string::npos) << probed;
    EXPECT_NE(probed.find("audio"), std::string::npos) << probed;
  }
}

std::string error_of(const StreamStatus& status) { return status.error.value_or(""); }

// Fills the file system `folder` is on to its last page with a file of the test's own, so the next
// write anyone makes there fails with ENOSPC.
void fill_what_is_left(const fs::path& folder) {
  const int fd = ::open((folder / "fyllnad").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(64 * 1024, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const int error = errno;
  ::close(fd);
  EXPECT_EQ(error, ENOSPC);
}

// A full disk under the MP4 costs the MP4 only: the stream server goes on getting the broadcast,
// the HLS (on a disk of its own) goes on, and the status says the MP4 stopped for a full disk. The
// broadcast folder is a real small file system (made when the tests may mount one, as root;
// skipped otherwise), filled up once the MP4 holds pictures: how much of a first fragment ffmpeg
// has written when a fixed small disk fills depends on the machine's load, and what this test
// follows is the file that had pictures.
TEST_F(StreamRunTest, AFullDiskUnderTheMp4KeepsTheStreamGoing) {
  RtmpServer rtmp(dir());
  ASSERT_TRUE(rtmp.ready());
  const fs::path folder = dir() / "data/sandning";
  const fs::path hls = folder / "hls";
  testing::SmallDisks disks;
  if (!disks.mount(folder, "16m")) GTEST_SKIP() << "no tmpfs here (not root)";
  ASSERT_TRUE(disks.mount(hls, "64m"));

  const auto h = hub();
  {
    auto s = h.state.lock();
    s->width = 640;
    s->height = 360;
  }
  const Environment env{{"ZINTRA_STREAM_KEY", "provnyckel"}, {"ZINTRA_STREAM_URL", rtmp.address()}};
  auto started = start_stream(h, env, {.kill_after = zx::testing::scaled(std::chrono::seconds(3))});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->file);
  ASSERT_TRUE(eventually([&] { return mp4_holds_pictures(folder / *started->file); }, std::chrono::seconds(120)))
      << stream_status(h, env).log;
  fill_what_is_left(folder);
  const std::string failed = "MP4-strömmen avbröts: disken är full; HLS spelas in vidare";
  ASSERT_TRUE(eventually([&] { return error_of(stream_status(h, env)).starts_with(failed); }, std::chrono::seconds(120)))
      << error_of(stream_status(h, env)) << "\n" << stream_status(h, env).log;
  const StreamStatus status = stream_status(h, env);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.error->find("RTMP"), std::string::npos) << *status.error;
  EXPECT_EQ(*status.error, "MP4-strömmen avbröts: disken är full; HLS spelas in vidare");  // ffmpeg's words: the log
  // After the MP4 stopped: a viewer still finds the stream, and the HLS gets new segments.
  const std::set<std::string> segments = hls_segments(hls);
  EXPECT_TRUE(eventually([&] {
    return !look_at_stream(rtmp.address() + "/provnyckel").empty();
  }));
  EXPECT_TRUE(eventually([&] {
    const auto now = hls_segments(hls);
    return std::any_of(now.begin(), now.end(),
                       [&](const std::string& name) { return name.ends_with(".ts") && !segments.count(name); });
  }));
  EXPECT_TRUE(stream_status(h, env).running);
  const StreamStatus stopped = stop_stream(h, env);
  EXPECT_FALSE(stopped.running);
  ASSERT_TRUE(stopped.error) << stopped.log;  // still told after the stop, as past
  EXPECT_EQ(*stopped.error, "sändningen stoppades; MP4-strömmen avbröts under körningen: disken är full; «" +
                                *started->file + "» är sparad");
  // What reached the disk before it was full is kept, cut back to its last whole fragment.
  EXPECT_TRUE(fs::exists(folder / *started->file));
  EXPECT_EQ(testing::decoding_errors(folder / *started->file), "");
}

// A full disk under the MP4 stops the HLS on the same disk too, though ffmpeg goes on writing its
// pieces there (empty ones): the status names both as stopped by the full disk and nothing as
// recording on, and the MP4 kept after the stop decodes to its end.
TEST_F(StreamRunTest, AFullDiskUnderTheMp4AndTheHlsNamesBoth) {
  RtmpServer rtmp(dir());
  ASSERT_TRUE(rtmp.ready());
  const fs::path folder = dir() / "data/sandning";
  testing::SmallDisks disks;
  if (!disks.mount(folder, "16m")) GTEST_SKIP() << "no tmpfs here (not root)";

  const auto h = hub();
  {
    auto s = h.state.lock();
    s->width = 640;
    s->height = 360;
    s->hls = true;
  }
  const Environment env{{"ZINTRA_STREAM_KEY", "provnyckel"}, {"ZINTRA_STREAM_URL", rtmp.address()}};
  auto started = start_stream(h, env, {.kill_after = zx::testing::scaled(std::chrono::seconds(3))});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->file);
  ASSERT_TRUE(eventually([&] { return mp4_holds_pictures(folder / *started->file); }, std::chrono::seconds(120)))
      << stream_status(h, env).log;
  fill_what_is_left(folder);
  const std::string mp4 = "MP4-strömmen avbröts: disken är full";
  ASSERT_TRUE(eventually([&] { return error_of(stream_status(h, env)).find(mp4) != std::string::npos; },
                         std::chrono::seconds(120)))
      << error_of(stream_status(h, env)) << "\n"
      << stream_status(h, env).log;
  EXPECT_EQ(error_of(stream_status(h, env)),
            "MP4-strömmen avbröts: disken är full; HLS-strömmen avbröts: disken är full; inget spelas in längre");
  EXPECT_TRUE(stream_status(h, env).running);  // the stream server still gets the broadcast
  const StreamStatus stopped = stop_stream(h, env);
  ASSERT_TRUE(stopped.error) << stopped.log;
  EXPECT_EQ(*stopped.error,
            "sändningen stoppades; MP4-strömmen avbröts under körningen: disken är full; HLS-strömmen avbröts under "
            "körningen: disken är full; «" +
                *started->file + "» är sparad");
  EXPECT_EQ(testing::decoding_errors(folder / *started->file), "");
}

// A stream server that takes nothing (a paused one, or one that never answers) shows in the status
// while it lasts, and the MP4 and HLS go on meanwhile. (A server paused mid-stream shows the same
// once the system's buffers for the connection are full, which a test picture of a few kilobits a
// second would take minutes to fill on loopback.)
TEST_F(StreamRunTest, AStalledStreamServerShowsWhileTheLocalCopiesGoOn) {
  RtmpServer rtmp(dir());
  ASSERT_TRUE(rtmp.ready());
  testing::SilentStreamServer silent;
  const std::string stall = "RTMP-strömmen står still: servern tar inte emot något; MP4 och HLS spelas in vidare";
  for (const bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "paused" : "never answers");
    const auto h = hub();
    {
      auto s = h.state.lock();
      s->width = 1280;
      s->height = 720;
    }
    const Environment env{{"ZINTRA_STREAM_KEY", "provnyckel"},
                          {"ZINTRA_STREAM_URL", paused ? rtmp.address() : silent.address()}};
    if (paused) rtmp.pause();  // the system still takes the connection
    auto started = start_stream(h, env);
    ASSERT_TRUE(started) << started.error();
    const fs::path mp4 = dir() / "data/sandning" / *started->file;
    const fs::path hls = dir() / "data/sandning/hls";
    ASSERT_TRUE(eventually([&] { return error_of(stream_status(h, env)) == stall; }, std::chrono::seconds(120)))
        << error_of(stream_status(h, env)) << "\n" << stream_status(h, env).log;
    EXPECT_TRUE(stream_status(h, env).running);
    // The local copies go on during the stall.
    const auto size = fs::file_size(mp4);
    const std::set<std::string> segments = hls_segments(hls);
    EXPECT_TRUE(eventually([&] {
      const auto now = hls_segments(hls);
      return fs::file_size(mp4) > size && std::any_of(now.begin(), now.end(), [&](const std::string& name) {
               return name.ends_with(".ts") && !segments.count(name);
             });
    }));
    if (paused) {
      // Taken up again: the stall is over, and a viewer finds the stream.
      rtmp.resume();
      EXPECT_TRUE(eventually([&] { return !stream_status(h, env).error; })) << error_of(stream_status(h, env));
      EXPECT_TRUE(eventually([&] {
        return !look_at_stream(rtmp.address() + "/provnyckel").empty();
      }));
    }
    const StreamStatus stopped = stop_stream(h, env);
    EXPECT_FALSE(stopped.running);
    EXPECT_EQ(stopped.file, started->file);
    if (!paused) {
      // The stop tells the stall as past, with what was saved, never a line of the encoder's log.
      ASSERT_TRUE(stopped.error);
      EXPECT_TRUE(stopped.error->starts_with("sändningen stoppades")) << *stopped.error;
      EXPECT_NE(stopped.error->find("; RTMP-strömmen stod still vid stoppet: servern tog inte emot något; «" +
                                    *started->file + "» är sparad"),
                std::string::npos)
          << *stopped.error;
      EXPECT_EQ(stopped.error->find('\n'), std::string::npos) << *stopped.error;
      EXPECT_EQ(stopped.error->find("vidare"), std::string::npos) << *stopped.error;
    }
    EXPECT_EQ(error_of(stopped).find("provnyckel"), std::string::npos);
    EXPECT_EQ(stopped.log.find("[info]"), std::string::npos) << stopped.log;
    const std::string probed = probe_streams(mp4);
    EXPECT_NE(probed.find("video"), std::string::npos) << probed;
  }
}

// A server takes nothing while its window only closes, or while what was sent stays
// unacknowledged; past the limit with data for it, that is a stall, which the next take ends.
TEST(StreamRunEnd, StallsAreJudgedByTime) {
  using namespace std::chrono_literals;
  const auto t0 = TcpStallJudge::Clock::time_point{} + 1h;
  TcpStallJudge judge(4000ms);
  const struct {
    const char* what;
    std::optional<TcpCounts> counts;
    std::chrono::milliseconds at;
    bool stalled;
  } steps[] = {
      {"first reading", TcpCounts{1000, 1000, 94000, 0}, 0ms, false},
      {"idle encoder: nothing to send", TcpCounts{1000, 1000, 94000, 0}, 5000ms, false},
      {"a reading server: the window stays fully open", TcpCounts{9000, 9000, 94000, 0}, 9500ms, false},
      {"its program stops reading: the window closes", TcpCounts{23000, 23000, 90000, 0}, 11000ms, false},
      {"the system takes more, the window closes further", TcpCounts{40000, 40000, 86000, 0}, 13000ms, false},
      {"past the limit", TcpCounts{60000, 59000, 81000, 0}, 15100ms, true},
      {"the window shut, data waits", TcpCounts{150000, 150000, 0, 4000}, 40000ms, true},
      {"read again: the window opens", TcpCounts{150000, 150000, 30000, 4000}, 40250ms, false},
      {"and keeps moving", TcpCounts{170000, 170000, 60000, 0}, 45000ms, false},
      {"the connection is gone", std::nullopt, 46000ms, false},
      {"a new one", TcpCounts{100, 100, 64000, 0}, 46250ms, false},
      {"a dead server: nothing acknowledged", TcpCounts{5000, 100, 64000, 0}, 47000ms, false},
      {"still nothing past the limit", TcpCounts{9000, 100, 64000, 0}, 50500ms, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(judge.stalled(step.counts, t0 + step.at), step.stalled);
  }
}

// A server paused mid-stream shows within seconds at the test picture's low bit rate, long before
// the system's buffers for the connection could fill, and the stall ends when it reads again.
TEST_F(StreamRunTest, AServerPausedMidStreamShowsWithinSeconds) {
  RtmpServer rtmp(dir());
  ASSERT_TRUE(rtmp.ready());
  const auto h = hub();
  const Environment env{{"ZINTRA_STREAM_KEY", "provnyckel"}, {"ZINTRA_STREAM_URL", rtmp.address()}};
  auto started = start_stream(h, env);
  ASSERT_TRUE(started) << started.error();
  // The stream flows: a viewer finds it, and its connection has carried some seconds.
  ASSERT_TRUE(eventually([&] {
    return !look_at_stream(rtmp.address() + "/provnyckel").empty();
  }));
  ASSERT_TRUE(eventually([&] { return stream_status(h, env).uptime_secs >= 6; }));
  ASSERT_FALSE(stream_status(h, env).error) << *stream_status(h, env).error;
  rtmp.pause();
  const auto paused = std::chrono::steady_clock::now();
  const std::string stall = "RTMP-strömmen står still: servern tar inte emot något; MP4 och HLS spelas in vidare";
  const bool shown = zx::testing::wait_until([&] { return error_of(stream_status(h, env)) == stall; }, std::chrono::seconds(10));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - paused).count();
  RecordProperty("stall_shown_after_ms", static_cast<int>(seconds * 1000));
  std::cout << "stall shown " << seconds << " s after the pause\n";
  EXPECT_TRUE(shown) << error_of(stream_status(h, env));
  EXPECT_TRUE(stream_status(h, env).running);
  rtmp.resume();
  EXPECT_TRUE(eventually([&] { return !stream_status(h, env).error; })) << error_of(stream_status(h, env));
  const StreamStatus stopped = stop_stream(h, env);
  EXPECT_FALSE(stopped.running);
}

// A stream server behind a link that passes less than the stream needs keeps answering, ever
// later: the hint tells how far behind it is, in whole seconds, and nothing says it stands still
// for good. The test picture's stream (about 1.1 kB/s) through 600 bytes a second.
TEST_F(StreamRunTest, AServerBehindASlowLinkIsToldWithItsLag) {
  RtmpServer rtmp(dir());
  ASSERT_TRUE(rtmp.ready());
  testing::SlowLink link(rtmp.port(), 600);
  const auto h = hub();
  const Environment env{{"ZINTRA_STREAM_KEY", "provnyckel"}, {"ZINTRA_STREAM_URL", link.address()}};
  auto started = start_stream(h, env);
  ASSERT_TRUE(started) << started.error();
  const auto start = std::chrono::steady_clock::now();
  const std::string lag = "RTMP-strömmen släpar: servern ligger ";
  auto hint = [&] { return stream_status(h, env).hint.value_or(""); };
  ASSERT_TRUE(eventually([&] { return hint().find(lag) != std::string::npos; }, std::chrono::seconds(180))) << hint();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("lag_shown_after_ms", static_cast<int>(seconds * 1000));
  std::cout << "lag shown " << seconds << " s after the start: " << hint() << "\n";
  // "N s efter": N whole seconds, at least the bound.
  const std::string told = hint().substr(hint().find(lag) + lag.size());
  EXPECT_GE(std::stoi(told), 2) << told;
  EXPECT_NE(told.find(" s efter"), std::string::npos) << told;
  EXPECT_TRUE(stream_status(h, env).running);
  const StreamStatus stopped = stop_stream(h, env);
  EXPECT_FALSE(stopped.running);
  EXPECT_FALSE(stopped.hint && stopped.hint->find(lag) != std::string::npos) << *stopped.hint;
}

// Stopped at once, or killed before it wrote a picture: the status names no MP4; a kill is told
// as such, with the log's tail from a line's start.
TEST_F(StreamRunTest, TheStatusNamesOnlyAnMp4WithPicturesAndTheRealEnd) {
  {
    const auto h = hub();
    auto started = start_stream(h, Environment{});
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->file);  // the recording under way
    const StreamStatus stopped = stop_stream(h, Environment{});
    EXPECT_FALSE(stopped.running);
    // Whatever ffmpeg had got to (an interrupt while it opens its input ends it with an error of
    // its own), the file holds no picture and is not named.
    EXPECT_FALSE(stopped.file);
  }
  {
    const auto h = hub();
    // An encoder that writes its header and then is killed.
    const std::string program = fake("ffmpeg",
                                     "printf 'varning: en lång rad som inte hör hit\\nffmpeg startade\\n' >&2\n"
                                     "echo > '" + (dir() / "ready").string() + "'\n"
                                     "exec cat > /dev/null");
    auto started = start_stream(h, Environment{}, {.program = program});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(started->file);
    std::ofstream(dir() / "data/sandning" / *started->file) << std::string(1263, 'h');
    ASSERT_TRUE(eventually([&] { return fs::exists(dir() / "ready"); }));
    int pid = 0;
    {
      auto s = h.state.lock();
      ASSERT_TRUE(s->current_run && s->current_run->encoder_child);
      pid = s->current_run->encoder_child->pid();
    }
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return !stream_status(h, Environment{}).running; }));
    const StreamStatus status = stream_status(h, Environment{});
    EXPECT_FALSE(status.file);
    ASSERT_TRUE(status.error);
    EXPECT_EQ(*status.error,
              "sändningen stoppades: ffmpeg avslutades av signal 9 (SIGKILL); MP4-filen fick ingen bild");
  }
}

// Two phones over SRT into their listener decoders; the cut shows in the program picture.
TEST_F(StreamRunTest, SrtCamerasAndTheCut) {
  const auto h = hub();
  const std::uint16_t red_port = free_port(SOCK_DGRAM);
  const std::uint16_t blue_port = free_port(SOCK_DGRAM);
  {
    auto s = h.state.lock();
    // This ffmpeg has no DeckLink: camera 1's card is as good as absent.
    s->cameras[0].source = DeckLinkSdi{"DeckLink Mini Recorder"};
    s->cameras[1].source = MobileSrtListener{red_port};
    s->cameras[2].source = MobileSrtListener{blue_port};
    s->hls = false;
    s->width = 640;
    s->height = 360;
  }
  h.active_camera->store(2);
  auto started = start_stream(h, Environment{});
  ASSERT_TRUE(started) << started.error();
  SrtSender red("red", red_port);
  SrtSender blue("blue", blue_port);
  // The program picture's middle, blue and red bytes.
  auto shows = [&](bool want_red) {
    red.keep_running();
    blue.keep_running();
    std::lock_guard lock(h.preview->mutex);
    if (h.preview->pixels.size() != kProgramFrameBytes) return false;
    const std::size_t at = (std::size_t{360} * kProgramWidth + 640) * 4;
    const int b = h.preview->pixels[at], r = h.preview->pixels[at + 2];
    return want_red ? (r > 180 && b < 80) : (b > 180 && r < 80);
  };
  EXPECT_TRUE(eventually([&] { return shows(true); }));
  h.active_camera->store(3);
  EXPECT_TRUE(eventually([&] { return shows(false); }));
  h.active_camera->store(2);
  EXPECT_TRUE(eventually([&] { return shows(true); }));
  // The status names the inputs that give pictures, never the absent card.
  const std::vector<std::uint8_t> both{2, 3};
  EXPECT_TRUE(eventually([&] {
    shows(true);
    return stream_status(h, Environment{}).video_on_air == both;
  })) << write_stream_status(stream_status(h, Environment{}));
  EXPECT_NE(write_stream_status(stream_status(h, Environment{})).find(R"("video_on_air":[2,3])"), std::string::npos);
  const StreamStatus stopped = stop_stream(h, Environment{});
  EXPECT_FALSE(stopped.error) << *stopped.error;
  EXPECT_FALSE(stopped.video_on_air);
}

// A phone that drops comes back by itself: its sending killed and started again on the same port,
// the camera's decoder (which ended with the connection) listens again and the camera returns to
// the air list, so it can be cut to; meanwhile the status says what to do.
TEST_F(StreamRunTest, AnSrtCameraThatDropsComesBack) {
  const auto h = hub();
  const std::uint16_t port = free_port(SOCK_DGRAM);
  {
    auto s = h.state.lock();
    s->cameras[1].source = MobileSrtListener{port};
    s->hls = false;
    s->width = 640;
    s->height = 360;
  }
  auto started = start_stream(h, Environment{});
  ASSERT_TRUE(started) << started.error();
  SrtSender phone("red", port);
  auto on_air = [&] {
    const auto status = stream_status(h, Environment{});
    const auto cameras = status.video_on_air.value_or(std::vector<std::uint8_t>{});
    return std::find(cameras.begin(), cameras.end(), 2) != cameras.end();
  };
  auto reason = [&] {
    const auto status = stream_status(h, Environment{});
    for (const auto& camera : status.video_off_air.value_or(std::vector<CameraWithoutPicture>{})) {
      if (camera.id == 2) return camera.reason;
    }
    return std::string();
  };
  // Each round: the phone sends, the camera is on air; the phone drops, the camera's decoder is
  // ended at the stall bound and it leaves the air list with what to do.
  const std::string remedy = " — starta sändningen i telefonen igen (SRT till port " + std::to_string(port) + ")";
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(eventually([&] {
      phone.keep_running();
      return on_air();
    })) << round
        << ": " << reason();
    EXPECT_TRUE(reason().empty()) << reason();
    phone.kill();
    // Ended at the stall bound ("står still") or by its own end ("ger ingen bild: ffmpeg avslutades").
    ASSERT_TRUE(eventually([&] {
      const auto why = reason();
      return !on_air() &&
             (why.starts_with("kamera 2 står still: ingen bild sedan") || why.starts_with("kamera 2 ger ingen bild"));
    })) << round
        << ": " << reason();
    EXPECT_TRUE(reason().ends_with(remedy)) << reason();
  }
  ASSERT_TRUE(eventually([&] {
    phone.keep_running();
    return on_air();
  })) << reason();
  const StreamStatus stopped = stop_stream(h, Environment{});
  EXPECT_FALSE(stopped.video_on_air);
}

// A phone that drops is off the air as soon as it is named so: the camera leaves "video_on_air"
// when "video_off_air" names it (never both), its decoder is ended at the stall bound, not at
// SRT's own time-out, so its listener is open again at once, and a phone that calls back once,
// within SRT's time-out and without retrying, is on the air again.
TEST_F(StreamRunTest, ADroppedPhoneIsOffTheAirWhenNamedAndCanCallBackAtOnce) {
  const auto h = hub();
  const std::uint16_t port = free_port(SOCK_DGRAM);
  {
    auto s = h.state.lock();
    s->cameras[1].source = MobileSrtListener{port};
    s->hls = false;
    s->width = 640;
    s->height = 360;
  }
  auto started = start_stream(h, Environment{});
  ASSERT_TRUE(started) << started.error();
  SrtSender phone("red", port);
  struct Look {
    bool on_air = false;
    bool named_off = false;
  };
  auto look = [&] {
    const auto status = stream_status(h, Environment{});
    const auto on = status.video_on_air.value_or(std::vector<std::uint8_t>{});
    const auto off = status.video_off_air.value_or(std::vector<CameraWithoutPicture>{});
    return Look{std::find(on.begin(), on.end(), 2) != on.end(),
                std::any_of(off.begin(), off.end(), [](const CameraWithoutPicture& c) { return c.id == 2; })};
  };
  ASSERT_TRUE(eventually([&] {
    phone.keep_running();
    return look().on_air;
  }));
  phone.kill();
  const auto dropped = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> left_air;
  ASSERT_TRUE(eventually([&] {
    const auto now = look();
    EXPECT_FALSE(now.on_air && now.named_off) << "on and off the air at once";
    if (!now.on_air && !left_air) left_air = std::chrono::steady_clock::now();
    return now.named_off;
  }));
  const auto named = std::chrono::steady_clock::now();
  RecordProperty("on_air_after_the_drop_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*left_air - dropped).count()));
  RecordProperty("named_off_after_the_drop_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(named - dropped).count()));
  // The phone calls back once, as soon as the operator sees it off the air: within SRT's own time-out
  // (about 5 s), which held the old decoder and its port.
  SrtSender again("red", port);
  again.keep_running();
  EXPECT_TRUE(eventually([&] {
    const auto now = look();
    EXPECT_FALSE(now.on_air && now.named_off) << "on and off the air at once";
    return now.on_air;
  })) << "the phone that called back is not on the air";
  RecordProperty(
      "on_air_again_after_the_call_back_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - named).count()));
  const StreamStatus stopped = stop_stream(h, Environment{});
  EXPECT_FALSE(stopped.video_on_air);
}

}  // namespace
}  // namespace zx::video
