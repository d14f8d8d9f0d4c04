/*
 * Checks and normalises the settings of a broadcast and stores them in the hub's shared state. The
 * check functions return either a cleaned copy (trimmed, canonical or clamped) or a refusal in
 * Swedish for the operator. apply_stream_config runs them for the fields present in a request,
 * under the hub's locks and only while nothing is being sent, then passes the camera delays to the
 * queues and returns the status. derive_stream_config makes such a request from the hardware
 * settings. Text accepted here ends up as single ffmpeg arguments, which is why names and
 * addresses are held to narrow rules.
 */
#include "video/stream_config.h"

#include <algorithm>
#include <mutex>
#include <cstdint>
#include <utility>
#include <variant>

#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::video {
namespace {

// Covers the C0 range, DEL and the C1 range. C1 characters take two bytes in UTF-8, so the callers
// decode to code points before asking.
bool config_is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view text) {
  for (const char32_t c : to_utf32(text)) {
    if (config_is_control(c)) return true;
  }
  return false;
}

bool has_white_space_or_control(std::string_view text) {
  for (const char32_t c : to_utf32(text)) {
    if (config_is_control(c) || is_white_space(c)) return true;
  }
  return false;
}

// An allow list for ASCII: letters, digits and the listed signs, which cover names such as
// "hw:CARD=XUSB,DEV=0" and "DeckLink Mini Recorder". Quotes, backslash, "|", ";" and "%" are among
// those refused. Beyond ASCII only alphanumeric characters pass, so a letter such as "å" can be
// used.
bool is_safe_name_char(char32_t c) {
  if (c < 0x80) {
    if (is_ascii_alnum(c)) return true;
    return std::u32string_view(U" .,:_-=+/@()[]#").find(c) != std::u32string_view::npos;
  }
  return is_alphanumeric(c);
}

// The step of checking one camera slot, or the refusal.
Result<CameraSlot, std::string> check_slot(const CameraSlot& slot) {
  // Fills a new slot field by field, so nothing from the request gets through without a line here;
  // a field added to CameraSlot must be handled here or it keeps its default.
  CameraSlot out;
  out.id = slot.id;
  auto label = check_device_text(slot.label, "ogiltig kameratext");
  if (!label) return fail(label.error());
  out.label = std::move(*label);
  // Each kind of source is checked by its own branch and gives back the same kind. The return type
  // is spelled out because the branches return different types that must all convert to one
  // Result.
  Result<CameraSource, std::string> source = std::visit(
      [](const auto& s) -> Result<CameraSource, std::string> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, CaptureDevice>) {
          auto device = check_device_name(s.device, "ogiltig videokälla");
          if (!device) return fail(device.error());
          return CaptureDevice{std::move(*device)};
        } else if constexpr (std::is_same_v<S, DeckLinkSdi>) {
          auto device = check_device_name(s.device, "ogiltig DeckLink-källa");
          if (!device) return fail(device.error());
          return DeckLinkSdi{std::move(*device)};
        } else if constexpr (std::is_same_v<S, MobileSrtListener>) {
          // Ports below 1024 are refused: 1023 fails and 1024 passes.
          if (s.port < 1024) return fail(std::string("SRT-porten ska vara 1024\u201365535"));
          return s;
        } else if constexpr (std::is_same_v<S, MobileNetworkUrl>) {
          auto url = check_camera_url(s.url);
          if (!url) return fail(url.error());
          return MobileNetworkUrl{std::move(*url)};
        } else if constexpr (std::is_same_v<S, MobileWebCamera>) {
          if (s.slot < 1 || s.slot > 3) return fail(std::string("webbkameran ska peka på slot 1, 2 eller 3"));
          return s;
        } else {
          // Sources with nothing to check, such as the test picture, pass unchanged.
          return s;
        }
      },
      slot.source);
  if (!source) return fail(source.error());
  out.source = std::move(*source);
  // A delay that is too long is shortened, not refused: 2500 becomes 2000.
  out.video_delay_ms = std::min<std::uint32_t>(slot.video_delay_ms, 2000);
  // A request cannot put a camera on air; whatever it says, the stored slot starts as off.
  out.on_air = false;
  return out;
}

