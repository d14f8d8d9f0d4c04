/*
 * Turns stream settings and the facts of a start into a plan, in two passes. plan_stream refuses a
 * bad key, a start with nothing to send or a missing data folder, then fills the encoder's plan
 * and derives the argument list, output names, watched port and camera decoders from it.
 * fit_stream_plan takes that result, removes a sound device or SDI output that the machine cannot
 * give, and builds the arguments again so they agree with the changed plan. Refusals come back as
 * texts for the operator.
 */
#include "video/stream_plan.h"

#include <algorithm>
#include <utility>

#include "core/unicode.h"
#include "core/utc_time.h"
#include "core/utf8.h"
#include "video/stream_config.h"
#include "video/tcp_progress.h"

namespace zx::video {

namespace fs = std::filesystem;

// The limit counts bytes, not characters. The key is decoded into scalars because a test on bytes
// would refuse ordinary letters: "Ä" is C3 84, and 84 alone looks like a control character. A
// slash is refused since the key follows a "/" in the address and would add a path part.
bool valid_stream_key(std::string_view key) {
  if (key.size() > 128) return false;
  for (std::size_t at = 0; at < key.size();) {
    const Utf8Step step = next_utf8(key, at);
    const char32_t c = step.scalar;
    if (c == '/' || c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || is_white_space(c)) return false;
    at += step.length;
  }
  return true;
}

// Copies just the StreamSettings base out of the state, so planning can go on after the lock is
// released.
StreamSettings stream_settings(const StreamState& state) { return state; }

// std::visit needs an overload for every kind of source, so a new kind must get its text here.
std::string camera_remedy(const CameraSource& source) {
  struct Remedy {
    std::string operator()(const MobileSrtListener& srt) const {
      return "starta sändningen i telefonen igen (SRT till port " + std::to_string(srt.port) + ")";
    }
    std::string operator()(const MobileNetworkUrl&) const {
      return "kontrollera att telefonen sänder på sin adress; kameran hämtas igen av sig själv";
    }
    std::string operator()(const CaptureDevice&) const {
      return "kontrollera kameran och kabeln; den öppnas igen av sig själv";
    }
    std::string operator()(const DeckLinkSdi&) const {
      return "kontrollera kameran och SDI-kabeln; den öppnas igen av sig själv";
    }
    std::string operator()(const TestPattern&) const { return ""; }
    std::string operator()(const MobileWebCamera&) const { return ""; }
  };
  return std::visit(Remedy{}, source);
}

// SDI is not listed here: a plan with SDI alone gives no names and an empty `local`.
TeeOutputs tee_outputs(const EncoderPlan& plan) {
  TeeOutputs outputs;
  // Names and folders grow together, so one index means the same output in both; network outputs
  // get an empty folder.
  const auto add = [&](const char* name, std::filesystem::path folder) {
    outputs.names.emplace_back(name);
    outputs.folders.push_back(std::move(folder));
  };
  if (plan.rtmp_url) add("RTMP", {});
  if (plan.mp4_path) add("MP4", plan.mp4_path->parent_path());
  if (plan.hls_playlist) add("HLS", plan.hls_playlist->parent_path());
  if (plan.multicast) add("multicast", {});
  if (plan.mp4_path && plan.hls_playlist) {
    outputs.local = "MP4 och HLS";
  } else if (plan.mp4_path) {
    outputs.local = "MP4";
  } else if (plan.hls_playlist) {
    outputs.local = "HLS";
  }
  return outputs;
}

namespace {

// The configured encoder when this ffmpeg has it (libx264 always counts), else libx264.
std::string chosen_encoder(const StreamSettings& settings) {
  // An encoder counts as present when its name occurs in the probe's text. With an empty text,
  // "h264_nvenc" therefore falls back to libx264, as does a name that cannot be normalized.
  if (auto normalized = normalize_encoder_name(settings.encoder)) {
    if (*normalized == "libx264" || settings.encoders.find(*normalized) != std::string::npos) return *normalized;
  }
  return "libx264";
}

std::vector<CameraDecoder> camera_decoders(const std::vector<CameraSlot>& cameras, std::uint32_t fps) {
  std::vector<CameraDecoder> decoders;
  for (const auto& slot : cameras) {
    // A slot without input arguments gets no decoder, so positions here can differ from those in
    // the camera list; the slot's id is what ties a decoder to its camera.
    auto input = camera_input_args(slot, fps);
    if (input) decoders.push_back({slot.id, std::move(input->second), camera_remedy(slot.source)});
  }
  return decoders;
}

}  // namespace

Result<StreamPlan, std::string> plan_stream(const StreamSettings& settings, const StreamStartFacts& facts) {
  StreamPlan plan;
  if (facts.key) {
    if (!valid_stream_key(*facts.key)) return fail(std::string("ogiltig ZINTRA_STREAM_KEY"));
    plan.key = facts.key;
    plan.target = facts.url + "/" + *facts.key;
  }
  if (!plan.target && !settings.backup && !settings.hls && !settings.sdi_output && !settings.multicast) {
    return fail(std::string("sätt ZINTRA_STREAM_KEY, slå på lokal MP4 eller HLS, eller ange SDI/multicast"));
  }
  // Needed even when no MP4 is made, because both folders below are built from it.
  if (!settings.data_dir) return fail(std::string("starta med --data så MP4-kopian får en mapp"));

  plan.folder = *settings.data_dir / "sandning";
  plan.hls_folder = plan.folder / "hls";
  plan.hls = settings.hls;
  EncoderPlan& encoder = plan.encoder;
  encoder.encoder = chosen_encoder(settings);
  if (const auto* device = std::get_if<Device>(&settings.audio)) encoder.audio_device = device->device;
  encoder.rtmp_url = plan.target;
  if (settings.backup) {
    // A clock before 1970 counts as 0: -5 gives "live-1970-01-01-0.mp4".
    const std::int64_t seconds = std::max<std::int64_t>(0, facts.now);
    encoder.mp4_path = plan.folder / ("live-" + format_utc_date(seconds) + "-" + std::to_string(seconds) + ".mp4");
    const std::string name = encoder.mp4_path->filename().string();
    if (is_valid_utf8(name)) plan.file = name;
  }
  if (settings.hls) encoder.hls_playlist = plan.hls_folder / "stream.m3u8";
  encoder.multicast = settings.multicast;
  encoder.sdi_device = settings.sdi_output;
  encoder.audio_delay_ms = settings.audio_delay_ms;
  encoder.width = settings.width;
  encoder.height = settings.height;
  encoder.fps = settings.fps;
  // The list is a snapshot of `encoder`, so every field must be set before this; a later change
  // needs a new build.
  plan.encoder_args = build_encoder_args(encoder);
  plan.outputs = tee_outputs(encoder);
  if (plan.target) plan.watched_port = rtmp_port(*plan.target);
  plan.cameras = settings.cameras;
  plan.fps = settings.fps;
  plan.decoders = camera_decoders(settings.cameras, settings.fps);
  return plan;
}

Result<StreamPlan, std::string> fit_stream_plan(StreamPlan plan, const MachineAbilities& abilities) {
  EncoderPlan& encoder = plan.encoder;
  std::vector<std::string> notes;
  if (encoder.audio_device && !abilities.sound_device_opens) {
    notes.push_back("ljudkällan «" + *encoder.audio_device + "» går inte att öppna: sändningen går utan ljud");
    encoder.audio_device.reset();
  }
  if (encoder.sdi_device && !abilities.has_decklink) {
    std::string note = "SDI-utgången «" + *encoder.sdi_device + "» går inte: ffmpeg här saknar DeckLink";
    // With SDI as the one output, removing it would leave the encoder nothing to send. The refusal
    // carries the SDI note alone, even if the sound device was left out just above.
    if (!encoder.rtmp_url && !encoder.mp4_path && !encoder.hls_playlist && !encoder.multicast) return fail(note);
    notes.push_back(std::move(note));
    encoder.sdi_device.reset();
  }
  if (notes.empty()) return plan;
  for (const auto& note : notes) plan.start_note += (plan.start_note.empty() ? "" : " · ") + note;
  // `outputs` needs no such renewal, since tee_outputs reads neither the sound device nor the SDI
  // output.
  plan.encoder_args = build_encoder_args(encoder);
  return plan;
}

}  // namespace zx::video
