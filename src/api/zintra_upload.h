#pragma once
// The import of a Zintra upload: a church moving from the Zintra desktop program uploads its song
// database, a bible database or a zip of a data folder; songs go into the song library (opened in
// the data folder when none is open), bibles, custom texts, media and services into the import
// folder, and the imported bibles are loaded at once. The Zintra route and the bible uploads
// share it.
#include <string_view>

#include "api/context.h"
#include "http/api_response.h"

namespace zx::api {

// 200 with the library overview and the import's counts (compact, keys in ascending order), or 400.
http::ApiResponse handle_library_zintra(const SharedPresenter& presenter, const BroadcastContext& context,
                                        std::string_view file_name, std::string_view bytes);

// An upload that is a song database ("SQLite format 3") or a zip archive (local header or an
// empty archive's end record) goes to the Zintra import; anything else is a bible file.
bool is_zintra_upload(std::string_view bytes);

}  // namespace zx::api
