/*
 * Translates HTTP calls into operations on the program encoder and turns its results into replies.
 * The route functions take the encoder out of the shared context and pass it with the body or
 * query to the handlers, so the handlers need no RouteCall. All state lives in the encoder, and
 * status replies are read from it after the changes are made.
 */
#include "api/handlers_program.h"

#include <string>

#include "api/records.h"
#include "api/reply_writing.h"
#include "api/request_errors.h"
#include "api/request_reading.h"
#include "core/unicode.h"
#include "video/program_encoder.h"

namespace zx::api {
namespace {

using http::ApiResponse;

constexpr std::string_view kMp4ContentType = "video/mp4";

ApiResponse status_reply(const video::ProgramEncoderStatus& status) {
  ApiResponse reply;
  reply.body = video::write_program_encoder_status(status);
  return reply;
}

// For operations that can fail: the encoder's error text becomes the body of a 400.
ApiResponse status_or_error(const Result<video::ProgramEncoderStatus, std::string>& result) {
  if (!result) return http::error_response(400, result.error());
  return status_reply(*result);
}

}  // namespace

ApiResponse handle_program_get(const video::ProgramEncoder& program) {
  return status_reply(video::program_encoder_status(program));
}

ApiResponse handle_program_post(const video::ProgramEncoder& program, std::string_view body) {
  auto in = read_program_update_request(body);
  if (!in) return request_refusal(body, in.error());
  // An absent field leaves its setting alone. Each lock is a temporary released at the end of its
  // statement, so none is held here when set_program_scene runs.
  if (in->follow) program.state.lock()->follow_scenes = *in->follow;
  if (in->lower_third) program.state.lock()->lower_third = *in->lower_third;
  // A known scene turns following off, so it comes after the flag.
  if (in->scene) video::set_program_scene(program, *in->scene);
  // Without an action the request only changes settings, or with an empty body just asks for the
  // status.
  if (!in->action || in->action->empty()) return handle_program_get(program);
  if (*in->action == "stop") return status_reply(video::stop_encoder(program));
  if (*in->action == "start") return status_or_error(video::start_encoder(program, in->rtmp));
  return http::error_response(400, "action ska vara start eller stop");
}

ApiResponse handle_program_file(const video::ProgramEncoder& program, std::string_view query) {
  const auto name = query_param(query, "name");
  if (!name || is_blank(*name)) return http::error_response(400, "ange ?name=");
  // Only a name of the encoder's own pattern gets this far: it names a file in the recordings
  // folder and goes into the download name as it is.
  auto path = video::read_encoder_file(program, *name);
  // A missing file is also a 400 with the encoder's own text, not a 404.
  if (!path) return http::error_response(400, path.error());
  return file_download(*path, kMp4ContentType, *name);
}

ApiResponse program_get_route(RouteCall& call) { return handle_program_get(*call.context.program); }
ApiResponse program_post_route(BodyCall& call) { return handle_program_post(*call.context.program, call.body); }
ApiResponse program_file_route(RouteCall& call) { return handle_program_file(*call.context.program, call.query); }

}  // namespace zx::api
