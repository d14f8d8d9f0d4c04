/*
 * Checks the operator's view of a state: the status built by ndi_status, its JSON and hints, the
 * start-up line, the link grading, the preview pictures and the page insertion. Several tests take
 * a state in mode Off and set its fields directly, without setters or a library, because
 * ndi_status derives its values from the fields at each call. Others fill an NdiStatus by hand and
 * check only the text made from it. Replies are compared as text, so key order, omitted keys and
 * number format are part of the check.
 */
#include "video/ndi_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "video/frame_drawing.h"
#include "video/ndi_state.h"

namespace zx::video {
namespace {

// The word "off" holds the state in Off even where a runtime is installed, which leaving the mode
// out would not. The setter only reports true, so the process environment is not touched.
std::shared_ptr<NdiState> off_state() {
  return start_ndi("off", Environment{}, [](const std::string&, const std::string&) { return true; });
}

TEST(NdiStatus, ModeOffWithoutActivity) {
  auto s = off_state();
  // The delimiter j is needed because the default name ends in a parenthesis followed by a quote,
  // which would close a plain raw string. The unset runtime_path, receive_name and sdk_version
  // leave no key behind, while zero floats print as 0.0.
  EXPECT_EQ(serialize_ndi_status(ndi_status(*s)),
            R"j({"mode":"off","runtime":false,"plugin":false,"send":false,"send_name":"Voved (zintrax)",)j"
            R"j("send_audio":true,"receive":false,"program":false,"width":1280,"height":720,"fps":30,)j"
            R"j("sample_rate":48000,"frames_sent":0,"frames_recv":0,"audio_sent":0,"audio_recv":0,)j"
            R"j("peak_send":0.0,"peak_recv":0.0,"sources":[],"hint":"Installera NDI Runtime (https://ndi.video/tools/) )j"
            R"j(på kyrkdatorn för att sända och ta emot video/ljud. zintrax har NDI inbyggt; OBS-NDI-plugin och NDI )j"
            R"j(Screen Capture behövs inte. --ndi demo utan Runtime.","hdr":"sdr","bit_depth":8,"wan":false,)j"
            R"j("wan_quality":"lan","extra_ips":"","groups":"","discovery_server":"","monitor":{"alert":"ok",)j"
            R"j("connections":0,"fps_actual":0.0,"packet_loss_pct":0.0,"jitter_ms":0.0,"dropped_video":0,)j"
            R"j("dropped_audio":0,"queue_video":0,"hint":"NDI 6.3-övervakning: inga paketförluster eller jitter som )j"
            R"j(påverkar sändningen."},"layout":"full","alpha":false})j");
}

