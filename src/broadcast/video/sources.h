#pragma once
// Where a stream takes its picture and sound from, and what feeds each camera slot.
#include <cstdint>
#include <string>
#include <variant>

namespace zx::broadcast::video {

struct TestPattern {
  friend bool operator==(const TestPattern&, const TestPattern&) = default;
};
struct CaptureDevice {
  std::string device;
  friend bool operator==(const CaptureDevice&, const CaptureDevice&) = default;
};
struct DeckLinkSdi {
  std::string device;
  friend bool operator==(const DeckLinkSdi&, const DeckLinkSdi&) = default;
};
struct RtspOrUrl {
  std::string url;
  friend bool operator==(const RtspOrUrl&, const RtspOrUrl&) = default;
};
// A phone sending SRT to a port of ours.
struct MobileSrtListener {
  std::uint16_t port = 0;
  friend bool operator==(const MobileSrtListener&, const MobileSrtListener&) = default;
};
// A phone's stream fetched from an address.
struct MobileNetworkUrl {
  std::string url;
  friend bool operator==(const MobileNetworkUrl&, const MobileNetworkUrl&) = default;
};
// A phone's browser camera in one of the web camera slots.
struct MobileWebCamera {
  std::uint8_t slot = 0;
  friend bool operator==(const MobileWebCamera&, const MobileWebCamera&) = default;
};
struct Silent {
  friend bool operator==(const Silent&, const Silent&) = default;
};
// A sound input device.
struct Device {
  std::string device;
  friend bool operator==(const Device&, const Device&) = default;
};

// In JSON each is an object tagged by "kind": "test", "capture", "decklink", "url".
using VideoSource = std::variant<TestPattern, CaptureDevice, DeckLinkSdi, RtspOrUrl>;
// "silent", "device".
using AudioSource = std::variant<Silent, Device>;
// "test", "capture", "decklink", "srt", "url", "web".
using CameraSource =
    std::variant<TestPattern, CaptureDevice, DeckLinkSdi, MobileSrtListener, MobileNetworkUrl, MobileWebCamera>;

}  // namespace zx::broadcast::video
