#include "api/handlers_stream.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "api/adjusted_values.h"
#include "api/records.h"
#include "api/records_hardware.h"
#include "api/request_errors.h"
#include "api/request_reading.h"
#include "core/ascii.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "http/file_body.h"
#include "mixer/mixer_control.h"
#include "mixer/mixer_state.h"
#include "presenter/room_pages.h"
#include "video/camera_frames.h"
#include "video/hardware.h"
#include "video/ndi_sender.h"
#include "video/ndi_state.h"
#include "video/records_stream.h"
#include "video/stream_config.h"
#include "video/stream_hub.h"
#include "video/stream_run.h"
#include "video/stream_status.h"

namespace zx::api {
namespace {

using http::ApiResponse;

constexpr std::string_view kBmpContentType = "image/bmp";
constexpr std::string_view kPlaylistContentType = "application/vnd.apple.mpegurl";
constexpr std::string_view kSegmentContentType = "video/mp2t";

ApiResponse stream_json_reply(std::string body) {
  ApiResponse reply;
  reply.body = std::move(body);
  return reply;
}

ApiResponse status_reply(const video::StreamStatus& status) {
  return stream_json_reply(video::write_stream_status(status));
}

ApiResponse status_or_error(const Result<video::StreamStatus, std::string>& result) {
  if (!result) return http::error_response(400, result.error());
  return status_reply(*result);
}

ApiResponse html_reply(std::string page) {
  ApiResponse reply;
  reply.content_type = http::kHtmlContentType;
  reply.body = std::move(page);
  return reply;
}

// The stored settings, or the defaults without a data folder or a usable file.
video::ChurchHardware stored_hardware(const BroadcastContext& context) {
  if (const auto data_dir = configured_data_folder(context)) {
    if (auto hardware = video::read_hardware(*data_dir)) return *hardware;
  }
  return video::default_hardware();
}

// A room notice's text and child number, counted in characters (a notice in Swedish letters has
// as much room as one in ASCII).
constexpr StoredTextRule kNoticeTextRule{"meddelandet", 200, false, "meddelandet är för långt"};
constexpr StoredTextRule kNoticeChildRule{"barnnumret", 12, false, "barnnumret är för långt"};

std::string notices_json(const std::vector<RoomNotice>& notices) { return write_room_notices_json(notices); }

template <class T>
std::optional<T> query_unsigned(std::string_view query, std::string_view name) {
  const auto text = query_param(query, name);
  if (!text) return std::nullopt;
  return parse_unsigned<T>(*text);
}

// The stream's numbers are unsigned 32-bit values; each is clamped into its range, never refused.
constexpr NumberBound kStreamNumbers[] = {{"width", 0, 4294967295},          {"height", 0, 4294967295},
                                          {"fps", 0, 4294967295},            {"audio_delay_ms", 0, 4294967295},
                                          {"sdi_delay_ms", 0, 4294967295},   {"video_delay_ms", 0, 4294967295}};
// The stream's settings as the operator's forms name them.
constexpr FieldLabel kStreamLabels[] = {{"width", "bredd"},          {"height", "höjd"},
                                        {"fps", "bilder/s"},         {"audio_delay_ms", "ljudfördröjning (ms)"},
                                        {"sdi_delay_ms", "SDI-fördröjning (ms)"}, {"encoder", "kodare"},
                                        {"multicast", "multicast-adress"}};
constexpr FieldLabel kCameraLabels[] = {{"video_delay_ms", "fördröjning (ms)"}, {"label", "namn"}};

// The stream's settings and each asked camera's, as stored otherwise than asked.
std::vector<std::string> stream_adjustments(const nlohmann::json& asked, const nlohmann::json& kept) {
  const auto slots = kept.find("cameras");
  // The SDI delay is kept as camera 1's delay: it is compared with that.
  nlohmann::json kept_view = kept;
  if (asked.contains("sdi_delay_ms") && slots != kept.end() && slots->is_array()) {
    for (const auto& slot : *slots) {
      if (slot.is_object() && slot.value("id", nlohmann::json()) == 1 && slot.contains("video_delay_ms")) {
        kept_view["sdi_delay_ms"] = slot["video_delay_ms"];
      }
    }
  }
  auto notes = adjusted_values(asked, kept_view, kStreamLabels);
  const auto cameras = asked.find("cameras");
  if (cameras == asked.end() || !cameras->is_array() || slots == kept.end() || !slots->is_array()) return notes;
  for (const auto& camera : *cameras) {
    if (!camera.is_object() || !camera.contains("id") || !camera["id"].is_number()) continue;
    for (const auto& slot : *slots) {
      if (!slot.is_object() || slot.value("id", nlohmann::json()) != camera["id"]) continue;
      for (auto& note : adjusted_values(camera, slot, kCameraLabels)) {
        notes.push_back("kamera " + json::write_json(camera["id"]) + " " + note);
      }
    }
  }
  return notes;
}

}  // namespace

ApiResponse hardware_get_route(RouteCall& call) {
  return stream_json_reply(video::serialize_church_hardware(stored_hardware(call.context)));
}

ApiResponse hardware_post_route(BodyCall& call) {
  auto in = read_hardware_request(call.body);
  if (!in) return request_refusal(call.body, in.error());
  // What the stream or the mixer would refuse is refused before anything is saved.
  if (auto checked = check_hardware_request(*in); !checked) return http::error_response(400, checked.error());
  const auto data_dir = configured_data_folder(call.context);
  video::ChurchHardware merged = apply_hardware_request(video::default_hardware(), *in);
  // A body with the mixer's address saves it and reconnects as one step beside a gain request's
  // host change.
  std::unique_lock<std::mutex> address_change;
  if (in->x32) address_change = std::unique_lock(*call.context.mixer->address_change);
  if (data_dir) {
    // Merged into the stored file under its update lock; a file that is there but cannot be read
    // is never written over with defaults.
    auto saved = video::update_hardware(
        *data_dir, [&in](video::ChurchHardware& stored) { stored = apply_hardware_request(stored, *in); });
    if (!saved) return http::error_response(400, saved.error());
    merged = std::move(*saved);
  }
  // Only what the request names reaches the broadcast; a request that names none of its devices
  // (the mixer's address, the NDI mode) leaves it alone, also while it runs.
  const video::StreamConfigIn changes = hardware_stream_changes(merged, *in);
  if (changes.video || changes.audio || changes.sdi_output || changes.audio_delay_ms) {
    auto applied = video::apply_stream_config(*call.context.stream, changes);
    if (!applied) return http::error_response(400, applied.error());
  }
  // Only a body that names the mixer's address reconnects it (checked above; a lookup that fails
  // only now is still a 400, the mixer staying as it was).
  if (in->x32) {
    auto connected = mixer::connect_mixer(*call.context.mixer, merged.x32);
    if (!connected) return http::error_response(400, connected.error());
  }
  // A merged NDI mode loads the NDI runtime and switches sending on under the name it has,
  // whatever the outcome (the NDI status shows it).
  if (video::resolve_ndi_mode(merged)) {
    video::load_ndi_runtime(call.context.ndi);
    video::set_ndi_send(*call.context.ndi, true, std::nullopt);
  }
  // The reply is what is stored, as GET gives it: the saved settings, or the defaults without a
  // data folder.
  return stream_json_reply(video::serialize_church_hardware(data_dir ? merged : video::default_hardware()));
}

ApiResponse stream_status_route(RouteCall& call) { return status_reply(video::stream_status(*call.context.stream)); }

std::optional<ApiResponse> stream_status_at_once(RouteCall& call) {
  auto status = video::try_stream_status(*call.context.stream);
  if (!status) return std::nullopt;
  return status_reply(*status);
}

ApiResponse stream_config_route(BodyCall& call) {
  const std::string body = numbers_within_types(call.body, kStreamNumbers);
  auto in = video::read_stream_config_request(body);
  if (!in) return request_refusal(body, in.error());
  auto applied = video::apply_stream_config(*call.context.stream, *in);
  if (!applied) return http::error_response(400, applied.error());
  ApiResponse reply = status_reply(*applied);
  // What the operator asked for and what the stream keeps, compared field by field.
  const auto asked = json::parse_value(call.body);
  const auto kept = json::parse_value(reply.body);
  if (!asked || !kept) return reply;
  return with_adjusted(std::move(reply), stream_adjustments(*asked, *kept));
}

ApiResponse stream_start_route(RouteCall& call) { return status_or_error(video::start_stream(*call.context.stream)); }

ApiResponse stream_stop_route(RouteCall& call) { return status_reply(video::stop_stream(*call.context.stream)); }

ApiResponse stream_cut_route(BodyCall& call) {
  auto in = read_cut_request(call.body);
  if (!in) return request_refusal(call.body, in.error());
  if (in->camera < 1 || in->camera > 3) return http::error_response(400, "kameran ska vara 1, 2 eller 3");
  // A camera that gives no picture is not cut to while the broadcast runs: the viewers would see
  // its last picture, or none. Its reason is told instead.
  const auto status = video::stream_status(*call.context.stream);
  for (const auto& camera : status.video_off_air.value_or(std::vector<video::CameraWithoutPicture>{})) {
    if (camera.id == in->camera) return http::error_response(409, camera.reason + " — bytet gjordes inte");
  }
  call.context.stream->active_camera->store(in->camera);
  return status_reply(video::stream_status(*call.context.stream));
}

ApiResponse room_notices_get_route(RouteCall& call) {
  auto notices = call.context.rooms.lock();
  return stream_json_reply(notices_json(*notices));
}

ApiResponse room_notices_post_route(BodyCall& call) {
  auto in = read_room_notice_request(call.body);
  if (!in) return request_refusal(call.body, in.error());
  const std::string room = ascii_lower(trim_white_space(in->room));
  if (room != "lekrum" && room != "foaje" && room != "fika" && room != "hall") {
    return http::error_response(400, "rummet ska vara fika, lekrum, foaje eller hall");
  }
  const std::string text(trim_white_space(in->text));
  if (auto refused = stored_text_refusal(text, kNoticeTextRule)) return http::error_response(400, *refused);
  std::optional<std::string> child;
  if (in->child) {
    const std::string_view trimmed = trim_white_space(*in->child);
    if (!trimmed.empty()) {
      if (auto refused = stored_text_refusal(trimmed, kNoticeChildRule)) return http::error_response(400, *refused);
      child = std::string(trimmed);
    }
  }
  auto notices = call.context.rooms.lock();
  std::erase_if(*notices, [&](const RoomNotice& notice) { return notice.room == room; });
  if (!text.empty() || child) notices->push_back(RoomNotice{room, text, child});
  return stream_json_reply(notices_json(*notices));
}

std::optional<ApiResponse> camera_frame_query(std::string_view query) {
  if (!query_unsigned<std::uint8_t>(query, "slot")) return http::error_response(400, "ange ?slot=2 eller 3");
  return std::nullopt;
}

namespace {

// The reply to a camera frame taken.
struct CameraFrameReply {
  bool ok = true;
  std::uint8_t slot = 0;
};

auto json_record(json::Tag<CameraFrameReply>) {
  return json::record<CameraFrameReply>(json::required("ok", &CameraFrameReply::ok),
                                        json::required("slot", &CameraFrameReply::slot));
}

}  // namespace

ApiResponse camera_frame_route(BodyCall& call) {
  if (auto refused = camera_frame_query(call.query)) return std::move(*refused);
  const auto slot = query_unsigned<std::uint8_t>(call.query, "slot");
  const auto width = query_unsigned<std::uint32_t>(call.query, "w").value_or(0);
  const auto height = query_unsigned<std::uint32_t>(call.query, "h").value_or(0);
  auto accepted = video::accept_camera_frame(*call.context.stream, *slot, width, height, call.body);
  if (!accepted) return http::error_response(400, accepted.error());
  return stream_json_reply(json::write_record(CameraFrameReply{true, *slot}));
}

ApiResponse camera_page_route(RouteCall& call) {
  auto slot = query_unsigned<std::uint8_t>(call.query, "slot").value_or(2);
  if (slot != 2 && slot != 3) slot = 2;
  const auto status = video::stream_status(*call.context.stream);
  std::string label = "Mobil " + std::to_string(slot);
  for (const auto& camera : status.cameras) {
    if (camera.id == slot) {
      label = camera.label;
      break;
    }
  }
  std::string host = call.host ? std::string(trim_white_space(*call.host)) : std::string();
  if (host.empty()) host = "127.0.0.1:4316";
  const std::uint16_t port = slot == 3 ? 9002 : 9001;
  return html_reply(presenter::render_camera_page(slot, label, port, status.lan_ip, host));
}

ApiResponse tv_page_route(RouteCall& call) {
  std::string room = ascii_lower(query_param(call.query, "room").value_or("foaje"));
  if (room != "lekrum" && room != "foaje" && room != "fika") room = "foaje";
  const bool running = video::stream_status(*call.context.stream).running;
  return html_reply(presenter::render_tv_page(room, running));
}

ApiResponse stream_preview_route(RouteCall& call) {
  ApiResponse reply;
  reply.content_type = kBmpContentType;
  reply.shared_body = video::shared_stream_preview(*call.context.stream);
  return reply;
}

ApiResponse hls_file_response(const BroadcastContext& context, std::string_view name) {
  auto path = video::serve_hls_file(*context.stream, name);
  if (!path) return http::error_response(404, path.error());
  auto file = http::open_regular_file(*path);
  if (!file) return http::error_response(404, "strömmen har inte startat");
  ApiResponse reply;
  reply.content_type = name.ends_with(".m3u8") ? kPlaylistContentType : kSegmentContentType;
  reply.source_length = file->length();
  reply.source = http::file_body_source(std::move(*file), 0, reply.source_length);
  return reply;
}

}  // namespace zx::api
