#pragma once
// The pages, named in the route table: health, the start page, and the server-built pages of the
// live slide (projector, overlay, lower third, stage). Each takes the route's call and returns its
// reply.
#include <optional>

#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

http::ApiResponse health_route(RouteCall& call);
http::ApiResponse start_page_route(RouteCall& call);
// Their answers on the server's I/O thread (QuickAction): health always; the start page when the
// front-end has it (the server-built stand-in is made on a blocking thread).
std::optional<http::ApiResponse> health_at_once(RouteCall& call);
std::optional<http::ApiResponse> start_page_at_once(RouteCall& call);
// The server-built pages of the live slide: each takes the theme and the presenter view, then
// builds the page with no lock held.
http::ApiResponse projector_page_route(RouteCall& call);
http::ApiResponse overlay_page_route(RouteCall& call);
http::ApiResponse lower_third_page_route(RouteCall& call);
http::ApiResponse stage_page_route(RouteCall& call);

}  // namespace zx::api
