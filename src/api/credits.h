#pragma once
// Song credits of the live song and its CCLI usage: every view of a live song completes its
// authors, copyright and CCLI number from the song library, carries the church's licence number,
// and logs the use once per song, service and day.
//
// A value counts as present when it is there and not blank; a value that stays is not trimmed.
// Nothing here fails: a missing library or store, a failed search or an unsaved log leaves the
// view as it is.
#include <optional>
#include <string>
#include <string_view>

#include "api/context.h"
#include "http/api_response.h"
#include "presenter/snapshot.h"
#include "services/song_slides.h"

namespace zx::api {

// The state view of the pages and "/api/state": the snapshot with credits and licence, the
// running order's song slides filled from the library, one usage event logged. The presenter is
// locked only to take the snapshot (and again, briefly, to store credits it lacked); the library
// and the CCLI store are asked with no presenter lock held.
presenter::PresenterSnapshot presenter_view(const SharedPresenter& presenter, const BroadcastContext& context);

// 200 with the view as JSON ("{}" should writing fail).
http::ApiResponse state_response(const SharedPresenter& presenter, const BroadcastContext& context);

// With the presenter locked by the caller (the console loop): fill the running order's slides of
// the live song from the library, and log its use.
void fill_live_song_credits(const BroadcastContext& context, presenter::Presenter& presenter);
void record_ccli_usage(const BroadcastContext& context, const presenter::Presenter& presenter);

// The credits of the library song whose title matches (trimmed, ASCII case ignored), or none.
// Locks the song library part for the lookup.
std::optional<services::SongCredits> find_library_song_credits(const BroadcastContext& context,
                                                               std::string_view title);
// The church's licence number, trimmed; none without a store or number.
std::optional<std::string> current_ccli_license(const BroadcastContext& context);

// The view of a live song gets the licence and the library's credits for what it lacks; any
// other view loses the licence.
presenter::PresenterSnapshot attach_song_credits(const BroadcastContext& context, presenter::PresenterSnapshot snapshot);

}  // namespace zx::api
