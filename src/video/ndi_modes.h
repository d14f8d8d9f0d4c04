#pragma once
// The enumerations of the NDI status and their JSON texts. The status reply writes each as one
// member of the object being written (compact there; the writer's style decides):
//
//   json::JsonWriter out;
//   out.begin_object();
//   write_ndi_mode_field(out, "mode", status.mode);   // "mode":"demo"
//   write_ndi_layout_field(out, "layout", status.layout);
//   out.end_object();
#include <string_view>

#include "core/json/record.h"

namespace zx::video {

enum class NdiMode { Off, Demo, Runtime };
enum class NdiHdrMode { Sdr, Hlg, Pq };
enum class NdiWanQuality { Lan, Wan };
enum class NdiLayout { Full, LowerThird };
// The alert level of the NDI link monitor.
enum class NdiAlertLevel { Ok, Warn, Alarm };

inline auto json_enum(json::Tag<NdiMode>) {
  return json::enumeration<NdiMode>({{"off", NdiMode::Off}, {"demo", NdiMode::Demo}, {"runtime", NdiMode::Runtime}});
}

inline auto json_enum(json::Tag<NdiHdrMode>) {
  return json::enumeration<NdiHdrMode>({{"sdr", NdiHdrMode::Sdr}, {"hlg", NdiHdrMode::Hlg}, {"pq", NdiHdrMode::Pq}});
}

inline auto json_enum(json::Tag<NdiWanQuality>) {
  return json::enumeration<NdiWanQuality>({{"lan", NdiWanQuality::Lan}, {"wan", NdiWanQuality::Wan}});
}

inline auto json_enum(json::Tag<NdiLayout>) {
  return json::enumeration<NdiLayout>({{"full", NdiLayout::Full}, {"lower_third", NdiLayout::LowerThird}});
}

inline auto json_enum(json::Tag<NdiAlertLevel>) {
  return json::enumeration<NdiAlertLevel>(
      {{"ok", NdiAlertLevel::Ok}, {"warn", NdiAlertLevel::Warn}, {"alarm", NdiAlertLevel::Alarm}});
}

// Each appends `key` and the variant's text as one member of the object being written.
void write_ndi_mode_field(json::JsonWriter& out, std::string_view key, NdiMode mode);
void write_hdr_mode_field(json::JsonWriter& out, std::string_view key, NdiHdrMode hdr);
void write_wan_quality_field(json::JsonWriter& out, std::string_view key, NdiWanQuality quality);
void write_ndi_layout_field(json::JsonWriter& out, std::string_view key, NdiLayout layout);
void write_health_field(json::JsonWriter& out, std::string_view key, NdiAlertLevel level);

}  // namespace zx::video