TEST(NdiStatus, OptionalKeysRuntimeHintAndSources) {
  auto s = off_state();
  // Setting the mode is enough for the status to report a runtime as present; no library is loaded
  // in this test.
  s->mode = NdiMode::Runtime;
  s->runtime_path = std::filesystem::path("/opt/ndi/lib/libndi.so.6");
  // receive is not set anywhere here: it follows from a chosen name, whereas program stays false.
  s->receive_name = "Kör";
  s->sources = {{"Kör", "ndi://demo/kor"}, {"Utan", std::nullopt}};
  s->sdk_version = "6.3";
  // 0.08 has no exact float value. The reply must show the short form, not the longer digits that
  // appear when the float is widened to double.
  s->peak_send = 0.08f;
  const auto status = ndi_status(*s);
  const auto text = serialize_ndi_status(status);
  EXPECT_THAT(text, ::testing::HasSubstr(R"("mode":"runtime","runtime":true,"runtime_path":"/opt/ndi/lib/libndi.so.6",)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("receive":true,"receive_name":"Kör","program":false,)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("peak_send":0.08,)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("sources":[{"name":"Kör","url":"ndi://demo/kor"},{"name":"Utan"}],)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("queue_video":0,"sdk_version":"6.3","hint":)"));
  EXPECT_EQ(status.hint,
            "NDI Runtime /opt/ndi/lib/libndi.so.6 — 10-bit HDR, WAN och 6.3-övervakning inbyggt. Lower Thirds sänds som "
            "BGRA med alpha. Inget insticksprogram.");
  // Without a path the hint says "laddad" in its place, so the sentence still reads well.
  s->runtime_path.reset();
  EXPECT_THAT(ndi_status(*s).hint, ::testing::StartsWith("NDI Runtime laddad — "));
  s->mode = NdiMode::Demo;
  EXPECT_THAT(ndi_status(*s).hint, ::testing::StartsWith("Demo-läge: sänd och ta emot utan NDI Runtime."));
}

// The layout overrides the picture mode: LowerThird carries alpha, and even with Pq it is reported
// as 8 bits. With Full, Pq and Hlg give 10 bits and Sdr gives 8.
TEST(NdiStatus, BitDepthAndAlphaFollowPictureModeAndLayout) {
  auto s = off_state();
  const struct {
    NdiHdrMode hdr;
    NdiLayout layout;
    int bits;
    bool alpha;
  } cases[] = {
      {NdiHdrMode::Pq, NdiLayout::LowerThird, 8, true},
      {NdiHdrMode::Pq, NdiLayout::Full, 10, false},
      {NdiHdrMode::Hlg, NdiLayout::Full, 10, false},
      {NdiHdrMode::Sdr, NdiLayout::Full, 8, false},
  };
  for (const auto& c : cases) {
    s->hdr = c.hdr;
    s->layout = c.layout;
    const auto status = ndi_status(*s);
    EXPECT_EQ(status.bit_depth, c.bits);
    EXPECT_EQ(status.alpha, c.alpha);
  }
}

TEST(NdiStatus, AlertThresholds) {
  const float nan = std::nanf("");
  // The limits themselves count: 0.5 and 2.0 reach their level, while 0.49 with 7.99 reaches none.
  // In the row with 0.4 and 8.0 the jitter alone gives the warning. The last two rows show that a
  // NaN loss neither raises an alert nor hides one caused by jitter.
  const struct {
    float loss;
    float jitter;
    NdiAlertLevel alert;
  } cases[] = {
      {0.0f, 0.0f, NdiAlertLevel::Ok},     {0.4f, 8.0f, NdiAlertLevel::Warn},  {0.5f, 0.0f, NdiAlertLevel::Warn},
      {2.0f, 0.0f, NdiAlertLevel::Alarm},  {0.0f, 20.0f, NdiAlertLevel::Alarm}, {0.49f, 7.99f, NdiAlertLevel::Ok},
      {nan, nan, NdiAlertLevel::Ok},       {nan, 20.0f, NdiAlertLevel::Alarm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.loss) + " " + std::to_string(c.jitter));
    EXPECT_EQ(grade_ndi_link(c.loss, c.jitter), c.alert);
  }
  auto s = off_state();
  // Jitter is still 0, so the loss alone sets level and hint, here exactly on the alarm limit and
  // further down exactly on the warning limit.
  s->packet_loss_pct = 2.0f;
  const auto monitor = ndi_status(*s).monitor;
  EXPECT_EQ(monitor.alert, NdiAlertLevel::Alarm);
  EXPECT_EQ(monitor.hint, "Larm: paketförlust eller jitter som kan synas i produktion. Byt till WAN-läge eller kabel.");
  s->packet_loss_pct = 0.5f;
  EXPECT_EQ(ndi_status(*s).monitor.hint,
            "Varning: jitter eller lätt paketförlust — kolla switch/Wi-Fi innan gudstjänsten.");
}

// Every member set, every optional present, every enumeration off its default: the reply's exact
// bytes, in its fixed key order.
TEST(NdiStatus, EveryMemberInItsPlace) {
  NdiStatus s;
  s.mode = NdiMode::Demo;
  s.runtime = true;
  s.runtime_path = "/opt/ndi/libndi.so.6";
  s.plugin = true;
  s.send = true;
  // The quotes inside the name must come out escaped, while the letter ä passes through unchanged.
  s.send_name = "Sänd \"A\"";
  s.send_audio = false;
  s.receive = true;
  s.receive_name = "Kör";
  s.program = true;
  s.width = 1920;
  s.height = 1080;
  s.fps = 50;
  s.sample_rate = 44100;
  // The largest 64-bit value, 2^64 - 1, has to come out digit for digit; a detour through double
  // would round it up to 18446744073709551616.
  s.frames_sent = 18446744073709551615ull;
  s.frames_recv = 2;
  s.audio_sent = 3;
  s.audio_recv = 4;
  // Like 29.97f in the monitor, this must print in its short form, while the whole number 1.0f
  // below keeps its ".0".
  s.peak_send = 0.1f;
  s.peak_recv = 1.0f;
  s.sources = {{"Kör", "ndi://kor"}, {"Utan", std::nullopt}};
  s.hint = "h";
  s.hdr = NdiHdrMode::Pq;
  s.bit_depth = 10;
  s.wan = true;
  s.wan_quality = NdiWanQuality::Wan;
  s.extra_ips = "10.0.0.2";
  s.groups = "g";
  s.discovery_server = "10.0.0.1";
  // Filled by position, in the order the members are declared: 3 is connections, 5 and 6 are the
  // dropped counts and 7 is queue_video. Reordering NdiMonitor would shift these values.
  s.monitor = {NdiAlertLevel::Alarm, 3, 29.97f, 2.5f, 20.25f, 5, 6, 7, "6.3", "larm"};
  s.layout = NdiLayout::LowerThird;
  s.alpha = true;
  EXPECT_EQ(serialize_ndi_status(s),
            R"({"mode":"demo","runtime":true,"runtime_path":"/opt/ndi/libndi.so.6","plugin":true,"send":true,)"
            R"("send_name":"Sänd \"A\"","send_audio":false,"receive":true,"receive_name":"Kör","program":true,)"
            R"("width":1920,"height":1080,"fps":50,"sample_rate":44100,"frames_sent":18446744073709551615,)"
            R"("frames_recv":2,"audio_sent":3,"audio_recv":4,"peak_send":0.1,"peak_recv":1.0,)"
            R"("sources":[{"name":"Kör","url":"ndi://kor"},{"name":"Utan"}],"hint":"h","hdr":"pq","bit_depth":10,)"
            R"("wan":true,"wan_quality":"wan","extra_ips":"10.0.0.2","groups":"g","discovery_server":"10.0.0.1",)"
            R"("monitor":{"alert":"alarm","connections":3,"fps_actual":29.97,"packet_loss_pct":2.5,"jitter_ms":20.25,)"
            R"("dropped_video":5,"dropped_audio":6,"queue_video":7,"sdk_version":"6.3","hint":"larm"},)"
            R"("layout":"lower_third","alpha":true})");
  EXPECT_EQ(serialize_ndi_monitor(s.monitor),
            R"({"alert":"alarm","connections":3,"fps_actual":29.97,"packet_loss_pct":2.5,"jitter_ms":20.25,)"
            R"("dropped_video":5,"dropped_audio":6,"queue_video":7,"sdk_version":"6.3","hint":"larm"})");
  // Only this key may disappear: no null is written, and queue_video and hint become neighbours.
  s.monitor.sdk_version.reset();
  EXPECT_EQ(serialize_ndi_monitor(s.monitor),
            R"({"alert":"alarm","connections":3,"fps_actual":29.97,"packet_loss_pct":2.5,"jitter_ms":20.25,)"
            R"("dropped_video":5,"dropped_audio":6,"queue_video":7,"hint":"larm"})");
  EXPECT_EQ(serialize_ndi_source(s.sources[0]), R"({"name":"Kör","url":"ndi://kor"})");
  EXPECT_EQ(serialize_ndi_source(s.sources[1]), R"({"name":"Utan"})");
}

TEST(NdiStatus, StartUpLine) {
  // A default status is in mode Off, so the first line is the install hint. The same record is
  // then changed step by step, and fields not mentioned keep their values, such as 1280×720 at 30.
  NdiStatus status;
  EXPECT_EQ(ndi_start_line(status), "(installera NDI Runtime från https://ndi.video/tools/, eller --ndi demo)");
  status.mode = NdiMode::Demo;
  status.send = true;
  status.send_name = "Voved (zintrax)";
  status.hdr = NdiHdrMode::Hlg;
  // Set by hand together with hdr, since ndi_start_line prints the depth it is given and does not
  // work it out.
  status.bit_depth = 10;
  EXPECT_EQ(ndi_start_line(status), "demo · sänder «Voved (zintrax)» · 1280×720 30p 10-bit HLG · 6.3-övervakning (flik NDI)");
  // The name stays in the record but must no longer be printed.
  status.send = false;
  EXPECT_EQ(ndi_start_line(status), "demo · mottagning · 1280×720 30p 10-bit HLG · 6.3-övervakning (flik NDI)");
  status.mode = NdiMode::Runtime;
  // Only the number of sources appears in the line, not their names. runtime_path is still unset,
  // so "libndi" stands in for it.
  status.sources = {{"a", std::nullopt}, {"b", std::nullopt}};
  status.wan = true;
  status.hdr = NdiHdrMode::Pq;
  EXPECT_EQ(ndi_start_line(status), "Runtime libndi · 2 källor · 10-bit PQ · WAN (inget plugin)");
  status.runtime_path = "/usr/lib/libndi.so.6";
  status.wan = false;
  status.hdr = NdiHdrMode::Sdr;
  status.bit_depth = 8;
  EXPECT_EQ(ndi_start_line(status), "Runtime /usr/lib/libndi.so.6 · 2 källor · 8-bit SDR (inget plugin)");
}

TEST(NdiPreview, EmptyPicturesFollowTheLayoutAndPicturesKeepTheirSize) {
  auto s = off_state();
  BgraFrame black = blank_frame();
  // The fourth byte of a BGRA pixel is alpha. Setting it to 255 turns the blank frame into the
  // opaque picture that Full shows when nothing has been sent; LowerThird shows the blank frame
  // untouched.
  for (std::size_t i = 3; i < black.pixels.size(); i += 4) black.pixels[i] = 255;
  EXPECT_EQ(encode_ndi_preview(*s, false), encode_preview_bmp(black));
  s->layout = NdiLayout::LowerThird;
  // The flag selects the received picture when true and the sent one when false. With neither
  // stored, the layout decides what is shown.
  EXPECT_EQ(encode_ndi_preview(*s, true), encode_preview_bmp(blank_frame()));

  // The buffer holds 1920 × 1080 × 4 = 8294400 bytes, and the preview must keep that size. Filled
  // with 255, it also differs from the black sent picture, so a mix-up of the two directions would
  // show.
  s->last_received = BgraFrame{std::vector<std::uint8_t>(1920 * 1080 * 4, 255), 1920, 1080};
  s->last_sent = black;
  const auto received = encode_ndi_preview(*s, true);
  EXPECT_EQ(received, encode_preview_bmp(*s->last_received));
  // The layout is still LowerThird, yet opaque black comes back: a stored picture takes precedence
  // over the layout's empty one.
  EXPECT_EQ(encode_ndi_preview(*s, false), encode_preview_bmp(black));
}

TEST(NdiPreview, StageInsertion) {
  // Written out again because the constants in ndi_status.cpp sit in an unnamed namespace and
  // cannot be reached from a test.
  const std::string img =
      R"(<img id="ndi-in" alt="" src="/api/ndi/preview.bmp" style="position:absolute;inset:0;width:100%;height:100%;object-fit:cover;z-index:0"/>)";
  const std::string script =
      R"(<script>setInterval(function(){var i=document.getElementById('ndi-in');if(i)i.src='/api/ndi/preview.bmp?t='+Date.now();},120);</script>)";
  // The page has a .stage rule but no stage element, so even the rule must stay as it is.
  EXPECT_EQ(add_ndi_stage_preview("<style>.stage{color:red}</style><div class=\"other\"></div>"),
            "<style>.stage{color:red}</style><div class=\"other\"></div>");
  // The first stage has a second class and must still match. Image and script appear once, before
  // that element, although two stages follow, while both .stage rules are raised.
  EXPECT_EQ(add_ndi_stage_preview("<style>.stage{a}.stage{b}</style><p><div class=\"stage lt\">x</div>"
                                  "<div class=\"stage\"></div>"),
            "<style>.stage{z-index:1;a}.stage{z-index:1;b}</style><p>" + img + "\n" + script +
                "<div class=\"stage lt\">x</div><div class=\"stage\"></div>");
}

}  // namespace
}  // namespace zx::video
