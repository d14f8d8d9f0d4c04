#include "video/sources.h"

#include <type_traits>

#include "core/json/writer.h"

namespace zx::video {
namespace {

// The tag and the field of each variant, written after "kind".
void write_fields(json::JsonWriter& out, const TestPattern&) { out.key("kind").value("test"); }
void write_fields(json::JsonWriter& out, const CaptureDevice& s) {
  out.key("kind").value("capture").key("device").value(s.device);
}
void write_fields(json::JsonWriter& out, const DeckLinkSdi& s) {
  out.key("kind").value("decklink").key("device").value(s.device);
}
void write_fields(json::JsonWriter& out, const RtspOrUrl& s) { out.key("kind").value("url").key("url").value(s.url); }
void write_fields(json::JsonWriter& out, const MobileSrtListener& s) {
  out.key("kind").value("srt").key("port").value(s.port);
}
void write_fields(json::JsonWriter& out, const MobileNetworkUrl& s) {
  out.key("kind").value("url").key("url").value(s.url);
}
void write_fields(json::JsonWriter& out, const MobileWebCamera& s) {
  out.key("kind").value("web").key("slot").value(s.slot);
}
void write_fields(json::JsonWriter& out, const Silent&) { out.key("kind").value("silent"); }
void write_fields(json::JsonWriter& out, const Device& s) {
  out.key("kind").value("device").key("device").value(s.device);
}

template <class V>
void write_source(json::JsonWriter& out, const V& source) {
  out.begin_object();
  std::visit([&](const auto& alternative) { write_fields(out, alternative); }, source);
  out.end_object();
}

}  // namespace
}  // namespace zx::video

namespace zx::json {

void Codec<video::VideoSource>::write(JsonWriter& w, const video::VideoSource& source) {
  video::write_source(w, source);
}
void Codec<video::AudioSource>::write(JsonWriter& w, const video::AudioSource& source) {
  video::write_source(w, source);
}
void Codec<video::CameraSource>::write(JsonWriter& w, const video::CameraSource& source) {
  video::write_source(w, source);
}

}  // namespace zx::json

namespace zx::video {

std::string srt_listener_address(std::uint16_t port) {
  return "srt://0.0.0.0:" + std::to_string(port) + "?mode=listener";
}

VideoSource status_video_source(const std::vector<CameraSlot>& cameras) {
  if (cameras.empty()) return TestPattern{};
  return std::visit(
      [](const auto& s) -> VideoSource {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, CaptureDevice> || std::is_same_v<S, DeckLinkSdi>) {
          return s;
        } else if constexpr (std::is_same_v<S, MobileSrtListener>) {
          return RtspOrUrl{srt_listener_address(s.port)};
        } else if constexpr (std::is_same_v<S, MobileNetworkUrl>) {
          return RtspOrUrl{s.url};
        } else {
          return TestPattern{};
        }
      },
      cameras.front().source);
}

CameraSource camera_source_from_video(const VideoSource& video) {
  return std::visit(
      [](const auto& s) -> CameraSource {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, RtspOrUrl>) {
          return MobileNetworkUrl{s.url};
        } else {
          return s;
        }
      },
      video);
}

std::vector<CameraSlot> default_camera_slots() {
  return {
      {1, "Kamera 1 \u2013 SDI Total", CaptureDevice{"/dev/video0"}, 180, true},
      {2, "Kamera 2 \u2013 Mobil Predikstol", MobileSrtListener{9001}, 0, false},
      {3, "Kamera 3 \u2013 Mobil Lovs\u00e5ng", MobileSrtListener{9002}, 0, false},
  };
}

}  // namespace zx::video
