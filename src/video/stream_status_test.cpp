/*
 * Checks the stream status from three sides: how it is gathered from a hub and an environment, how
 * it is written as JSON, and what its helpers for the hint, the key and the addresses answer. The
 * hubs start no broadcast: the tests set their state through its lock and let the guard go before
 * they ask for the status. JSON is compared as text, since key order and left-out keys count too.
 * The LAN fallback needs a network without routes, so one test runs this same program again in
 * such a namespace and reads its exit status.
 */
#include "video/stream_status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "core/platform.h"
#include "video/sources.h"
#include "video/stream_hub.h"

namespace zx::video {
namespace {

TEST(StreamStatus, FreshHubInKeyOrder) {
  const StreamHub hub(std::nullopt, FfmpegProbe{true, "x"});
  StreamStatus status = stream_status(hub, Environment{});
  // The address depends on the machine, so it is only checked for being there and then replaced by
  // a fixed one; the whole text can then be compared.
  EXPECT_FALSE(status.lan_ip.empty());
  status.lan_ip = "192.168.1.20";
  EXPECT_EQ(write_stream_status(status),
            "{\"ffmpeg\":true,\"running\":false,\"uptime_secs\":0,"
            "\"video\":{\"kind\":\"capture\",\"device\":\"/dev/video0\"},\"audio\":{\"kind\":\"silent\"},"
            "\"cameras\":[{\"id\":1,\"label\":\"Kamera 1 \u2013 SDI Total\",\"source\":{\"kind\":\"capture\","
            "\"device\":\"/dev/video0\"},\"video_delay_ms\":180,\"on_air\":true},"
            "{\"id\":2,\"label\":\"Kamera 2 \u2013 Mobil Predikstol\",\"source\":{\"kind\":\"srt\",\"port\":9001},"
            "\"video_delay_ms\":0,\"on_air\":false},"
            "{\"id\":3,\"label\":\"Kamera 3 \u2013 Mobil Lovs\u00e5ng\",\"source\":{\"kind\":\"srt\",\"port\":9002},"
            "\"video_delay_ms\":0,\"on_air\":false}],"
            "\"active_camera_id\":1,\"audio_delay_ms\":200,\"encoder\":\"libx264\",\"encoder_active\":\"libx264\","
            "\"width\":1920,\"height\":1080,\"fps\":30,\"backup\":true,\"hls\":true,\"hls_url\":\"/live/stream.m3u8\","
            "\"lan_ip\":\"192.168.1.20\",\"stream_key_set\":false,\"stream_url\":\"rtmp://a.rtmp.youtube.com/live2\","
            "\"log\":\"\",\"frames\":0,\"frames_dropped\":0}");
}

TEST(StreamStatus, OptionalKeysActiveCameraAndListenerVideo) {
  const StreamHub hub(std::nullopt, FfmpegProbe{});
  {
    // The hub is const, yet its state can be changed through the lock. The block ends the guard
    // before the status is gathered below.
    auto s = hub.state.lock();
    s->cameras[0].source = MobileSrtListener{9001};
    s->cameras[2].on_air = true;  // stored flags are not what the status shows
    s->file = "live-2026-12-14-1.mp4";
    s->sdi_output = "DeckLink Mini Monitor";
    s->multicast = "udp://239.0.0.1:5000";
    s->error = "ffmpeg avslutade";
    s->log = "rad";
  }
  // The active camera is kept outside the locked state, and on_air is worked out from it: id 2 is
  // cameras[1], so that one is on air while the flag stored in cameras[2] is dropped.
  hub.active_camera->store(2);
  const StreamStatus status = stream_status(hub, Environment{{"ZINTRA_STREAM_KEY", " abc "}});
  // A listener source shows up in `video` as the address ffmpeg listens on, here with port 9001 in
  // it.
  EXPECT_EQ(status.video, VideoSource{RtspOrUrl{"srt://0.0.0.0:9001?mode=listener"}});
  EXPECT_FALSE(status.cameras[0].on_air);
  EXPECT_TRUE(status.cameras[1].on_air);
  EXPECT_FALSE(status.cameras[2].on_air);
  EXPECT_EQ(status.active_camera_id, 2u);
  EXPECT_TRUE(status.stream_key_set);
  const std::string json = write_stream_status(status);
  // One unbroken fragment checks the order as well: file, sdi_output and multicast stand between
  // hls_url and lan_ip.
  EXPECT_NE(json.find(R"("hls_url":"/live/stream.m3u8","file":"live-2026-12-14-1.mp4","sdi_output":"DeckLink Mini Monitor","multicast":"udp://239.0.0.1:5000","lan_ip")"),
            std::string::npos)
      << json;
  // The closing brace belongs to the fragment: after the error nothing more may follow, so no hint
  // is written for a hub that is not running.
  EXPECT_NE(json.find(R"("log":"rad","frames":0,"frames_dropped":0,"error":"ffmpeg avslutade"})"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("abc"), std::string::npos);  // the key itself never
}

// What the start left out and an encoder that does not keep up show as the hint while it runs;
// the pictures of the last run are still told after it ended, its hint is not.
TEST(StreamStatus, HintAndPictures) {
  // The share is dropped / (frames + dropped), rounded down: 49 of 999 is 4.9 % and gives nothing,
  // 5 of 100 gives the hint, 200 of 300 reads 66 %. With 9 of 29 the share is high, but the total
  // is too small. A start note stands first, joined to the encoder's hint by " · ".
  const struct {
    std::string note;
    std::uint64_t frames, dropped;
    std::optional<std::string> hint;
  } cases[] = {
      {"", 0, 0, std::nullopt},
      {"", 950, 49, std::nullopt},  // under 5 %
      {"", 20, 9, std::nullopt},    // too few to judge
      {"", 95, 5, "kodaren hinner inte med: 5 % av bilderna har hoppats över"},
      {"", 100, 200, "kodaren hinner inte med: 66 % av bilderna har hoppats över"},
      {"ljudet saknas", 0, 0, "ljudet saknas"},
      {"ljudet saknas", 10, 90, "ljudet saknas · kodaren hinner inte med: 90 % av bilderna har hoppats över"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note + " " + std::to_string(c.frames) + "/" + std::to_string(c.dropped));
    EXPECT_EQ(stream_hint(c.note, c.frames, c.dropped), c.hint);
  }
  const StreamHub hub(std::nullopt, FfmpegProbe{});
  {
    auto s = hub.state.lock();
    // 100 dropped of 400 in all gives the 25 % expected below.
    s->frames = 300;
    s->frames_dropped = 100;
    s->start_note = "ljudet saknas";
    s->running = true;
  }
  const std::string json = write_stream_status(stream_status(hub, Environment{}));
  EXPECT_NE(json.find(R"("frames":300,"frames_dropped":100,"hint":"ljudet saknas · kodaren hinner inte med: 25 %)"),
            std::string::npos)
      << json;
  // The guard is a temporary and goes at the end of this statement. Counts and note stay as they
  // were, so only `running` can make the hint disappear.
  hub.state.lock()->running = false;
  const std::string stopped = write_stream_status(stream_status(hub, Environment{}));
  EXPECT_NE(stopped.find(R"("frames":300,"frames_dropped":100})"), std::string::npos) << stopped;
  EXPECT_EQ(stopped.find("hint"), std::string::npos) << stopped;
}

TEST(StreamStatus, EnvironmentReaders) {
  const struct {
    Environment env;
    std::optional<std::string> key;
    std::string url;
  } cases[] = {
      {{}, std::nullopt, kDefaultStreamUrl},
      {{{"ZINTRA_STREAM_KEY", "   "}}, std::nullopt, kDefaultStreamUrl},
      {{{"ZINTRA_STREAM_KEY", "\xff"}}, std::nullopt, kDefaultStreamUrl},
      {{{"ZINTRA_STREAM_KEY", "k-1"}, {"ZINTRA_STREAM_URL", " rtmp://ingest.local/app/// "}}, "k-1",
       "rtmp://ingest.local/app"},
      {{{"ZINTRA_STREAM_URL", "rtmps://x/y"}}, std::nullopt, "rtmps://x/y"},
      {{{"ZINTRA_STREAM_URL", "https://x/y"}}, std::nullopt, kDefaultStreamUrl},
      {{{"ZINTRA_STREAM_URL", "RTMP://x"}}, std::nullopt, kDefaultStreamUrl},
      {{{"ZINTRA_STREAM_URL", "///"}}, std::nullopt, kDefaultStreamUrl},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_stream_key(c.env), c.key);
    EXPECT_EQ(read_stream_url(c.env), c.url);
  }
}

// Run again, alone, inside a network namespace without routes (see the test below).
TEST(StreamStatus, TryStreamStatusGivesNoneWhileItsLocksAreHeldElsewhere) {
  const StreamHub hub(std::nullopt, FfmpegProbe{true, "x"});
  hub.active_camera->store(2);
  // Asks from a second thread, because the test's own thread holds the lock in the blocks below
  // and the question is what others get meanwhile. The join makes `tried` complete before it is
  // returned.
  const auto tried_elsewhere = [&hub] {
    std::optional<StreamStatus> tried;
    std::thread([&] { tried = try_stream_status(hub); }).join();
    return tried;
  };
  {
    auto state = hub.state.lock();  // a start holds it while it spawns the encoder
    EXPECT_FALSE(tried_elsewhere());
  }
  {
    // The state lock went with the block above, so a refusal here comes from the environment lock
    // alone.
    auto env = lock_process_environment();  // a child process being spawned
    EXPECT_FALSE(tried_elsewhere());
  }
  const auto tried = tried_elsewhere();
  ASSERT_TRUE(tried);
  // With both locks free, the trying variant must tell the same as the waiting one, here for a hub
  // whose active camera is not the default.
  EXPECT_EQ(write_stream_status(*tried), write_stream_status(stream_status(hub)));
}

TEST(StreamStatus, LanAddressWithoutRouteChild) {
  // The variable is set only by the test below, so an ordinary run of the whole suite skips this
  // one instead of failing on a machine that has a route.
  if (std::getenv("ZX_EXPECT_NO_ROUTE") == nullptr) GTEST_SKIP() << "runs inside unshare -n only";
  EXPECT_EQ(lan_address(), "127.0.0.1");
}

TEST(StreamStatus, LanAddressWithoutRoute) {
  const std::string self = platform::executable_path().value().string();
  // A trial run with `true` tells whether this user may create a network namespace at all. Without
  // it, a missing permission would look like a wrong address.
  auto probe = ChildProcess::spawn("unshare", {"-n", "true"});
  if (!probe || probe->wait() != 0) GTEST_SKIP() << "no network namespaces here";
  // `env` sets the variable for the child alone and leaves this process's environment untouched.
  // The variable and the test name in the filter must match the test above: gtest also exits with
  // 0 when the test was skipped or none matched.
  auto child = ChildProcess::spawn(
      "env", {"ZX_EXPECT_NO_ROUTE=1", "unshare", "-n", self, "--gtest_filter=StreamStatus.LanAddressWithoutRouteChild"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 0);
}

// The written status over every member: each optional one absent, present and empty, Swedish texts
// and characters that need escapes.
TEST(StreamStatusJson, WrittenBytes) {
  StreamStatus bare;
  // hls_url has a default that is not empty, which `full` keeps and shows in its expected text;
  // here it is cleared to see an empty one written.
  bare.hls_url.clear();
  bare.active_camera_id = 0;
  StreamStatus full;
  full.ffmpeg = true;
  full.running = true;
  // The largest 64-bit value, 2^64 - 1, must come out digit by digit; a detour through a signed or
  // floating-point number would change it. The delay of 4294967295 below does the same for 32
  // bits.
  full.uptime_secs = 18446744073709551615u;
  full.video = RtspOrUrl{"srt://0.0.0.0:9001?mode=listener"};
  full.audio = Device{"hw:X32 \"USB\""};
  full.cameras = {{1, "Kamera 1 \u2013 SDI Total", CaptureDevice{"/dev/video0"}, 180, true},
                  {3, "Läktare \"öst\"", MobileWebCamera{2}, 4294967295u, false}};
  full.active_camera_id = 3;
  full.audio_delay_ms = 200;
  full.encoder = "h264_nvenc";
  full.encoder_active = "libx264";
  full.width = 1280;
  full.height = 720;
  full.fps = 25;
  full.backup = true;
  full.hls = true;
  full.file = "gudstjänst-2026-12-14.mp4";
  // Present but empty: the key is written with "", since only an absent value leaves it out.
  full.sdi_output = "";
  full.multicast = "udp://239.0.0.1:5000";
  full.lan_ip = "10.0.0.2";
  full.stream_key_set = true;
  full.stream_url = "rtmps://x/live2";
  full.log = "rad 1\nrad 2\t\u0001";
  full.frames = 300;
  full.frames_dropped = 12;
  full.error = "ffmpeg avslutades (kod 1): Input/output error";
  full.hint = "ljudet saknas · kodaren hinner inte med";
  // A present false is written, unlike the absent value in `bare`.
  full.audio_on_air = false;
  full.video_on_air = std::vector<std::uint8_t>{2, 3};
  full.video_off_air = std::vector<CameraWithoutPicture>{{1, "kamera 1 står still: ingen bild sedan 17:02:13 (6 s)"}};
  StreamStatus empty_lists = bare;
  empty_lists.error = "";
  empty_lists.hint = "";
  empty_lists.audio_on_air = true;
  empty_lists.video_on_air = std::vector<std::uint8_t>{};
  empty_lists.video_off_air = std::vector<CameraWithoutPicture>{{0, ""}};
  // Left without its closing brace, so that the "empty" case can append its optional keys to the
  // same beginning.
  const std::string bare_head =
      "{\"ffmpeg\":false,\"running\":false,\"uptime_secs\":0,\"video\":{\"kind\":\"test\"},"
      "\"audio\":{\"kind\":\"silent\"},\"cameras\":[],\"active_camera_id\":0,\"audio_delay_ms\":0,\"encoder\":\"\","
      "\"encoder_active\":\"\",\"width\":0,\"height\":0,\"fps\":0,\"backup\":false,\"hls\":false,\"hls_url\":\"\","
      "\"lan_ip\":\"\",\"stream_key_set\":false,\"stream_url\":\"\",\"log\":\"\",\"frames\":0,\"frames_dropped\":0";
  const struct {
    const char* name;
    // Points at the statuses above, which must outlive the table.
    const StreamStatus* status;
    std::string expected;
  } cases[] = {
      {"bare", &bare, bare_head + "}"},
      {"empty", &empty_lists,
       bare_head + ",\"error\":\"\",\"hint\":\"\",\"audio_on_air\":true,\"video_on_air\":[],"
                   "\"video_off_air\":[{\"id\":0,\"reason\":\"\"}]}"},
      {"full", &full,
       "{\"ffmpeg\":true,\"running\":true,\"uptime_secs\":18446744073709551615,"
       "\"video\":{\"kind\":\"url\",\"url\":\"srt://0.0.0.0:9001?mode=listener\"},"
       "\"audio\":{\"kind\":\"device\",\"device\":\"hw:X32 \\\"USB\\\"\"},"
       "\"cameras\":[{\"id\":1,\"label\":\"Kamera 1 \u2013 SDI Total\",\"source\":{\"kind\":\"capture\","
       "\"device\":\"/dev/video0\"},\"video_delay_ms\":180,\"on_air\":true},"
       "{\"id\":3,\"label\":\"Läktare \\\"öst\\\"\",\"source\":{\"kind\":\"web\",\"slot\":2},"
       "\"video_delay_ms\":4294967295,\"on_air\":false}],"
       "\"active_camera_id\":3,\"audio_delay_ms\":200,\"encoder\":\"h264_nvenc\",\"encoder_active\":\"libx264\","
       "\"width\":1280,\"height\":720,\"fps\":25,\"backup\":true,\"hls\":true,\"hls_url\":\"/live/stream.m3u8\","
       "\"file\":\"gudstjänst-2026-12-14.mp4\",\"sdi_output\":\"\",\"multicast\":\"udp://239.0.0.1:5000\","
       "\"lan_ip\":\"10.0.0.2\",\"stream_key_set\":true,\"stream_url\":\"rtmps://x/live2\","
       "\"log\":\"rad 1\\nrad 2\\t\\u0001\",\"frames\":300,\"frames_dropped\":12,"
       "\"error\":\"ffmpeg avslutades (kod 1): Input/output error\","
       "\"hint\":\"ljudet saknas · kodaren hinner inte med\",\"audio_on_air\":false,\"video_on_air\":[2,3],"
       "\"video_off_air\":[{\"id\":1,\"reason\":\"kamera 1 står still: ingen bild sedan 17:02:13 (6 s)\"}]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_stream_status(*c.status), c.expected);
  }
}

}  // namespace
}  // namespace zx::video
