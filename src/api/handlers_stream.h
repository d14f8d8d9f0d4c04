#pragma once
// The hardware, stream, room notice, phone camera and room TV routes, and the stream's files under
// "/live/" (the preview picture and HLS), over the stream hub of the shared state.
//
// Every stream route answers the stream status as compact JSON; refusals are 400 with the Swedish
// text. Actions of the route table (route_table.cpp).
#include <optional>
#include <string_view>

#include "api/context.h"
#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

http::ApiResponse hardware_get_route(RouteCall& call);
http::ApiResponse hardware_post_route(BodyCall& call);
http::ApiResponse stream_status_route(RouteCall& call);
http::ApiResponse stream_config_route(BodyCall& call);
http::ApiResponse stream_start_route(RouteCall& call);
http::ApiResponse stream_stop_route(RouteCall& call);
http::ApiResponse stream_cut_route(BodyCall& call);
http::ApiResponse room_notices_get_route(RouteCall& call);
http::ApiResponse room_notices_post_route(BodyCall& call);
http::ApiResponse camera_frame_route(BodyCall& call);
// "slot" (a small number) is needed.
std::optional<http::ApiResponse> camera_frame_query(std::string_view query);
http::ApiResponse camera_page_route(RouteCall& call);
http::ApiResponse tv_page_route(RouteCall& call);
http::ApiResponse stream_preview_route(RouteCall& call);

// stream_status_route's reply for a caller that must not wait (the server's I/O thread): none at
// once while the stream's state or the process's environment is held elsewhere.
std::optional<http::ApiResponse> stream_status_at_once(RouteCall& call);

// GET "/live/<name>": the HLS playlist or a segment, streamed from disk; 404 with the reason.
http::ApiResponse hls_file_response(const BroadcastContext& context, std::string_view name);

}  // namespace zx::api
