#include "video/ndi_status.h"

#include <cmath>

#include "core/json/writer.h"

namespace zx::video {
namespace {

void write_source(json::JsonWriter& out, const NdiSource& source) {
  out.begin_object();
  out.key("name").value(source.name);
  if (source.url) out.key("url").value(*source.url);
  out.end_object();
}

void write_monitor(json::JsonWriter& out, const NdiMonitor& m) {
  out.begin_object();
  write_health_field(out, "alert", m.alert);
  out.key("connections").value(m.connections);
  out.key("fps_actual").value(m.fps_actual);
  out.key("packet_loss_pct").value(m.packet_loss_pct);
  out.key("jitter_ms").value(m.jitter_ms);
  out.key("dropped_video").value(m.dropped_video);
  out.key("dropped_audio").value(m.dropped_audio);
  out.key("queue_video").value(m.queue_video);
  if (m.sdk_version) out.key("sdk_version").value(*m.sdk_version);
  out.key("hint").value(m.hint);
  out.end_object();
}

constexpr std::string_view kStageMarker = "<div class=\"stage";
constexpr std::string_view kPreviewImage =
    "<img id=\"ndi-in\" alt=\"\" src=\"/api/ndi/preview.bmp\" "
    "style=\"position:absolute;inset:0;width:100%;height:100%;object-fit:cover;z-index:0\"/>";
constexpr std::string_view kPreviewScript =
    "<script>setInterval(function(){var i=document.getElementById('ndi-in');if(i)i.src='/api/ndi/"
    "preview.bmp?t='+Date.now();},120);</script>";

}  // namespace

NdiAlertLevel grade_ndi_link(float packet_loss_pct, float jitter_ms) {
  // Comparisons with NaN are false, so a value that is not a number meets no threshold.
  if (packet_loss_pct >= 2.0f || jitter_ms >= 20.0f) return NdiAlertLevel::Alarm;
  if (packet_loss_pct >= 0.5f || jitter_ms >= 8.0f) return NdiAlertLevel::Warn;
  return NdiAlertLevel::Ok;
}

std::string serialize_ndi_source(const NdiSource& source) {
  json::JsonWriter out;
  write_source(out, source);
  return out.take();
}

std::string serialize_ndi_monitor(const NdiMonitor& monitor) {
  json::JsonWriter out;
  write_monitor(out, monitor);
  return out.take();
}

std::string serialize_ndi_status(const NdiStatus& s) {
  json::JsonWriter out;
  out.reserve(2048);
  out.begin_object();
  write_ndi_mode_field(out, "mode", s.mode);
  out.key("runtime").value(s.runtime);
  if (s.runtime_path) out.key("runtime_path").value(*s.runtime_path);
  out.key("plugin").value(s.plugin);
  out.key("send").value(s.send);
  out.key("send_name").value(s.send_name);
  out.key("send_audio").value(s.send_audio);
  out.key("receive").value(s.receive);
  if (s.receive_name) out.key("receive_name").value(*s.receive_name);
  out.key("program").value(s.program);
  out.key("width").value(s.width);
  out.key("height").value(s.height);
  out.key("fps").value(s.fps);
  out.key("sample_rate").value(s.sample_rate);
  out.key("frames_sent").value(s.frames_sent);
  out.key("frames_recv").value(s.frames_recv);
  out.key("audio_sent").value(s.audio_sent);
  out.key("audio_recv").value(s.audio_recv);
  out.key("peak_send").value(s.peak_send);
  out.key("peak_recv").value(s.peak_recv);
  out.key("sources").begin_array();
  for (const auto& source : s.sources) write_source(out, source);
  out.end_array();
  out.key("hint").value(s.hint);
  write_hdr_mode_field(out, "hdr", s.hdr);
  out.key("bit_depth").value(s.bit_depth);
  out.key("wan").value(s.wan);
  write_wan_quality_field(out, "wan_quality", s.wan_quality);
  out.key("extra_ips").value(s.extra_ips);
  out.key("groups").value(s.groups);
  out.key("discovery_server").value(s.discovery_server);
  out.key("monitor");
  write_monitor(out, s.monitor);
  write_ndi_layout_field(out, "layout", s.layout);
  out.key("alpha").value(s.alpha);
  out.end_object();
  return out.take();
}

std::string ndi_start_line(const NdiStatus& status) {
  const std::string hdr = status.hdr == NdiHdrMode::Sdr ? "SDR" : status.hdr == NdiHdrMode::Hlg ? "HLG" : "PQ";
  const std::string bits = std::to_string(status.bit_depth) + "-bit ";
  switch (status.mode) {
    case NdiMode::Runtime:
      return "Runtime " + status.runtime_path.value_or("libndi") + " · " + std::to_string(status.sources.size()) +
             " källor · " + bits + hdr + (status.wan ? " · WAN" : "") + " (inget plugin)";
    case NdiMode::Demo:
      return "demo · " + (status.send ? "sänder «" + status.send_name + "»" : std::string("mottagning")) + " · " +
             std::to_string(status.width) + "×" + std::to_string(status.height) + " " + std::to_string(status.fps) +
             "p " + bits + hdr + " · 6.3-övervakning (flik NDI)";
    case NdiMode::Off:
      break;
  }
  return "(installera NDI Runtime från " + std::string(kNdiRuntimeAddress) + ", eller --ndi demo)";
}

std::string add_ndi_stage_preview(std::string_view page) {
  const auto at = page.find(kStageMarker);
  if (at == std::string_view::npos) return std::string(page);
  std::string inserted;
  inserted.reserve(page.size() + kPreviewImage.size() + kPreviewScript.size() + 64);
  inserted.append(page.substr(0, at));
  inserted.append(kPreviewImage);
  inserted.push_back('\n');
  inserted.append(kPreviewScript);
  inserted.append(page.substr(at));
  constexpr std::string_view kRule = ".stage{";
  constexpr std::string_view kRaised = ".stage{z-index:1;";
  std::string result;
  result.reserve(inserted.size() + 64);
  std::size_t from = 0;
  for (auto hit = inserted.find(kRule); hit != std::string::npos; hit = inserted.find(kRule, from)) {
    result.append(inserted, from, hit - from);
    result.append(kRaised);
    from = hit + kRule.size();
  }
  result.append(inserted, from);
  return result;
}

}  // namespace zx::video
