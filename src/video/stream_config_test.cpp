/*
 * Sends JSON request bodies through read_stream_config_request and apply_stream_config, then
 * compares the returned text and the hub state with the expected values. Tests build a hub with
 * new_hub, pass a body to outcome, which answers "ok" or the Swedish refusal, and then lock the
 * hub's state to read what was stored. Camera delays are held both in the state and in the hub's
 * queues, so some tests look at both. The check, normalise, sort and octet functions are also
 * called directly at the end, without a hub.
 */
#include "video/stream_config.h"

#include <gtest/gtest.h>

namespace zx::video {
namespace {

// No data directory means the constructor skips its clean-up of broadcast files, and the
// ready-made usable probe means ffmpeg is not asked.
StreamHub new_hub() { return StreamHub(std::nullopt, FfmpegProbe{true, "libx264"}); }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A body that does
// not parse marks the test failed and goes on as an empty request, so in.error() is read only when
// there is an error.
StreamConfigIn request(std::string_view body) {
  auto in = read_stream_config_request(body);
  EXPECT_TRUE(in) << in.error().message;
  return in ? *in : StreamConfigIn{};
}

// Folds success and refusal into one string so that a table row can expect either. The empty
// Environment{} goes to the three-argument overload.
std::string outcome(const StreamHub& hub, std::string_view body) {
  auto result = apply_stream_config(hub, request(body), Environment{});
  return result ? "ok" : result.error();
}

// The ids come as 3, 1, 2 to exercise the sort, and the label and device carry padding to exercise
// the trim. The 5000 ms delay is over the limit, port 1024 is the lowest one accepted, and on_air
// is true so that the test can see it stored as false.
const char* kThree =
    R"([{"id":3,"label":" Läktare ","source":{"kind":"web","slot":3},"video_delay_ms":5000,"on_air":true},)"
    R"({"id":1,"label":"Ett","source":{"kind":"capture","device":" /dev/video2 "},"video_delay_ms":40},)"
    R"({"id":2,"label":"Två","source":{"kind":"srt","port":1024},"video_delay_ms":0}])";

TEST(StreamConfig, CamerasAreCheckedTrimmedSortedAndStoredOffAir) {
  const StreamHub hub = new_hub();
  ASSERT_EQ(outcome(hub, std::string(R"({"cameras":)") + kThree + "}"), "ok");
  // Declared after hub, so the guard is destroyed first; the hub's destructor takes this same lock
  // when the last copy goes.
  auto s = hub.state.lock();
  ASSERT_EQ(s->cameras.size(), 3u);
  EXPECT_EQ(s->cameras[0], (CameraSlot{1, "Ett", CaptureDevice{"/dev/video2"}, 40, false}));
  EXPECT_EQ(s->cameras[1], (CameraSlot{2, "Två", MobileSrtListener{1024}, 0, false}));
  EXPECT_EQ(s->cameras[2], (CameraSlot{3, "Läktare", MobileWebCamera{3}, 2000, false}));
  // Index 0 holds camera 1, since queues are indexed by id - 1. The third camera's 5000 ms must
  // arrive here as 2000 too, not only in the state.
  EXPECT_EQ((*hub.queues)[0].video_delay_ms.load(), 40u);
  EXPECT_EQ((*hub.queues)[2].video_delay_ms.load(), 2000u);
}

// Puts the given camera between valid cameras 1 and 3, so the count is right and only the middle
// entry can cause a refusal. An id of 1 there becomes a duplicate.
std::string cameras_with(std::string_view second) {
  return std::string(R"({"cameras":[{"id":1,"label":"A","source":{"kind":"test"},"video_delay_ms":0},)") +
         std::string(second) + R"(,{"id":3,"label":"C","source":{"kind":"test"},"video_delay_ms":0}]})";
}

TEST(StreamConfig, Refusals) {
  // One byte past the 80-byte limit; label80 sits exactly on it and is the row that expects "ok".
  const std::string long_label(81, 'x');
  const std::string label80(80, 'x');
  const struct {
    std::string body;
    std::string_view expected;
  } cases[] = {
      {R"({"cameras":[]})", "det ska finnas exakt tre kameror"},
      {R"({"cameras":[{"id":1,"label":"A","source":{"kind":"test"},"video_delay_ms":0},)"
       R"({"id":2,"label":"B","source":{"kind":"test"},"video_delay_ms":0}]})",
       "det ska finnas exakt tre kameror"},
      {cameras_with(R"({"id":4,"label":"B","source":{"kind":"test"},"video_delay_ms":0})"),
       "kameran ska vara 1, 2 eller 3"},
      {cameras_with(R"({"id":1,"label":"B","source":{"kind":"test"},"video_delay_ms":0})"),
       "varje kamera ska ha ett eget nummer"},
      {cameras_with(R"({"id":2,"label":"","source":{"kind":"test"},"video_delay_ms":0})"), "ogiltig kameratext"},
      {cameras_with(R"({"id":2,"label":"a..b","source":{"kind":"test"},"video_delay_ms":0})"), "ogiltig kameratext"},
      {cameras_with(R"({"id":2,"label":")" + long_label + R"(","source":{"kind":"test"},"video_delay_ms":0})"),
       "ogiltig kameratext"},
      {cameras_with(R"({"id":2,"label":")" + label80 + R"(","source":{"kind":"test"},"video_delay_ms":0})"), "ok"},
      {cameras_with(R"({"id":2,"label":"a\u0085b","source":{"kind":"test"},"video_delay_ms":0})"),
       "ogiltig kameratext"},
      {cameras_with(R"({"id":2,"label":"B","source":{"kind":"srt","port":1023},"video_delay_ms":0})"),
       "SRT-porten ska vara 1024\u201365535"},
      {cameras_with(R"({"id":2,"label":"B","source":{"kind":"web","slot":0},"video_delay_ms":0})"),
       "webbkameran ska peka på slot 1, 2 eller 3"},
      {cameras_with(R"({"id":2,"label":"B","source":{"kind":"capture","device":"-i"},"video_delay_ms":0})"),
       "ogiltig videokälla"},
      {cameras_with(R"({"id":2,"label":"B","source":{"kind":"capture","device":"a;b"},"video_delay_ms":0})"),
       "ogiltig videokälla"},
      {cameras_with(R"({"id":2,"label":"B","source":{"kind":"decklink","device":"../x"},"video_delay_ms":0})"),
       "ogiltig DeckLink-källa"},
      {cameras_with(R"({"id":2,"label":"B","source":{"kind":"url","url":"http://x"},"video_delay_ms":0})"),
       "kameraadressen ska börja med rtsp://, rtsps:// eller srt://"},
      {cameras_with(R"({"id":2,"label":"B","source":{"kind":"url","url":"rtsp://a b"},"video_delay_ms":0})"),
       "ogiltig kameraadress"},
      {R"({"video":{"kind":"url","url":"https://cam"}})",
       "kameraadressen ska börja med rtsp://, rtsps:// eller srt://"},
      {R"({"video":{"kind":"capture","device":"  "}})", "ogiltig videokälla"},
      {R"({"audio":{"kind":"device","device":"--dump"}})", "ogiltig ljudkälla"},
      {R"({"encoder":"vaapi"})", "kodaren ska vara libx264, h264_nvenc, h264_qsv eller h264_amf"},
      {R"({"encoder":""})", "kodaren ska vara libx264, h264_nvenc, h264_qsv eller h264_amf"},
      {R"({"sdi_output":"-f"})", "ogiltig SDI-utgång"},
      {R"({"multicast":"rtp://239.1.1.1:5000"})", "multicast ska börja med udp://"},
      {R"({"multicast":"udp://239.1.1.1"})", "multicast ska vara udp://239.x.x.x:port"},
      {R"({"multicast":"udp://239.1.1.300:5000"})", "ogiltig multicast-adress"},
      {R"({"multicast":"udp://239..1.1:5000"})", "ogiltig multicast-adress"},
      {R"({"multicast":"udp://223.1.1.1:5000"})", "multicast ska ligga i 224.0.0.0\u2013239.255.255.255"},
      {R"({"multicast":"udp://240.1.1.1:5000"})", "multicast ska ligga i 224.0.0.0\u2013239.255.255.255"},
      {R"({"multicast":"udp://239.1.1:5000"})", "multicast ska ligga i 224.0.0.0\u2013239.255.255.255"},
      {R"({"multicast":"udp://239.1.1.1:0"})", "ogiltig multicast-port"},
      {R"({"multicast":"udp://239.1.1.1:65536"})", "ogiltig multicast-port"},
      {R"({"multicast":"udp://239.1.1.1:50x"})", "ogiltig multicast-port"},
  };
  // Each row gets a new hub, so what one row stored cannot influence the next. The trace prints
  // the body with a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(outcome(new_hub(), c.body), c.expected);
  }
}

TEST(StreamConfig, ValuesAreLimitedAndNormalised) {
  const StreamHub hub = new_hub();
  ASSERT_EQ(outcome(hub, R"({"audio_delay_ms":2500,"sdi_delay_ms":90,"encoder":" NVIDIA ","width":641,)"
                         R"("height":721,"fps":0,"backup":false,"hls":false,"sdi_output":" DeckLink Duo (1) ",)"
                         R"("multicast":" udp://239.0.0.1:0050 ","audio":{"kind":"device","device":"hw:CARD=XUSB,DEV=0"}})"),
            "ok");
  {
    // The inner block ends the guard before the second request below needs the same state.
    auto s = hub.state.lock();
    EXPECT_EQ(s->audio_delay_ms, 2000u);
    // The request names no camera: sdi_delay_ms lands on camera 1, in its slot and in its queue.
    EXPECT_EQ(s->cameras[0].video_delay_ms, 90u);
    EXPECT_EQ((*hub.queues)[0].video_delay_ms.load(), 90u);
    EXPECT_EQ(s->encoder, "h264_nvenc");
    // Odd sizes drop to the even number below, 641 to 640 and 721 to 720, while fps 0 is raised to
    // the minimum of 10.
    EXPECT_EQ(s->width, 640u);
    EXPECT_EQ(s->height, 720u);
    EXPECT_EQ(s->fps, 10u);
    EXPECT_FALSE(s->backup);
    EXPECT_FALSE(s->hls);
    EXPECT_EQ(s->sdi_output, "DeckLink Duo (1)");
    EXPECT_EQ(s->multicast, "udp://239.0.0.1:50");
    EXPECT_EQ(s->audio, AudioSource{Device{"hw:CARD=XUSB,DEV=0"}});
  }
  // Out-of-range sizes and rates are clamped, not refused. A blank sdi_output or multicast clears
  // the value stored by the first request, whereas a blank encoder is refused.
  ASSERT_EQ(outcome(hub, R"({"width":4000,"height":100,"fps":120,"sdi_output":"   ","multicast":""})"), "ok");
  auto s = hub.state.lock();
  EXPECT_EQ(s->width, 1920u);
  EXPECT_EQ(s->height, 360u);
  EXPECT_EQ(s->fps, 60u);
  EXPECT_FALSE(s->sdi_output);
  EXPECT_FALSE(s->multicast);
}

TEST(StreamConfig, WidthsRoundDownToEven) {
  // 100 is raised to the minimum width of 640, and 1280 passes through unchanged.
  for (auto [in, out] : {std::pair{641u, 640u}, {1919u, 1918u}, {100u, 640u}, {1280u, 1280u}}) {
    const StreamHub hub = new_hub();
    ASSERT_EQ(outcome(hub, R"({"width":)" + std::to_string(in) + "}"), "ok");
    EXPECT_EQ(hub.state.lock()->width, out) << in;
  }
}

// One hub takes all three requests, so each source must replace the one before it.
TEST(StreamConfig, VideoBecomesCameraOne) {
  const StreamHub hub = new_hub();
  ASSERT_EQ(outcome(hub, R"({"video":{"kind":"url","url":" rtsp://cam/1 "}})"), "ok");
  EXPECT_EQ(hub.state.lock()->cameras[0].source, CameraSource{MobileNetworkUrl{"rtsp://cam/1"}});
  ASSERT_EQ(outcome(hub, R"({"video":{"kind":"decklink","device":"DeckLink Mini Recorder"}})"), "ok");
  EXPECT_EQ(hub.state.lock()->cameras[0].source, CameraSource{DeckLinkSdi{"DeckLink Mini Recorder"}});
  ASSERT_EQ(outcome(hub, R"({"video":{"kind":"test"}})"), "ok");
  EXPECT_EQ(hub.state.lock()->cameras[0].source, CameraSource{TestPattern{}});
}

TEST(StreamConfig, EarlierFieldsStayWhenALaterOneIsRefused) {
  // Audio comes after cameras and before fps in the fixed order. The refused audio therefore
  // leaves the new cameras stored, while fps keeps its initial 30 instead of the requested 25.
  const StreamHub hub = new_hub();
  EXPECT_EQ(outcome(hub, std::string(R"({"cameras":)") + kThree +
                             R"(,"audio":{"kind":"device","device":"a..b"},"fps":25})"),
            "ogiltig ljudkälla");
  auto s = hub.state.lock();
  EXPECT_EQ(s->cameras[2].label, "Läktare");  // stored
  EXPECT_EQ(s->fps, 30u);                     // not reached
  // The queue delays are set only by a configuration that went through.
  EXPECT_EQ((*hub.queues)[0].video_delay_ms.load(), 180u);
}

TEST(StreamConfig, NothingChangesWhileRunning) {
  const StreamHub hub = new_hub();
  // Sets the flag directly, so no broadcast is started. The temporary guard is gone at the end of
  // the statement, before outcome needs the state.
  hub.state.lock()->running = true;
  // "x264" is an accepted encoder name, so the refusal can come only from the running flag. The
  // empty body shows that even a request without fields is refused then.
  EXPECT_EQ(outcome(hub, R"({"encoder":"x264"})"), "stoppa sändningen innan du byter källa eller fördröjning");
  EXPECT_EQ(outcome(hub, ""), "stoppa sändningen innan du byter källa eller fördröjning");
}

TEST(StreamConfig, EmptyRequestAnswersTheStatus) {
  const StreamHub hub = new_hub();
  auto status = apply_stream_config(hub, StreamConfigIn{}, Environment{});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->cameras.size(), 3u);
  EXPECT_EQ(status->encoder, "libx264");
}

TEST(StreamConfig, CheckFunctions) {
  // The en dash is several bytes in UTF-8 and is accepted inside the text; only the outer spaces
  // go.
  EXPECT_EQ(check_device_text("  Kamera 2 \u2013 Mobil  ", "m").value(), "Kamera 2 \u2013 Mobil");
  EXPECT_FALSE(check_device_text("a\tb", "m"));
  EXPECT_EQ(check_device_name("hw:CARD=XUSB,DEV=0", "m").value(), "hw:CARD=XUSB,DEV=0");
  EXPECT_EQ(check_device_name("Mikrofon (Realtek Audio)", "m").value(), "Mikrofon (Realtek Audio)");
  for (const char* bad : {"-f", "a|b", "a'b", "a\"b", "a$b", "a`b", "a\\b"}) EXPECT_FALSE(check_device_name(bad, "m")) << bad;
  EXPECT_EQ(check_camera_url(" srt://10.0.0.2:9000?mode=caller ").value(), "srt://10.0.0.2:9000?mode=caller");
  // U+00A0, the no-break space, counts as white space here although it is not ASCII.
  EXPECT_EQ(check_camera_url("rtsp://x\u00a0y").error(), "ogiltig kameraadress");
  // The prefix is 7 bytes, so 293 more make exactly the permitted 300 and 294 make 301.
  EXPECT_EQ(check_camera_url("rtsp://" + std::string(293, 'a')).value().size(), 300u);
  EXPECT_EQ(check_camera_url("rtsp://" + std::string(294, 'a')).error(), "ogiltig kameraadress");
  for (auto [in, out] : {std::pair{"x264", "libx264"}, {"Mjukvara", "libx264"}, {"QSV", "h264_qsv"},
                         {"intel", "h264_qsv"}, {"amd", "h264_amf"}, {"h264_amf", "h264_amf"}, {"nvenc", "h264_nvenc"}}) {
    EXPECT_EQ(normalize_encoder_name(in).value(), out);
  }
  // The two slots with id 3 are labelled "c" and "d" in that order. The result "abcd" therefore
  // proves both the order by id and that equal ids keep their places.
  std::vector<CameraSlot> slots = {{3, "c", TestPattern{}, 0, false}, {1, "a", TestPattern{}, 0, false},
                                   {3, "d", TestPattern{}, 0, false}, {2, "b", TestPattern{}, 0, false}};
  sort_stream_entries(slots);
  EXPECT_EQ(slots[0].label + slots[1].label + slots[2].label + slots[3].label, "abcd");
}

TEST(StreamConfig, DottedOctets) {
  EXPECT_EQ(*parse_dotted_octets("239.1.2.3"), (std::vector<std::uint8_t>{239, 1, 2, 3}));
  EXPECT_EQ(parse_dotted_octets("239.1.2")->size(), 3u);
  EXPECT_EQ(*parse_dotted_octets("+1.2"), (std::vector<std::uint8_t>{1, 2}));
  // An empty part is an error wherever it stands: between two dots, after a trailing dot, or as
  // the whole of an empty text.
  for (auto bad : {"239..2.3", "239.1.2.300", "", "a.b", "239.1.2.3."}) {
    SCOPED_TRACE(bad);
    auto parsed = parse_dotted_octets(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "ogiltig multicast-adress");
  }
}

}  // namespace
}  // namespace zx::video