// Exactly three entries, ids within 1 to 3 and no id twice together mean that the result holds
// cameras 1, 2 and 3 once each. Sorting then puts them in that order, whatever order the request
// had.
Result<std::vector<CameraSlot>, std::string> check_cameras(const std::vector<CameraSlot>& cameras) {
  if (cameras.size() != 3) return fail(std::string("det ska finnas exakt tre kameror"));
  std::vector<CameraSlot> checked;
  // Indexed directly by id, with element 0 unused. The range check must stay ahead of the lookup,
  // or an id above 3 would read past the end.
  bool seen[4] = {};
  for (const auto& slot : cameras) {
    if (slot.id < 1 || slot.id > 3) return fail(std::string("kameran ska vara 1, 2 eller 3"));
    if (seen[slot.id]) return fail(std::string("varje kamera ska ha ett eget nummer"));
    seen[slot.id] = true;
    auto ok = check_slot(slot);
    if (!ok) return fail(ok.error());
    checked.push_back(std::move(*ok));
  }
  sort_stream_entries(checked);
  return checked;
}

// Checks the text of a video source before camera_source_from_video() turns it into a camera
// source. The kinds not named here are handed on as they are.
Result<CameraSource, std::string> camera_one_from_video(const VideoSource& video) {
  if (const auto* capture = std::get_if<CaptureDevice>(&video)) {
    auto device = check_device_name(capture->device, "ogiltig videokälla");
    if (!device) return fail(device.error());
    return camera_source_from_video(CaptureDevice{std::move(*device)});
  }
  if (const auto* decklink = std::get_if<DeckLinkSdi>(&video)) {
    auto device = check_device_name(decklink->device, "ogiltig DeckLink-källa");
    if (!device) return fail(device.error());
    return camera_source_from_video(DeckLinkSdi{std::move(*device)});
  }
  if (const auto* url = std::get_if<RtspOrUrl>(&video)) {
    auto checked = check_camera_url(url->url);
    if (!checked) return fail(checked.error());
    return camera_source_from_video(RtspOrUrl{std::move(*checked)});
  }
  return camera_source_from_video(video);
}

// Clamps first, then clears the lowest bit: 1279 becomes 1278, and 5000 with a limit of 1920
// becomes 1920. Even sizes are needed because yuv420p halves the colour planes in both directions.
// Both limits must be even, or rounding down could fall below `low`.
std::uint32_t even_within(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
  return std::clamp(value, low, high) & ~std::uint32_t{1};
}

}  // namespace

// The length is counted in bytes after trimming, so 80 is fewer characters when the text has
// letters such as "å". The caller supplies the refusal, which lets one rule serve labels and
// device names with different messages.
Result<std::string, std::string> check_device_text(std::string_view text, std::string_view message) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > 80 || trimmed.find("..") != std::string_view::npos ||
      has_control(trimmed)) {
    return fail(std::string(message));
  }
  return std::string(trimmed);
}

// Adds the stricter rules for names that reach ffmpeg. The SDI name stands alone as an output
// argument, where a leading "-" would be read as an option. front() is valid because
// check_device_text() has refused empty text, and the encoding is checked before the characters
// are judged one by one.
Result<std::string, std::string> check_device_name(std::string_view text, std::string_view message) {
  auto checked = check_device_text(text, message);
  if (!checked) return checked;
  if (checked->front() == '-' || !is_valid_utf8(*checked)) return fail(std::string(message));
  for (const char32_t c : to_utf32(*checked)) {
    if (!is_safe_name_char(c)) return fail(std::string(message));
  }
  return checked;
}

// The scheme must be lower case, which is also the only spelling the decoder arguments recognise
// as RTSP. White space is trimmed at the ends and refused inside; the limit of 300 is in bytes.
Result<std::string, std::string> check_camera_url(std::string_view text) {
  const std::string_view url = trim_white_space(text);
  if (!url.starts_with("rtsp://") && !url.starts_with("rtsps://") && !url.starts_with("srt://")) {
    return fail(std::string("kameraadressen ska börja med rtsp://, rtsps:// eller srt://"));
  }
  if (url.size() > 300 || has_white_space_or_control(url)) return fail(std::string("ogiltig kameraadress"));
  return std::string(url);
}

