/*
 * Turns a status record into what an operator gets to see: JSON, a one-line start-up text and an
 * overlay page with the received picture behind its stage. The json_record functions pair keys
 * with struct members, and the serialisers write from those tables; the status nests the source
 * and monitor records. grade_ndi_link rates the link from loss and jitter alone. Nothing is kept
 * between calls.
 */
#include "video/ndi_status.h"

#include <cmath>

#include "core/json/record.h"

namespace zx::video {

// The reply's key order; a source without an address, the monitor without an SDK version and the
// status without a runtime path or a received source leave those keys out.
auto json_record(json::Tag<NdiSource>) {
  using S = NdiSource;
  return json::record<S>(json::required("name", &S::name), json::optional_omitted("url", &S::url));
}

auto json_record(json::Tag<NdiMonitor>) {
  using M = NdiMonitor;
  return json::record<M>(
      json::required("alert", &M::alert), json::required("connections", &M::connections),
      json::required("fps_actual", &M::fps_actual), json::required("packet_loss_pct", &M::packet_loss_pct),
      json::required("jitter_ms", &M::jitter_ms), json::required("dropped_video", &M::dropped_video),
      json::required("dropped_audio", &M::dropped_audio), json::required("queue_video", &M::queue_video),
      json::optional_omitted("sdk_version", &M::sdk_version), json::required("hint", &M::hint));
}

auto json_record(json::Tag<NdiStatus>) {
  using S = NdiStatus;
  // A member added to NdiStatus reaches the reply only through an entry here. Values are written
  // as stored: nothing checks receive against receive_name or alpha against layout.
  return json::record<S>(
      json::required("mode", &S::mode), json::required("runtime", &S::runtime),
      json::optional_omitted("runtime_path", &S::runtime_path), json::required("plugin", &S::plugin),
      json::required("send", &S::send), json::required("send_name", &S::send_name),
      json::required("send_audio", &S::send_audio), json::required("receive", &S::receive),
      json::optional_omitted("receive_name", &S::receive_name), json::required("program", &S::program),
      json::required("width", &S::width), json::required("height", &S::height), json::required("fps", &S::fps),
      json::required("sample_rate", &S::sample_rate), json::required("frames_sent", &S::frames_sent),
      json::required("frames_recv", &S::frames_recv), json::required("audio_sent", &S::audio_sent),
      json::required("audio_recv", &S::audio_recv), json::required("peak_send", &S::peak_send),
      json::required("peak_recv", &S::peak_recv), json::required("sources", &S::sources),
      json::required("hint", &S::hint), json::required("hdr", &S::hdr), json::required("bit_depth", &S::bit_depth),
      json::required("wan", &S::wan), json::required("wan_quality", &S::wan_quality),
      json::required("extra_ips", &S::extra_ips), json::required("groups", &S::groups),
      json::required("discovery_server", &S::discovery_server), json::required("monitor", &S::monitor),
      json::required("layout", &S::layout), json::required("alpha", &S::alpha));
}

namespace {

// The closing quote is left out so that an element with further classes matches too, as in
// class="stage lt".
constexpr std::string_view kStageMarker = "<div class=\"stage";
// The id is what the script looks up. z-index 0 keeps the picture below the stage, whose rule
// add_ndi_stage_preview raises to 1.
constexpr std::string_view kPreviewImage =
    "<img id=\"ndi-in\" alt=\"\" src=\"/api/ndi/preview.bmp\" "
    "style=\"position:absolute;inset:0;width:100%;height:100%;object-fit:cover;z-index:0\"/>";
// Every 120 ms the image gets a new address. The time in the query makes it differ from the last
// one, so the browser does not answer from its cache.
constexpr std::string_view kPreviewScript =
    "<script>setInterval(function(){var i=document.getElementById('ndi-in');if(i)i.src='/api/ndi/"
    "preview.bmp?t='+Date.now();},120);</script>";

}  // namespace

// One bad measure is enough: a loss of 0.4 with a jitter of 8.0 is a warning, and a jitter of 20
// is an alarm even when the loss is NaN. The alarm limits are tested first because values that
// reach them also reach the warning limits.
NdiAlertLevel grade_ndi_link(float packet_loss_pct, float jitter_ms) {
  // Comparisons with NaN are false, so a value that is not a number meets no threshold.
  if (packet_loss_pct >= 2.0f || jitter_ms >= 20.0f) return NdiAlertLevel::Alarm;
  if (packet_loss_pct >= 0.5f || jitter_ms >= 8.0f) return NdiAlertLevel::Warn;
  return NdiAlertLevel::Ok;
}

std::string serialize_ndi_source(const NdiSource& source) { return json::write_record(source); }

std::string serialize_ndi_monitor(const NdiMonitor& monitor) { return json::write_record(monitor); }

std::string serialize_ndi_status(const NdiStatus& status) {
  json::JsonWriter out;
  out.reserve(2048);
  json::write_record(out, status);
  return out.take();
}

std::string ndi_start_line(const NdiStatus& status) {
  // Whatever is neither Sdr nor Hlg prints as PQ, so a further picture mode would need its own
  // branch.
  const std::string hdr = status.hdr == NdiHdrMode::Sdr ? "SDR" : status.hdr == NdiHdrMode::Hlg ? "HLG" : "PQ";
  const std::string bits = std::to_string(status.bit_depth) + "-bit ";
  switch (status.mode) {
    case NdiMode::Runtime:
      // The parentheses around the choice are needed, as + binds tighter than ?:.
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
  // Such a page also keeps its .stage rules as they are.
  if (at == std::string_view::npos) return std::string(page);
  std::string inserted;
  inserted.reserve(page.size() + kPreviewImage.size() + kPreviewScript.size() + 64);
  // Image and script go right before the first stage element; later stages get none.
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
  // Hits are looked up in inserted while the output grows in result, so the raised text is not
  // searched again. In ".stage{a}.stage{b}" the first hit is at 0 and from becomes 7; the next
  // hit, at 9, first copies "a}".
  for (auto hit = inserted.find(kRule); hit != std::string::npos; hit = inserted.find(kRule, from)) {
    result.append(inserted, from, hit - from);
    result.append(kRaised);
    from = hit + kRule.size();
  }
  // Copies what follows the last hit, or the whole text when there was none and from is still 0.
  result.append(inserted, from);
  return result;
}

}  // namespace zx::video
