#pragma once
// What the operator sees of NDI: the status record (settings, counters, sources, a hint and the
// link monitor), its JSON and the received picture behind the overlay page. The state gives the
// record and the preview picture (ndi_state.h: ndi_status, encode_ndi_preview).
//
//   std::string body = serialize_ndi_status(status);
//   page = add_ndi_stage_preview(page);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/ndi_modes.h"

namespace zx::video {

struct NdiSource {
  std::string name;
  std::optional<std::string> url;
  bool operator==(const NdiSource&) const = default;
};

// The runtime vendor's address named by the hints and the start-up line.
inline constexpr std::string_view kNdiRuntimeAddress = "https://ndi.video/tools/";

struct NdiMonitor {
  NdiAlertLevel alert = NdiAlertLevel::Ok;
  std::uint32_t connections = 0;
  float fps_actual = 0;
  float packet_loss_pct = 0;
  float jitter_ms = 0;
  std::uint64_t dropped_video = 0;
  std::uint64_t dropped_audio = 0;
  std::uint32_t queue_video = 0;
  std::optional<std::string> sdk_version;
  std::string hint;
  bool operator==(const NdiMonitor&) const = default;
};

struct NdiStatus {
  NdiMode mode = NdiMode::Off;
  bool runtime = false;
  std::optional<std::string> runtime_path;
  bool plugin = false;
  bool send = false;
  std::string send_name;
  bool send_audio = true;
  bool receive = false;
  std::optional<std::string> receive_name;
  bool program = false;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  std::uint32_t fps = 30;
  std::uint32_t sample_rate = 48000;
  std::uint64_t frames_sent = 0;
  std::uint64_t frames_recv = 0;
  std::uint64_t audio_sent = 0;
  std::uint64_t audio_recv = 0;
  float peak_send = 0;
  float peak_recv = 0;
  std::vector<NdiSource> sources;
  std::string hint;
  NdiHdrMode hdr = NdiHdrMode::Sdr;
  std::uint8_t bit_depth = 8;
  bool wan = false;
  NdiWanQuality wan_quality = NdiWanQuality::Lan;
  std::string extra_ips;
  std::string groups;
  std::string discovery_server;
  NdiMonitor monitor;
  NdiLayout layout = NdiLayout::Full;
  bool alpha = false;
  bool operator==(const NdiStatus&) const = default;
};

// The alert of the link monitor: alarm at 2 % loss or 20 ms jitter, warning at 0.5 % or 8 ms;
// a value that is not a number meets no threshold.
NdiAlertLevel grade_ndi_link(float packet_loss_pct, float jitter_ms);

std::string serialize_ndi_status(const NdiStatus& status);
std::string serialize_ndi_monitor(const NdiMonitor& monitor);
std::string serialize_ndi_source(const NdiSource& source);

// What the live start-up prints after "ndi:" for this status.
std::string ndi_start_line(const NdiStatus& status);

// The overlay page with the received picture inserted behind its stage; a page without the stage
// comes back unchanged.
std::string add_ndi_stage_preview(std::string_view page);

}  // namespace zx::video
