#pragma once
// Files into and out of the running order, named in the route table: the package, a dropped
// file, a slide's picture, a film's subtitles and the media library's files (handlers_state.h
// reads and steers the running order, handlers_pages.h shows it). Each takes the route's call and
// returns its reply.
#include <functional>
#include <optional>
#include <string_view>

#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

// Tests only: `observer` runs on the request's thread while an upload is copied or unpacked
// into the media folder, when no lock is held; an empty one ends that.
void set_upload_copy_observer_for_testing(std::function<void()> observer);

// Files into and out of the running order (the upload is read by the dispatcher).
http::ApiResponse package_download_route(RouteCall& call);
http::ApiResponse package_import_route(BodyCall& call);
http::ApiResponse dropped_file_route(BodyCall& call);
http::ApiResponse slide_image_route(BodyCall& call);
// "n" (the slide) and a non-empty "from" (the picture the edit began from) are needed.
std::optional<http::ApiResponse> slide_image_query(std::string_view query);
http::ApiResponse attach_subtitles_route(BodyCall& call);
http::ApiResponse library_media_route(RouteCall& call);
http::ApiResponse library_file_route(BodyCall& call);

}  // namespace zx::api
