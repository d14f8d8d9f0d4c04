/*
 * Turns camera slots and an encoder plan into ffmpeg argument lists, without the program's name.
 * Both lists share one raw picture format: a decoder writes 1280x720 BGRA to its standard output,
 * and the encoder reads the same from its standard input. The encoder's list depends on order:
 * inputs first, then the filter graph, then one block for each output, which takes the graph's
 * labels in the order they were made.
 */
#include "broadcast/video/stream_commands.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <variant>

namespace zx::broadcast::video {
namespace {

void append(std::vector<std::string>& args, std::initializer_list<std::string_view> more) {
  for (const auto arg : more) args.emplace_back(arg);
}

// `substr` clamps, so a text shorter than the prefix compares unequal instead of throwing.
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
    // `-rtsp_transport` belongs to ffmpeg's RTSP reader and other inputs would refuse it, so it is
    // given for these two schemes alone.
    if (starts_with(url->url, "rtsp://") || starts_with(url->url, "rtsps://")) {
      input = {"-rtsp_transport", "tcp", "-i", url->url};
    } else {
      input = {"-i", url->url};
    }
  } else {
    return std::nullopt;  // the test picture and the web camera have no decoder
  }

  std::vector<std::string> args;
  // These stand before `-i` because ffmpeg applies an option to the next file named. The tiny
  // probe and zero analysis time give up stream detection for an early first picture.
  append(args, {"-hide_banner", "-loglevel", "warning", "-fflags", "nobuffer", "-flags", "low_delay", "-probesize",
                "32", "-analyzeduration", "0"});
  args.insert(args.end(), input.begin(), input.end());
  // Whatever size the source has, a picture leaves as 1280 x 720 x 4 = 3,686,400 bytes. Raw video
  // has no headers, so a reader can only cut the stream by that size.
  append(args, {"-an", "-vf", "scale=1280:720:flags=fast_bilinear,format=bgra", "-r"});
  args.push_back(rate);
  append(args, {"-f", "rawvideo", "pipe:1"});
  return std::pair{slot.id, std::move(args)};
}

// Appends the mapping and codec options of one encoded output. The caller must add the container
// and destination straight after, since ffmpeg binds these options to the next output named.
void encoder_output_args(std::vector<std::string>& args, const std::string& encoder, std::uint32_t fps,
                         const std::string& video_label, const std::string& audio_label) {
  append(args, {"-map"});
  args.push_back(video_label);
  append(args, {"-map"});
  args.push_back(audio_label);
  append(args, {"-c:v"});
  args.push_back(encoder);
  // Preset names and options differ between encoders; a name not listed here gets the libx264 set.
  if (encoder == "h264_nvenc") {
    append(args, {"-preset", "p4", "-tune", "ll", "-pix_fmt", "yuv420p"});
  } else if (encoder == "h264_qsv") {
    append(args, {"-preset", "veryfast", "-pix_fmt", "nv12"});
  } else if (encoder == "h264_amf") {
    append(args, {"-quality", "speed", "-pix_fmt", "yuv420p"});
  } else {
    append(args, {"-preset", "veryfast", "-tune", "zerolatency", "-pix_fmt", "yuv420p"});
  }
  // One key picture a second: 25 fps gives 25. The clamp turns 0 into 1, and 120 into 60, thus two
  // a second. The fixed spacing lets HLS cut at its one-second segments.
  const std::string keyframes = std::to_string(std::clamp<std::uint32_t>(fps, 1, 60));
  append(args, {"-g"});
  args.push_back(keyframes);
  append(args, {"-keyint_min"});
  args.push_back(keyframes);
  append(args, {"-sc_threshold", "0", "-c:a", "aac", "-b:a", "160k", "-ar", "48000"});
}

