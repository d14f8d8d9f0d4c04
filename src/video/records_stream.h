#pragma once
// Request records of the NDI and stream configuration endpoints, read from the request body by
// the strict record rules of core/json (refusal texts go unchanged into the 400 reply's "error").
//
//   auto in = read_stream_config_request(body);   // Result<StreamConfigIn, zx::json::ReadError>
//   if (!in) return error_reply(400, in.error().message);
//
// Both endpoints take a body of zero bytes as a record with no values. The readers check form and
// type only: NDI words, camera numbers, devices, ports and ranges are checked where they are used.
//
// The picture, sound and camera sources are objects tagged by "kind" (anywhere among the members)
// or arrays whose first element is the tag. Their other members are read whole before the variant
// is built, so a fault in a variant's own member is reported where the enclosing record's reading
// stopped (past the source and the closing bracket that follows it).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/result.h"
#include "video/sources.h"

namespace zx::video {

using zx::json::ReadError;

// POST /api/ndi: every member may be absent or null (unset); the array form needs all 13.
struct NdiUpdateIn {
  std::optional<bool> send;
  std::optional<std::string> send_name;
  std::optional<bool> send_audio;
  std::optional<std::string> receive;
  std::optional<bool> disconnect;
  std::optional<bool> program;
  std::optional<std::string> hdr;  // "sdr", "hlg" or "pq", checked by the endpoint
  std::optional<bool> wan;
  std::optional<std::string> extra_ips;
  std::optional<std::string> groups;
  std::optional<std::string> discovery_server;
  std::optional<std::string> wan_quality;  // "lan" or "wan", checked by the endpoint
  std::optional<std::string> layout;       // "full" or "lower_third", checked by the endpoint
  friend bool operator==(const NdiUpdateIn&, const NdiUpdateIn&) = default;
};


// POST /api/stream/config: every member may be absent or null, also at the end of the array form.
struct StreamConfigIn {
  std::optional<video::VideoSource> video;
  std::optional<video::AudioSource> audio;
  std::optional<std::vector<CameraSlot>> cameras;  // an empty list is a set, empty list
  std::optional<std::uint32_t> audio_delay_ms;
  std::optional<std::uint32_t> sdi_delay_ms;
  std::optional<std::string> encoder;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> fps;
  std::optional<bool> backup;
  std::optional<bool> hls;
  std::optional<std::string> sdi_output;
  std::optional<std::string> multicast;
  friend bool operator==(const StreamConfigIn&, const StreamConfigIn&) = default;
};

Result<NdiUpdateIn, ReadError> read_ndi_update_request(std::string_view body);
Result<StreamConfigIn, ReadError> read_stream_config_request(std::string_view body);

}  // namespace zx::video
