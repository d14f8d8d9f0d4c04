#pragma once
// Reading and steering the running order, named in the route table: the state view, the
// playlist, its SRT captions, the slide steps, blank and live, the title, the live item's removal,
// a film's clip, controls and subtitles' removal. Each takes the route's call and returns its
// reply; a step answers the state view after it.
#include <functional>
#include <optional>

#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

http::ApiResponse state_route(RouteCall& call);
// The published state view while it is current (state_view.h); none otherwise.
std::optional<http::ApiResponse> state_at_once(RouteCall& call);
// The row's held poll: holds a poll state_at_once could not answer while the view is being built;
// false (the poll claimed the build) sends it on to state_route (claim_view_build).
bool state_held_poll(const BroadcastContext& context, std::function<void()> wake);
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

}  // namespace zx::api
