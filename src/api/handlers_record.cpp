/*
 * Answers the recording requests by calling the recorder held in the route's context and turning
 * its result into a reply. Status, start and stop share one JSON form, so a client reads the same
 * fields after each, and a refused start or stop becomes a 400 with the text the call returned.
 * The download turns the name into a path before it makes a reply from the file.
 */
#include "api/handlers_record.h"

#include <string>

#include "api/reply_writing.h"
#include "api/request_reading.h"
#include "api/sermon_captions.h"
#include "core/ascii.h"
#include "core/unicode.h"
#include "video/sermon_recorder.h"

namespace zx::api {
namespace {

using http::ApiResponse;

constexpr std::string_view kMp3ContentType = "audio/mpeg";

ApiResponse status_reply(const video::RecordingStatus& status) {
  return ApiResponse{200, http::kJsonContentType, video::serialize_recording_status(status), std::nullopt,
                     std::nullopt};
}

ApiResponse status_or_error(const Result<video::RecordingStatus, std::string>& result) {
  if (!result) return http::error_response(400, result.error());
  return status_reply(*result);
}

}  // namespace

ApiResponse record_status_route(RouteCall& call) {
  return status_reply(video::recording_status(*call.context.recorder));
}

ApiResponse record_start_route(RouteCall& call) {
  return status_or_error(video::start_sermon_recording(*call.context.recorder));
}

ApiResponse record_stop_route(RouteCall& call) {
  return status_or_error(stop_sermon_recording_with_captions(call.presenter, *call.context.recorder));
}

ApiResponse record_file_route(RouteCall& call) {
  const auto name = query_param(call.query, "name");
  // A missing name and one of blanks alone, such as "%20", get the same answer.
  if (!name || is_blank(*name)) return http::error_response(400, "ange ?name=");
  // A name that breaks the rules and a file that does not exist both end here, so an unknown
  // recording is a 400 and not a 404.
  auto path = video::resolve_sermon_file(call.context.recorder->data_folder, *name);
  if (!path) return http::error_response(400, path.error());
  // The name passed the sermon file rules: letters, digits, "-", "." and "_" only.
  return file_download(*path, ascii_lower(*name).ends_with(".srt") ? http::kTextContentType : kMp3ContentType,
                       *name);
}

}  // namespace zx::api