// Maps aliases, in any case and with surrounding space, to the four names EncoderPlan accepts: "
// NVENC " gives "h264_nvenc". An empty text is refused and does not fall back to a default.
Result<std::string, std::string> normalize_encoder_name(std::string_view text) {
  const std::string name = ascii_lower(trim_white_space(text));
  if (name == "libx264" || name == "x264" || name == "mjukvara") return std::string("libx264");
  if (name == "h264_nvenc" || name == "nvenc" || name == "nvidia") return std::string("h264_nvenc");
  if (name == "h264_qsv" || name == "qsv" || name == "intel") return std::string("h264_qsv");
  if (name == "h264_amf" || name == "amf" || name == "amd") return std::string("h264_amf");
  return fail(std::string("kodaren ska vara libx264, h264_nvenc, h264_qsv eller h264_amf"));
}

Result<std::string, std::string> check_multicast(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (!trimmed.starts_with("udp://")) return fail(std::string("multicast ska börja med udp://"));
  const std::string_view rest = trimmed.substr(6);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return fail(std::string("multicast ska vara udp://239.x.x.x:port"));
  const std::string_view host = rest.substr(0, colon);
  const std::string_view port_text = rest.substr(colon + 1);
  auto octets = parse_dotted_octets(host);
  if (!octets) return fail(octets.error());
  // The octet parser accepts any number of parts, so the count is checked here, and before the
  // first octet is compared with the multicast range 224 to 239.
  if (octets->size() != 4 || (*octets)[0] < 224 || (*octets)[0] > 239) {
    return fail(std::string("multicast ska ligga i 224.0.0.0\u2013239.255.255.255"));
  }
  const auto port = parse_unsigned<std::uint16_t>(port_text);
  if (!port || *port == 0) return fail(std::string("ogiltig multicast-port"));
  // Put together again from the checked host and the parsed number, so the stored address has one
  // form.
  return "udp://" + std::string(host) + ":" + std::to_string(*port);
}

// Only trims; the names are checked when the result goes through apply_stream_config(). A blank
// DeckLink input leaves `video` unset, which keeps camera one as it is, whereas blank sound is set
// to Silent and a blank SDI output is passed on as an empty text that clears the stored one.
StreamConfigIn derive_stream_config(const ChurchHardware& hardware) {
  StreamConfigIn config;
  const std::string_view input = trim_white_space(hardware.decklink_input);
  if (!input.empty()) config.video = DeckLinkSdi{std::string(input)};
  const std::string_view audio = trim_white_space(hardware.x32_audio);
  if (audio.empty()) {
    config.audio = Silent{};
  } else {
    config.audio = Device{std::string(audio)};
  }
  config.sdi_output = std::string(trim_white_space(hardware.sdi_output));
  config.audio_delay_ms = 200;
  config.backup = true;
  config.hls = true;
  return config;
}

// A stable sort, so entries with equal ids keep their order.
void sort_stream_entries(std::vector<CameraSlot>& slots) {
  std::stable_sort(slots.begin(), slots.end(), [](const CameraSlot& a, const CameraSlot& b) { return a.id < b.id; });
}

