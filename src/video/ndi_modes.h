#pragma once
// The enumerations of the NDI status and their JSON texts, written and read by the records that
// hold them (json_enum).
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

}  // namespace zx::video
