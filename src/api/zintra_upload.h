#pragma once
// The import of a Zintra upload: a church moving from the Zintra desktop program uploads its song
// database, a bible database or a zip of a data folder; songs go into the song library (opened in
// the data folder when none is open), bibles, custom texts, media and services into the import
// folder, and the imported bibles are loaded at once. The Zintra route and the bible uploads
// share it.
#include <functional>
#include <string_view>

#include "api/context.h"
#include "api/request_reading.h"
#include "http/api_response.h"

namespace zx::api {

// 200 with the library overview and the import's counts (compact, keys in ascending order), or 400.
// The upload is unpacked, read and parsed with no lock held (an upload the server kept on disk is
// read from there); the song library is held only while the songs go in.
http::ApiResponse handle_library_zintra(const SharedPresenter& presenter, const BroadcastContext& context,
                                        const Upload& upload);

// Tests only: `observer` runs on the request's thread once a Zintra upload is read, unpacked and
// parsed and before the song library is taken (the import is under way and holds no lock); an
// empty one ends that.
void set_zintra_import_observer_for_testing(std::function<void()> observer);
// Tests only: `observer` runs on the request's thread with the song library held, after each batch
// of songs went in; an empty one ends that.
void set_zintra_batch_observer_for_testing(std::function<void()> observer);

// An upload that is a song database ("SQLite format 3") or a zip archive (local header or an
// empty archive's end record) goes to the Zintra import; anything else is a bible file. Only the
// first bytes are looked at.
bool is_zintra_upload(std::string_view bytes);
// The same for an upload, wherever it is kept.
bool is_zintra_upload(const Upload& upload);

}  // namespace zx::api
