#pragma once
// The program encoder's routes: its status, the settings and start or stop of a recording, and
// the download of a finished recording, streamed from disk.
//
//   auto reply = handle_program_post(*context.program, R"({"action": "start", "rtmp": "rtmp://..."})");
//
// Every reply is the encoder's status as compact JSON, or 400 with the Swedish refusal; the
// flags and the scene of a request stay applied when its action is refused.
#include <string_view>

#include "api/context.h"
#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

http::ApiResponse handle_program_get(const video::ProgramEncoder& program);
http::ApiResponse handle_program_post(const video::ProgramEncoder& program, std::string_view body);
// "name" names a finished recording; only a name of the encoder's own pattern is ever served or
// sent back as the download name.
http::ApiResponse handle_program_file(const video::ProgramEncoder& program, std::string_view query);

// The rows of the route table.
http::ApiResponse program_get_route(RouteCall& call);
http::ApiResponse program_post_route(BodyCall& call);
http::ApiResponse program_file_route(RouteCall& call);

}  // namespace zx::api
