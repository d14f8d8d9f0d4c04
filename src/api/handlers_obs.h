#pragma once
// The OBS endpoints: the status (GET "/api/obs"), the operator's scene change and scene-following
// switch (POST "/api/obs"), the one-click lower-third set-up inside OBS (POST
// "/api/obs/configure"), and the OBS script download ("/obs/zintrax.lua", "/obs/zintrax-obs.lua")
// whose default address points back at the host it was fetched from. Every refusal is a 400.
//
//   auto reply = handle_obs_post(context, R"({"scene":"Bibel"})");
//   auto script = handle_obs_script(std::string("192.168.1.10:4316"));
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/context.h"
#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

inline constexpr std::string_view kLuaContentType = "text/x-lua; charset=utf-8";

// The OBS status object, compact.
http::ApiResponse handle_obs_get(const BroadcastContext& context);
// An empty body changes nothing; off mode is refused whatever the body. A live scene change that
// OBS has not answered within the wait is answered 202 with the status ("väntar på OBS").
http::ApiResponse handle_obs_post(const BroadcastContext& context, std::string_view body);
// A running NDI part is first switched to the lower third (and its sender on, unless it already
// sends under a name of its own); live mode then waits for the set-up's outcome as long as OBS
// keeps answering it (configure_obs_lower_thirds; `wait`: its bound, the OBS state's when not given).
http::ApiResponse handle_obs_configure(const BroadcastContext& context, std::string_view body,
                                       const std::optional<std::string>& host,
                                       std::optional<std::chrono::milliseconds> wait = std::nullopt);
http::ApiResponse handle_obs_script(const std::optional<std::string>& host);

// The lower-third page OBS should show: "http://" + the trimmed Host (or "127.0.0.1:4316") +
// "/overlay/lower-third"; a base that already has its scheme only loses its trailing "/".
std::string lower_third_overlay_url(const std::optional<std::string>& host);
// The trimmed Host when it is 1 to 100 bytes of ASCII letters, digits and "-.:[]", else none.
std::optional<std::string> script_host(const std::optional<std::string>& host);
// The built-in script, its first default-address assignment pointed at `host` when usable.
std::string obs_script_text(const std::optional<std::string>& host);

// The rows of the route table.
http::ApiResponse obs_get_route(RouteCall& call);
http::ApiResponse obs_post_route(BodyCall& call);
http::ApiResponse obs_configure_route(BodyCall& call);
http::ApiResponse obs_script_route(RouteCall& call);

}  // namespace zx::api
