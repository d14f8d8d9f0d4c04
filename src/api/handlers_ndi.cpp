#include "api/handlers_ndi.h"

#include <mutex>

#include "api/request_errors.h"
#include "api/request_reading.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "video/ndi_sender.h"
#include "video/ndi_state.h"
#include "video/ndi_status.h"
#include "video/records_stream.h"

namespace zx::api {
namespace {

using http::ApiResponse;

// The sender's name and a source's name, as the status and the receivers show them.
constexpr StoredTextRule kNdiSendNameRule{"NDI-namnet", 120};
constexpr StoredTextRule kNdiSourceNameRule{"namnet på NDI-källan", 250};

ApiResponse status_reply(const video::NdiStatus& status) {
  ApiResponse reply;
  reply.body = video::serialize_ndi_status(status);
  return reply;
}

}  // namespace

ApiResponse handle_ndi_get(video::NdiState& ndi) { return status_reply(video::ndi_status(ndi)); }

ApiResponse handle_ndi_post(const std::shared_ptr<video::NdiState>& ndi, std::string_view body) {
  auto in = video::read_ndi_update_request(body);
  if (!in) return request_refusal(body, in.error());
  // The names are shown on every receiver of the network and in the status: nothing is applied
  // unless both keep the rule of stored texts.
  if (in->send_name) {
    if (auto refused = stored_text_refusal(trim_white_space(*in->send_name), kNdiSendNameRule)) {
      return http::error_response(400, *refused);
    }
  }
  if (in->receive) {
    if (auto refused = stored_text_refusal(trim_white_space(*in->receive), kNdiSourceNameRule)) {
      return http::error_response(400, *refused);
    }
  }
  video::NdiState& state = *ndi;

  // In mode Off the runtime is searched for; one that cannot be found leaves the demo in its
  // place, and the status says so.
  video::load_ndi_runtime(ndi);

  // A name alone keeps sending as it is.
  if (in->send || in->send_name) video::set_ndi_send(state, in->send, in->send_name);
  if (in->send_audio) {
    std::lock_guard lock(state.mutex);
    state.send_audio = *in->send_audio;
  }
  if (in->disconnect == true) {
    video::set_ndi_receive(state, std::nullopt);
  } else if (in->receive) {
    // An empty source would connect to nothing and say nothing; the operator names one.
    if (trim_white_space(*in->receive).empty()) {
      return http::error_response(400, "skriv namnet på NDI-källan som ska tas emot (eller tryck Koppla från)");
    }
    auto received = video::set_ndi_receive(state, in->receive);
    if (!received) return http::error_response(400, received.error());
  }
  if (in->program) {
    std::lock_guard lock(state.mutex);
    state.program = *in->program && state.receive_name.has_value();
  }
  if (in->hdr) {
    const auto hdr = video::parse_ndi_hdr_mode(*in->hdr);
    if (!hdr) return http::error_response(400, "okänd HDR-profil (sdr, hlg eller pq)");
    video::set_ndi_hdr(state, *hdr);
  }
  if (in->wan || in->extra_ips || in->groups || in->discovery_server || in->wan_quality) {
    std::optional<video::NdiWanQuality> quality;
    if (in->wan_quality) {
      quality = video::parse_ndi_wan_quality(*in->wan_quality);
      if (!quality) return http::error_response(400, "wan_quality ska vara lan eller wan");
    }
    auto network = video::set_ndi_network(state, in->wan, in->extra_ips, in->groups, in->discovery_server, quality);
    if (!network) return http::error_response(400, network.error());
  }
  if (in->layout) {
    const auto layout = video::parse_ndi_layout(*in->layout);
    if (!layout) return http::error_response(400, "layout ska vara full eller lower_third");
    video::set_ndi_layout(state, *layout);
  }
  return handle_ndi_get(state);
}

ApiResponse handle_ndi_preview(video::NdiState& ndi, std::string_view query) {
  const bool sent = query_param(query, "kind") == "send";
  const auto bmp = video::encode_ndi_preview(ndi, !sent);
  ApiResponse reply;
  reply.content_type = "image/bmp";
  reply.body.assign(bmp.begin(), bmp.end());
  return reply;
}

ApiResponse ndi_get_route(RouteCall& call) { return handle_ndi_get(*call.context.ndi); }
ApiResponse ndi_post_route(BodyCall& call) { return handle_ndi_post(call.context.ndi, call.body); }
ApiResponse ndi_preview_route(RouteCall& call) { return handle_ndi_preview(*call.context.ndi, call.query); }

}  // namespace zx::api
