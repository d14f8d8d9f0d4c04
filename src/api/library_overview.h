#pragma once
// The library overview: what the program holds (songs, bibles, media) and which storage features
// are on. GET "/api/library" answers it; the bible and import endpoints answer it after a change,
// with keys of their own added.
//
//   auto overview = build_library_json(presenter, context);   // the object GET "/api/library" answers
//   overview["imported"] = ...;                                // callers may add their own keys
//   return bible_json_response(200, overview);
//
// Locks: build_library_json takes the presenter alone first (the media counts), then the song
// library, the loaded bibles, the selection (briefly), the storage paths, and briefly the display
// settings, the CCLI part and the translation part.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "api/context.h"
#include "http/api_response.h"
#include "services/zintra_import_report.h"

namespace zx::api {

// The overview object: "song", "song_count", "bible", "bible_id", "bibles", "bible_layout",
// "bible_verse_numbers", "bible_layouts", "can_backup", "can_restore", "can_import_bible",
// "can_import_zintra", "media_counts", "ccli", "translate", "library_path". Never fails.
nlohmann::json build_library_json(const SharedPresenter& presenter, const BroadcastContext& context);

// The reply to a Zintra import: the overview and the import's counts as one compact object, keys
// in ascending order.
std::string library_overview_after_import_json(const SharedPresenter& presenter, const BroadcastContext& context,
                                               const services::ZintraImportReport& report);

// GET "/api/library": 200 with the overview.
http::ApiResponse handle_library(const SharedPresenter& presenter, const BroadcastContext& context);

}  // namespace zx::api
