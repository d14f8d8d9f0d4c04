#include "video/stream_commands.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <variant>

namespace zx::video {
namespace {

void append(std::vector<std::string>& args, std::initializer_list<std::string_view> more) {
  for (const auto arg : more) args.emplace_back(arg);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<std::pair<std::uint8_t, std::vector<std::string>>> camera_input_args(const CameraSlot& slot,
                                                                                   std::uint32_t fps,
                                                                                   CapturePlatform platform) {
  std::vector<std::string> input;
  const std::string rate = std::to_string(fps);
  if (const auto* capture = std::get_if<CaptureDevice>(&slot.source)) {
    if (platform == CapturePlatform::Windows) {
      input = {"-f", "dshow", "-i", "video=" + capture->device};
    } else {
      input = {"-f", "v4l2", "-framerate", rate, "-video_size", "1280x720", "-i", capture->device};
    }
  } else if (const auto* decklink = std::get_if<DeckLinkSdi>(&slot.source)) {
    input = {"-f", "decklink", "-i", decklink->device};
  } else if (const auto* srt = std::get_if<MobileSrtListener>(&slot.source)) {
    input = {"-i", srt_listener_address(srt->port)};
  } else if (const auto* url = std::get_if<MobileNetworkUrl>(&slot.source)) {
    if (starts_with(url->url, "rtsp://") || starts_with(url->url, "rtsps://")) {
      input = {"-rtsp_transport", "tcp", "-i", url->url};
    } else {
      input = {"-i", url->url};
    }
  } else {
    return std::nullopt;  // the test picture and the web camera have no decoder
  }

  std::vector<std::string> args;
  append(args, {"-hide_banner", "-loglevel", "warning"});
  // Without input buffering Debian's ffmpeg 5.1 fails an SRT input at its first packet
  // ("Input/output error"), so a phone over SRT keeps ffmpeg's own small buffer.
  const bool srt = starts_with(input.back(), "srt://");
  if (!srt) append(args, {"-fflags", "nobuffer"});
  append(args, {"-flags", "low_delay", "-probesize", "32", "-analyzeduration", "0"});
  args.insert(args.end(), input.begin(), input.end());
  append(args, {"-an", "-vf", "scale=1280:720:flags=fast_bilinear,format=bgra", "-r"});
  args.push_back(rate);
  append(args, {"-f", "rawvideo", "pipe:1"});
  return std::pair{slot.id, std::move(args)};
}

void encoder_output_args(std::vector<std::string>& args, const std::string& encoder, std::uint32_t fps,
                         const std::string& video_label, const std::string& audio_label) {
  append(args, {"-map"});
  args.push_back(video_label);
  append(args, {"-map"});
  args.push_back(audio_label);
  append(args, {"-c:v"});
  args.push_back(encoder);
  if (encoder == "h264_nvenc") {
    append(args, {"-preset", "p4", "-tune", "ll", "-pix_fmt", "yuv420p"});
  } else if (encoder == "h264_qsv") {
    append(args, {"-preset", "veryfast", "-pix_fmt", "nv12"});
  } else if (encoder == "h264_amf") {
    append(args, {"-quality", "speed", "-pix_fmt", "yuv420p"});
  } else {
    append(args, {"-preset", "veryfast", "-tune", "zerolatency", "-pix_fmt", "yuv420p"});
  }
  const std::string keyframes = std::to_string(std::clamp<std::uint32_t>(fps, 1, 60));
  append(args, {"-g"});
  args.push_back(keyframes);
  append(args, {"-keyint_min"});
  args.push_back(keyframes);
  append(args, {"-sc_threshold", "0", "-c:a", "aac", "-b:a", "160k", "-ar", "48000"});
}

std::string escape_tee_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '\'' || c == ':' || c == ']' || c == '|' || c == '[' || c == '=' ||
        c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

std::string escape_tee_slave(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '\'' || c == '|' || c == ' ' || c == '\t' || c == '\n' || c == '\r') out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> tee_slaves(const EncoderPlan& plan) {
  std::vector<std::string> slaves;
  // The network outputs may fail (a server that is down, a refused key): they are dropped and the
  // others go on. Each runs behind its own queue, so a slow or hanging connection never holds up
  // the local files; what does not fit in the queue is dropped.
  if (plan.rtmp_url) {
    const std::string told = plan.rtmp_tc_url ? ":rtmp_tcurl=" + escape_tee_value(*plan.rtmp_tc_url) : "";
    slaves.push_back("[f=flv:onfail=ignore:use_fifo=1:fifo_options=drop_pkts_on_overflow=1" + told + "]" +
                     *plan.rtmp_url);
  }
  // The local files may fail too (a full disk, a folder gone): each is dropped alone, so the
  // stream and the other file go on. Each fragment goes to the file as it is made (a tee output
  // is not flushed otherwise), so the MP4 on disk holds the service up to its last second.
  if (plan.mp4_path) {
    slaves.push_back("[f=mp4:onfail=ignore:flush_packets=1:movflags=+frag_keyframe+empty_moov+default_base_moof]" +
                     plan.mp4_path->string());
  }
  // The transport streams carry the picture's parameter sets on every keyframe, so a player can
  // start with any segment (the shared encoder keeps them in the header for the MP4 and FLV).
  // Segments are cut at keyframes (one a second), so each starts with one and is independent;
  // ffmpeg refuses to cut by time as well and says so at every start.
  if (plan.hls_playlist) {
    slaves.push_back(
        "[f=hls:onfail=ignore:bsfs/v=dump_extra=freq=keyframe:hls_time=1:hls_list_size=8:hls_flags=delete_segments+omit_endlist+"
        "independent_segments:hls_segment_filename=" +
        escape_tee_value((plan.hls_playlist->parent_path() / "seg%05d.ts").string()) + "]" +
        plan.hls_playlist->string());
  }
  if (plan.multicast) {
    slaves.push_back("[f=mpegts:onfail=ignore:bsfs/v=dump_extra=freq=keyframe]" + *plan.multicast +
                     "?pkt_size=1316");
  }
  return slaves;
}

std::vector<std::string> build_encoder_args(const EncoderPlan& plan) {
  const bool encoded = plan.rtmp_url || plan.mp4_path || plan.hls_playlist || plan.multicast;
  const bool split = encoded && plan.sdi_device;

  std::vector<std::string> args;
  // Pictures are stamped when they arrive: an encoder that falls behind reads fewer of them, and
  // the recording still lasts as long as the broadcast.
  // Every line comes with its level ("[warning] "): the log keeps warnings and errors, and the
  // informational lines tell when a stalled network output moves again. No progress lines.
  append(args, {"-hide_banner", "-nostats", "-loglevel", "level+info", "-y", "-use_wallclock_as_timestamps", "1",
                "-f", "rawvideo",
                "-pix_fmt", "bgra", "-video_size", "1280x720", "-framerate"});
  args.push_back(std::to_string(plan.fps));
  append(args, {"-i", "pipe:0"});
  if (encoded) {
    if (plan.audio_device) {
      append(args, {"-f", "alsa", "-i"});
      args.push_back(*plan.audio_device);
    } else {
      append(args, {"-f", "lavfi", "-i", "anullsrc=channel_layout=stereo:sample_rate=48000"});
    }
  }

  const std::string video_label = split ? "[v0]" : "[vout]";
  std::string graph = "[0:v]scale=" + std::to_string(plan.width) + ":" + std::to_string(plan.height) +
                      ":flags=fast_bilinear,format=yuv420p";
  graph += split ? ",split=2[v0][v1]" : "[vout]";
  if (encoded) {
    const std::string delay = std::to_string(plan.audio_delay_ms);
    graph += ";[1:a]adelay=" + delay + "|" + delay + ",aformat=sample_rates=48000:channel_layouts=stereo[aout]";
  }
  append(args, {"-filter_complex"});
  args.push_back(std::move(graph));

  if (encoded) {
    // One encode for every output; the tee muxer hands the packets to each.
    encoder_output_args(args, plan.encoder, plan.fps, video_label, "[aout]");
    append(args, {"-fps_mode", "vfr", "-flags", "+global_header", "-f", "tee"});
    std::string list;
    for (const auto& slave : tee_slaves(plan)) {
      if (!list.empty()) list += '|';
      list += escape_tee_slave(slave);
    }
    args.push_back(std::move(list));
  }
  if (plan.sdi_device) {
    append(args, {"-map"});
    args.push_back(split ? "[v1]" : "[vout]");
    append(args, {"-pix_fmt", "uyvy422", "-f", "decklink"});
    args.push_back(*plan.sdi_device);
  }
  return args;
}

}  // namespace zx::video
