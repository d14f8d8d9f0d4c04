#pragma once
// POST "/api/library/zintra": the Zintra import of the upload (zintra_upload.h). The reply is the
// library overview with the counts of what came in and a Swedish summary.
#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

http::ApiResponse library_zintra_route(BodyCall& call);

}  // namespace zx::api
