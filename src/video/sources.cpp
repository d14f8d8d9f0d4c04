/*
 * Maps a camera slot's source to the narrower set a stream reports and back, and supplies the
 * three starting slots.
 */
#include "video/sources.h"

#include <type_traits>

namespace zx::video {

std::string srt_listener_address(std::uint16_t port) {
  return "srt://0.0.0.0:" + std::to_string(port) + "?mode=listener";
}

VideoSource status_video_source(const std::vector<CameraSlot>& cameras) {
  // front() below is undefined on an empty vector, so having no slots must be answered here.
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
          // The test pattern and the web camera land here, as would an alternative added to
          // CameraSource without its own branch.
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
