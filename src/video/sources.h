#pragma once
// Where a stream takes its picture and sound from, and what feeds each camera slot.
//
//   json::write_record(slot);         // {"id":2,"label":"…","source":{"kind":"srt","port":9001},…}
//   status_video_source(cameras);     // camera 1's source as the stream's "video"
//
// A source is written and read as a JSON value of its own, so records take it as a field; its
// writer and reader share one table of tags (with the request records, records_stream.cpp).
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/json/record.h"

namespace zx::video {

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

}  // namespace zx::video

namespace zx::json {

// Each source as an object whose first member is "kind", then the variant's one field, if any.
template <>
struct Codec<video::VideoSource> {
  static void read(Reader& r, video::VideoSource& out);
  static void write(JsonWriter& w, const video::VideoSource& source);
};
template <>
struct Codec<video::AudioSource> {
  static void read(Reader& r, video::AudioSource& out);
  static void write(JsonWriter& w, const video::AudioSource& source);
};
template <>
struct Codec<video::CameraSource> {
  static void read(Reader& r, video::CameraSource& out);
  static void write(JsonWriter& w, const video::CameraSource& source);
};

}  // namespace zx::json

namespace zx::video {

// One of the stream's three cameras.
struct CameraSlot {
  std::uint8_t id = 0;  // 1, 2 or 3
  std::string label;
  CameraSource source;
  std::uint32_t video_delay_ms = 0;
  bool on_air = false;
  friend bool operator==(const CameraSlot&, const CameraSlot&) = default;
};

// Found by argument-dependent lookup, so it lives in the slot's own namespace.
inline auto json_record(json::Tag<CameraSlot>) {
  using C = CameraSlot;
  return json::record<C>("CameraSlot", json::required("id", &C::id), json::required("label", &C::label),
                         json::required("source", &C::source), json::required("video_delay_ms", &C::video_delay_ms),
                         json::defaulted("on_air", &C::on_air, false));
}

// "srt://0.0.0.0:<port>?mode=listener": what a listener camera's decoder opens.
std::string srt_listener_address(std::uint16_t port);

// The stream's picture source as reported: that of the first slot (camera 1, the slots are kept in
// id order). A listener becomes its address, a web camera or no slot at all the test picture.
VideoSource status_video_source(const std::vector<CameraSlot>& cameras);

// The other way: the camera 1 source that a configured picture source becomes (an address becomes
// a network camera). The texts are taken as they are; the configuration checks and trims them first.
CameraSource camera_source_from_video(const VideoSource& video);

// Camera 1 on the SDI capture device, cameras 2 and 3 as SRT listeners on 9001 and 9002.
std::vector<CameraSlot> default_camera_slots();

}  // namespace zx::video