Result<StreamStatus, std::string> apply_stream_config(const StreamHub& hub, const StreamConfigIn& request,
                                                      const Environment& env) {
  {  // the whole call under the state lock, the status included, after a start's launch
    // The launch lock is taken before the state lock. Other code that needs both must take them in
    // this order, or two threads could each wait for the other.
    std::lock_guard launch(*hub.launch);
    auto s = hub.state.lock();
    if (s->running) return fail(std::string("stoppa sändningen innan du byter källa eller fördröjning"));
    // The camera list comes first: `video` and `sdi_delay_ms` below change camera one, and in a
    // request that has all of them they must act on the new list and not be overwritten by it.
    if (request.cameras) {
      auto cameras = check_cameras(*request.cameras);
      if (!cameras) return fail(cameras.error());
      s->cameras = std::move(*cameras);
    }
    // Looks the slot up by id at each use and gives null when there is no camera 1, in which case
    // the callers leave the setting out. The pointer goes into the vector, so it must not be kept
    // across a change of the list.
    auto camera_one = [&]() -> CameraSlot* {
      for (auto& slot : s->cameras) {
        if (slot.id == 1) return &slot;
      }
      return nullptr;
    };
    if (request.video) {
      auto source = camera_one_from_video(*request.video);
      if (!source) return fail(source.error());
      if (auto* one = camera_one()) one->source = std::move(*source);
    }
    // Any choice other than a device is stored as silence.
    if (request.audio) {
      if (const auto* device = std::get_if<Device>(&*request.audio)) {
        auto name = check_device_name(device->device, "ogiltig ljudkälla");
        if (!name) return fail(name.error());
        s->audio = Device{std::move(*name)};
      } else {
        s->audio = Silent{};
      }
    }
    if (request.audio_delay_ms) s->audio_delay_ms = std::min<std::uint32_t>(*request.audio_delay_ms, 2000);
    if (request.sdi_delay_ms) {
      if (auto* one = camera_one()) one->video_delay_ms = std::min<std::uint32_t>(*request.sdi_delay_ms, 2000);
    }
    if (request.encoder) {
      auto encoder = normalize_encoder_name(*request.encoder);
      if (!encoder) return fail(encoder.error());
      s->encoder = std::move(*encoder);
    }
    // Sizes are brought into range and never refused: a width of 100 becomes 640, and a height of
    // 1081 becomes 1080.
    if (request.width) s->width = even_within(*request.width, 640, 1920);
    if (request.height) s->height = even_within(*request.height, 360, 1080);
    if (request.fps) s->fps = std::clamp<std::uint32_t>(*request.fps, 10, 60);
    if (request.backup) s->backup = *request.backup;
    if (request.hls) s->hls = *request.hls;
    if (request.sdi_output) {
      // An absent field leaves the output alone, while a blank one switches it off; multicast
      // below follows the same rule.
      if (is_blank(*request.sdi_output)) {
        s->sdi_output.reset();
      } else {
        auto name = check_device_name(*request.sdi_output, "ogiltig SDI-utgång");
        if (!name) return fail(name.error());
        s->sdi_output = std::move(*name);
      }
    }
    if (request.multicast) {
      if (is_blank(*request.multicast)) {
        s->multicast.reset();
      } else {
        auto address = check_multicast(*request.multicast);
        if (!address) return fail(address.error());
        s->multicast = std::move(*address);
      }
    }
    // Runs after both places that can change a delay, the list and `sdi_delay_ms`, so the queues
    // get the final values. Camera id n uses queue n - 1, and the range test guards that index.
    for (const auto& slot : s->cameras) {
      if (slot.id >= 1 && slot.id <= 3) (*hub.queues)[slot.id - 1].video_delay_ms.store(slot.video_delay_ms);
    }
    return stream_status_of(hub, *s, env);
  }
}

// Same call with the environment of the running process; the longer form lets a caller supply its
// own.
Result<StreamStatus, std::string> apply_stream_config(const StreamHub& hub, const StreamConfigIn& request) {
  return apply_stream_config(hub, request, Environment::from_process());
}

// Splits at each dot and parses every part as an 8-bit number, giving one element per part:
// "239.1" yields {239, 1}, and it is up to the caller to require four.
Result<std::vector<std::uint8_t>, std::string> parse_dotted_octets(std::string_view text) {
  std::vector<std::uint8_t> octets;
  std::size_t start = 0;
  while (true) {
    // When no dot is left, find() gives npos and min() turns it into the end of the text, which
    // marks the last part. After a trailing dot `start` equals the size, which substr() accepts,
    // and the parser gets an empty part.
    const auto end = std::min(text.find('.', start), text.size());
    const auto value = parse_unsigned<std::uint8_t>(text.substr(start, end - start));
    if (!value) return fail(std::string("ogiltig multicast-adress"));
    octets.push_back(*value);
    if (end == text.size()) return octets;
    start = end + 1;
  }
}

}  // namespace zx::video
