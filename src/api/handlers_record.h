#pragma once
// The sermon recording routes over the recorder of the shared state: its status, start, stop
// (with the running order's captions, or one "Predikan" cue as long as the recording: see
// sermon_captions.h) and the download of a recorded MP3 or SRT, streamed from disk. Refusals are
// 400 with the Swedish text.
#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

http::ApiResponse record_status_route(RouteCall& call);
http::ApiResponse record_start_route(RouteCall& call);
http::ApiResponse record_stop_route(RouteCall& call);
http::ApiResponse record_file_route(RouteCall& call);

}  // namespace zx::api
