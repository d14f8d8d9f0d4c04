#pragma once
// The NDI routes: the status, the settings applied in their fixed order, and the preview picture.
//
//   auto reply = handle_ndi_post(context.ndi, R"({"send": true, "hdr": "pq"})");
//
// Every reply is the NDI status as compact JSON, or 400 with the Swedish refusal; a refused step
// keeps the steps before it.
#include <memory>
#include <string_view>

#include "api/context.h"
#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

http::ApiResponse handle_ndi_get(video::NdiState& ndi);
http::ApiResponse handle_ndi_post(const std::shared_ptr<video::NdiState>& ndi, std::string_view body);
// "kind=send" (exactly) gives the sent picture, anything else the received one.
http::ApiResponse handle_ndi_preview(video::NdiState& ndi, std::string_view query);

// The rows of the route table.
http::ApiResponse ndi_get_route(RouteCall& call);
http::ApiResponse ndi_post_route(BodyCall& call);
http::ApiResponse ndi_preview_route(RouteCall& call);

}  // namespace zx::api
