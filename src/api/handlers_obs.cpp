#include "api/handlers_obs.h"

#include <span>
#include <string>

#include "api/records.h"
#include "api/request_errors.h"
#include "api/request_reading.h"
#include "core/embedded_files.h"
#include "core/unicode.h"
#include "obs/obs_state.h"
#include "video/ndi_state.h"
#include "video/ndi_status.h"

namespace zx::api {

// Made at build time from web/obs (src/api/CMakeLists.txt).
std::span<const zx::EmbeddedFile> embedded_obs_script_files();

namespace {

using http::ApiResponse;

constexpr std::string_view kOffText = "OBS är av — starta med --obs demo eller --obs 127.0.0.1";
constexpr std::string_view kDefaultAddressLine = R"(local DEFAULT_ADDRESS = "http://127.0.0.1:4316")";

ApiResponse status_reply(obs::ObsState& state) {
  return ApiResponse{200, http::kJsonContentType, obs::obs_status_json(obs::obs_status(state)), std::nullopt,
                     std::nullopt};
}

std::string_view script_template() {
  for (const auto& file : embedded_obs_script_files()) {
    if (file.name == "zintrax-obs.lua") return file.bytes;
  }
  return {};
}

bool script_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '[' || c == ']';
}

}  // namespace

std::string lower_third_overlay_url(const std::optional<std::string>& host) {
  return host_base_url(host) + "/overlay/lower-third";
}

std::optional<std::string> script_host(const std::optional<std::string>& host) {
  if (!host) return std::nullopt;
  const auto trimmed = trim_white_space(*host);
  if (trimmed.empty() || trimmed.size() > 100) return std::nullopt;
  for (const char c : trimmed) {
    if (!script_host_char(c)) return std::nullopt;
  }
  return std::string(trimmed);
}

std::string obs_script_text(const std::optional<std::string>& host) {
  std::string script(script_template());
  const auto usable = script_host(host);
  if (!usable) return script;
  const auto at = script.find(kDefaultAddressLine);
  if (at == std::string::npos) return script;
  const std::string line = "local DEFAULT_ADDRESS = \"http://" + *usable + "\"";
  script.replace(at, kDefaultAddressLine.size(), line);
  return script;
}

ApiResponse handle_obs_get(const BroadcastContext& context) { return status_reply(*context.obs->state); }

ApiResponse handle_obs_post(const BroadcastContext& context, std::string_view body) {
  auto in = read_obs_update_request(body);
  if (!in) return request_refusal(body, in.error());
  auto& state = *context.obs->state;
  if (obs::obs_status(state).mode == obs::ObsMode::Off) return http::error_response(400, kOffText);
  if (in->follow) {
    std::lock_guard lock(state.mutex);
    state.follow_scenes = *in->follow;
  }
  if (in->scene) {
    // Answered once OBS has taken the scene or refused it (a live OBS); an answer that has not come
    // within the wait is 202 with the status saying "väntar på OBS", never a refusal.
    auto changed = obs::change_obs_scene(state, *in->scene);
    if (!changed) return http::error_response(400, changed.error());
    if (changed->pending) {
      return ApiResponse{202, http::kJsonContentType, obs::obs_status_json(changed->status), std::nullopt,
                         std::nullopt};
    }
  }
  return status_reply(state);
}

ApiResponse handle_obs_configure(const BroadcastContext& context, std::string_view body,
                                 const std::optional<std::string>& host,
                                 std::optional<std::chrono::milliseconds> wait) {
  auto in = read_obs_configure_request(body);
  if (!in) return request_refusal(body, in.error());
  std::string url = in->url && !trim_white_space(*in->url).empty() ? *in->url : lower_third_overlay_url(host);
  // The NDI source OBS receives: the one asked for, else the sender's own name while it already
  // sends the lower third, else the standard lower-third name.
  const auto ndi = video::ndi_status(*context.ndi);
  const std::string_view fallback =
      ndi.layout == video::NdiLayout::LowerThird ? std::string_view(ndi.send_name) : video::kNdiLowerThirdSendName;
  std::string ndi_name = trim_or_default(in->ndi_name.value_or(""), fallback);
  // A running NDI part sends the lower third from now on; a sender that was off, or still under
  // the full picture's name, goes on under that name. These stay even if OBS then refuses.
  if (ndi.mode != video::NdiMode::Off) {
    video::set_ndi_layout(*context.ndi, video::NdiLayout::LowerThird);
    if (!ndi.send || ndi.send_name == video::kNdiDefaultSendName) video::set_ndi_send(*context.ndi, true, ndi_name);
  }
  auto& state = *context.obs->state;
  auto done = obs::configure_obs_lower_thirds(state, url, ndi_name, wait);
  if (!done) return http::error_response(400, done.error());
  return ApiResponse{200, http::kJsonContentType, obs::obs_status_json(*done), std::nullopt, std::nullopt};
}

ApiResponse handle_obs_script(const std::optional<std::string>& host) {
  ApiResponse reply;
  reply.content_type = kLuaContentType;
  reply.body = obs_script_text(host);
  reply.content_disposition = "attachment; filename=\"zintrax-obs.lua\"";
  return reply;
}

ApiResponse obs_get_route(RouteCall& call) { return handle_obs_get(call.context); }
ApiResponse obs_post_route(BodyCall& call) { return handle_obs_post(call.context, call.body); }
ApiResponse obs_configure_route(BodyCall& call) { return handle_obs_configure(call.context, call.body, call.host); }
ApiResponse obs_script_route(RouteCall& call) { return handle_obs_script(call.host); }

}  // namespace zx::api
