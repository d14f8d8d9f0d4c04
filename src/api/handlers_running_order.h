#pragma once
// The running order's actions: the pages of the live slide, reading and steering the running
// order, and files into and out of it, named in the route table. Each takes the route's call and
// returns its reply.
#include <functional>
#include <optional>
#include <string_view>

#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

// Pages and files.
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

// Reading and steering the running order.
http::ApiResponse state_route(RouteCall& call);
// The published state view while it is current (state_view.h); none otherwise.
std::optional<http::ApiResponse> state_at_once(RouteCall& call);
http::ApiResponse playlist_route(RouteCall& call);
// The running order's slides as SRT captions, 8 s a cue.
http::ApiResponse captions_srt_route(RouteCall& call);
http::ApiResponse next_route(RouteCall& call);
http::ApiResponse previous_route(RouteCall& call);
http::ApiResponse blank_route(RouteCall& call);
http::ApiResponse live_route(RouteCall& call);
http::ApiResponse goto_route(RouteCall& call);
http::ApiResponse title_route(RouteCall& call);
http::ApiResponse remove_route(RouteCall& call);
http::ApiResponse clip_route(RouteCall& call);
http::ApiResponse media_control_route(RouteCall& call);
http::ApiResponse remove_subtitles_route(RouteCall& call);

// Tests only: `observer` runs on the request's thread while an upload is copied or unpacked
// into the media folder, when no lock is held; an empty one ends that.
void set_upload_copy_observer_for_testing(std::function<void()> observer);

// Files into and out of the running order (the upload is read by the dispatcher).
http::ApiResponse package_download_route(RouteCall& call);
http::ApiResponse package_import_route(RouteCall& call);
http::ApiResponse dropped_file_route(RouteCall& call);
http::ApiResponse slide_image_route(RouteCall& call);
// "n" (the slide) and a non-empty "from" (the picture the edit began from) are needed.
std::optional<http::ApiResponse> slide_image_query(std::string_view query);
http::ApiResponse attach_subtitles_route(RouteCall& call);
http::ApiResponse library_media_route(RouteCall& call);
http::ApiResponse library_file_route(RouteCall& call);

}  // namespace zx::api