std::vector<std::string> build_encoder_args(const EncoderPlan& plan) {
  // SDI is left out of this count because it takes the picture alone; as the sole output it leaves
  // the graph without a sound part.
  const std::size_t sound_outputs = (plan.rtmp_url ? 1 : 0) + (plan.mp4_path ? 1 : 0) + (plan.hls_playlist ? 1 : 0) +
                                    (plan.multicast ? 1 : 0);
  const std::size_t outputs = sound_outputs + (plan.sdi_device ? 1 : 0);
  const bool with_sound = sound_outputs > 0;

  std::vector<std::string> args;
  append(args, {"-hide_banner", "-loglevel", "warning", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-video_size",
                "1280x720", "-framerate"});
  args.push_back(std::to_string(plan.fps));
  append(args, {"-i", "pipe:0"});
  if (with_sound) {
    if (plan.audio_device) {
      append(args, {"-f", "alsa", "-i"});
      args.push_back(*plan.audio_device);
    } else {
      append(args, {"-f", "lavfi", "-i", "anullsrc=channel_layout=stereo:sample_rate=48000"});
    }
  }

  // A graph label can be consumed once, so several outputs need a split with numbered labels. RTMP
  // with SDI gives two pictures, [v0] and [v1], but one sound, [aout].
  auto video_label = [&](std::size_t k) { return outputs > 1 ? "[v" + std::to_string(k) + "]" : std::string("[vout]"); };
  auto audio_label = [&](std::size_t k) {
    return sound_outputs > 1 ? "[a" + std::to_string(k) + "]" : std::string("[aout]");
  };

  std::string graph = "[0:v]scale=" + std::to_string(plan.width) + ":" + std::to_string(plan.height) +
                      ":flags=fast_bilinear,format=yuv420p";
  if (outputs > 1) {
    graph += ",split=" + std::to_string(outputs);
    for (std::size_t k = 0; k < outputs; ++k) graph += video_label(k);
  } else {
    graph += "[vout]";
  }
  if (with_sound) {
    const std::string delay = std::to_string(plan.audio_delay_ms);
    // `adelay` takes one value per channel: 120 ms becomes `120|120`, so left and right stay
    // together.
    graph += ";[1:a]adelay=" + delay + "|" + delay + ",aformat=sample_rates=48000:channel_layouts=stereo";
    if (sound_outputs > 1) {
      graph += ",asplit=" + std::to_string(sound_outputs);
      for (std::size_t k = 0; k < sound_outputs; ++k) graph += audio_label(k);
    } else {
      graph += "[aout]";
    }
  }
  append(args, {"-filter_complex"});
  args.push_back(std::move(graph));

  // Counts the labels as outputs take them. RTMP, MP4 and SDI together get [v0][a0], [v1][a1] and
  // [v2]; a label left over or used twice makes ffmpeg refuse the graph.
  std::size_t k = 0;
  auto encoded = [&] {
    encoder_output_args(args, plan.encoder, plan.fps, video_label(k), audio_label(k));
    ++k;
  };
  if (plan.rtmp_url) {
    encoded();
    append(args, {"-f", "flv"});
    args.push_back(*plan.rtmp_url);
  }
  if (plan.mp4_path) {
    encoded();
    // Fragments carry their own index, so a recording cut off by a kill still plays up to its last
    // whole fragment.
    append(args, {"-movflags", "+frag_keyframe+empty_moov+default_base_moof"});
    args.push_back(plan.mp4_path->string());
  }
  if (plan.hls_playlist) {
    encoded();
    append(args, {"-f", "hls", "-hls_time", "1", "-hls_list_size", "8", "-hls_flags",
                  "delete_segments+omit_endlist+independent_segments+split_by_time", "-hls_segment_filename"});
    args.push_back((plan.hls_playlist->parent_path() / "seg%05d.ts").string());
    args.push_back(plan.hls_playlist->string());
  }
  if (plan.multicast) {
    encoded();
    append(args, {"-f", "mpegts"});
    // 1316 is seven transport stream packets of 188 bytes, which fit in one ordinary Ethernet
    // frame.
    args.push_back(*plan.multicast + "?pkt_size=1316");
  }
  if (plan.sdi_device) {
    // Comes last and uses `k` as the encoded outputs left it, so it gets the remaining picture
    // label.
    append(args, {"-map"});
    args.push_back(video_label(k));
    append(args, {"-pix_fmt", "uyvy422", "-f", "decklink"});
    args.push_back(*plan.sdi_device);
  }
  return args;
}

}  // namespace zx::broadcast::video
