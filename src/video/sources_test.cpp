/*
 * Pins the JSON form of the sources, the starting slots and the conversions between camera and
 * picture sources. Comparisons rest on the equality of std::variant, which needs the same
 * alternative as well as equal fields. Each test builds its own values, so their order does not
 * matter.
 */
#include "video/sources.h"

#include <gtest/gtest.h>

#include "core/json/record.h"
#include "video/records_stream.h"

namespace zx::video {
namespace {

TEST(StreamSources, WrittenWithKindFirst) {
  // The text member owns its JSON, while expected only views a string literal, which outlives the
  // loop.
  const struct {
    std::string text;
    std::string_view expected;
  } cases[] = {
      {json::write_record(VideoSource{TestPattern{}}), R"({"kind":"test"})"},
      {json::write_record(VideoSource{CaptureDevice{"/dev/video0"}}), R"({"kind":"capture","device":"/dev/video0"})"},
      {json::write_record(VideoSource{DeckLinkSdi{"DeckLink Mini Recorder"}}),
       R"({"kind":"decklink","device":"DeckLink Mini Recorder"})"},
      {json::write_record(VideoSource{RtspOrUrl{"rtsp://a/b"}}), R"({"kind":"url","url":"rtsp://a/b"})"},
      {json::write_record(CameraSource{MobileSrtListener{9001}}), R"({"kind":"srt","port":9001})"},
      {json::write_record(CameraSource{MobileNetworkUrl{"srt://h:1"}}), R"({"kind":"url","url":"srt://h:1"})"},
      {json::write_record(CameraSource{MobileWebCamera{255}}), R"({"kind":"web","slot":255})"},
      {json::write_record(CameraSource{TestPattern{}}), R"({"kind":"test"})"},
      {json::write_record(AudioSource{Silent{}}), R"({"kind":"silent"})"},
      {json::write_record(AudioSource{Device{"hw:X32 \"USB\""}}), R"({"kind":"device","device":"hw:X32 \"USB\""})"},
      {json::write_record(CameraSlot{2, "Kamera 2 \u2013 Mobil Predikstol", MobileSrtListener{9001}, 0, false}),
       "{\"id\":2,\"label\":\"Kamera 2 \u2013 Mobil Predikstol\",\"source\":{\"kind\":\"srt\",\"port\":9001},"
       "\"video_delay_ms\":0,\"on_air\":false}"},
  };
  // EXPECT_EQ does not stop at a mismatch, so one run reports every wrong case.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(StreamSources, WrittenSlotsReadBackAsTheyWere) {
  std::vector<CameraSlot> slots = default_camera_slots();
  // The three added slots repeat ids 3 and 1, so the reader must keep all six in order without
  // rejecting duplicates.
  slots.push_back({3, "Läktare", MobileWebCamera{2}, 2000, true});
  // An empty label must survive, and so must 4294967295, the largest 32-bit delay, which a signed
  // 32-bit integer could not hold.
  slots.push_back({1, "", MobileNetworkUrl{"rtsps://x"}, 4294967295u, false});
  slots.push_back({1, "d", DeckLinkSdi{"DeckLink"}, 1, false});
  auto read = read_stream_config_request("{\"cameras\":" + json::write_record(slots) + "}");
  // Stops the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->cameras, slots);
}

TEST(StreamSources, DefaultSlots) {
  const auto slots = default_camera_slots();
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0], (CameraSlot{1, "Kamera 1 \xE2\x80\x93 SDI Total", CaptureDevice{"/dev/video0"}, 180, true}));
  EXPECT_EQ(slots[1], (CameraSlot{2, "Kamera 2 \xE2\x80\x93 Mobil Predikstol", MobileSrtListener{9001}, 0, false}));
  EXPECT_EQ(slots[2], (CameraSlot{3, "Kamera 3 \xE2\x80\x93 Mobil Lovs\xC3\xA5ng", MobileSrtListener{9002}, 0, false}));
}

TEST(StreamSources, VideoViewOfCameraOne) {
  auto first = [](CameraSource source) {
    // Device "x" would show up if the second slot were read; neither slot is on air, so the first
    // must be taken by position alone.
    return status_video_source({CameraSlot{1, "a", std::move(source), 0, false}, CameraSlot{2, "b", CaptureDevice{"x"}, 0, false}});
  };
  EXPECT_EQ(first(TestPattern{}), VideoSource{TestPattern{}});
  EXPECT_EQ(first(MobileWebCamera{2}), VideoSource{TestPattern{}});
  EXPECT_EQ(first(CaptureDevice{"/dev/video2"}), VideoSource{CaptureDevice{"/dev/video2"}});
  EXPECT_EQ(first(DeckLinkSdi{"D"}), VideoSource{DeckLinkSdi{"D"}});
  EXPECT_EQ(first(MobileSrtListener{9001}), VideoSource{RtspOrUrl{"srt://0.0.0.0:9001?mode=listener"}});
  EXPECT_EQ(first(MobileNetworkUrl{"rtsp://cam/1"}), VideoSource{RtspOrUrl{"rtsp://cam/1"}});
  EXPECT_EQ(status_video_source({}), VideoSource{TestPattern{}});
}

TEST(StreamSources, CameraOneFromVideo) {
  EXPECT_EQ(camera_source_from_video(TestPattern{}), CameraSource{TestPattern{}});
  EXPECT_EQ(camera_source_from_video(CaptureDevice{"/dev/video1"}), CameraSource{CaptureDevice{"/dev/video1"}});
  EXPECT_EQ(camera_source_from_video(DeckLinkSdi{"D"}), CameraSource{DeckLinkSdi{"D"}});
  // The address is carried over as text: port 9001 is not parsed back into a MobileSrtListener.
  EXPECT_EQ(camera_source_from_video(RtspOrUrl{"srt://0.0.0.0:9001?mode=listener"}),
            CameraSource{MobileNetworkUrl{"srt://0.0.0.0:9001?mode=listener"}});
}

}  // namespace
}  // namespace zx::video
