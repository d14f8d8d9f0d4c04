#pragma once
// POST "/api/library/zintra": a church moving from the Zintra desktop program uploads its song
// database, a bible database or a zip of a data folder; songs go into the song library (opened in
// the data folder when none is open), bibles, custom texts, media and services into the import
// folder, and the imported bibles are loaded at once. The reply is the library overview with the
// counts of what came in and a Swedish summary.
#include <string_view>

#include "api/context.h"
#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

// 200 with the overview and the import's counts (compact, keys in ascending order), or 400.
http::ApiResponse handle_library_zintra(const SharedPresenter& presenter, const BroadcastContext& context,
                                        std::string_view file_name, std::string_view bytes);

http::ApiResponse library_zintra_route(RouteCall& call);

}  // namespace zx::api
