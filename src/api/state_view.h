#pragma once
// The state view of the pages and "/api/state": the presenter's snapshot completed with the live
// song's credits and the church's licence (credits.h), the song's use logged.
//
// The view is built and serialised once per change of what it shows, then published: every poll
// until the next change is answered with those bytes, touching no database and no lock. A view
// is kept with the generations (core/shared.h) of everything it was built from: the presenter,
// the song library part and, for a live song, the library file as seen from outside (another
// program may commit to it), the CCLI part, its store's settings and the UTC day of its usage key.
// Any of them moving makes the next request build the view anew; requests that find no current
// view while one is being built wait for that one. A view built from a library file written a
// moment before (the start-up writes it) is used while the file stays as it is and built once
// more when the file has been still long enough (kFileStampSettleTime) for its stamp to prove
// that nobody wrote it within the same tick of the file system's clock.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "api/context.h"
#include "http/api_response.h"
#include "presenter/snapshot.h"

namespace zx::api {

// The state view of the pages and "/api/state": the snapshot with credits and licence, the
// running order's song slides filled from the library, one usage event logged. The presenter is
// locked only to take the snapshot (and again, briefly, to store credits it lacked); the library
// and the CCLI store are asked with no presenter lock held. The published view when it is
// current; else a new one, published.
presenter::PresenterSnapshot presenter_view(const SharedPresenter& presenter, const BroadcastContext& context);

// 200 with the view as JSON ("{}" should writing fail).
http::ApiResponse state_response(const SharedPresenter& presenter, const BroadcastContext& context);

// The published reply of state_response while nothing it shows has changed, its bytes shared
// (`shared_body`, never copied); none otherwise (the caller then asks state_response on a thread
// that may wait). Takes no lock and never waits:
// for the server's I/O threads.
std::optional<http::ApiResponse> published_state_response(const SharedPresenter& presenter,
                                                          const BroadcastContext& context);

// What a poll that found no published view on an I/O thread is to do (claim_view_build).
enum class ViewBuildClaim {
  Held,     // a build goes on (or was claimed by another poll): `wake` comes once it has ended
  Claimed,  // none did, and this poll now holds the claim: it must go on to build the view
            // (state_response on a thread that may wait), which ends the claim
};

// For a held poll: claims the view's build for this poll when no build goes on, else keeps
// `wake` for the end of that build. The polls after a claim wait for its build instead of each
// taking a thread. Never waits. A hall of screens that reconnects at once then holds one thread,
// not one per screen.
[[nodiscard]] ViewBuildClaim claim_view_build(const BroadcastContext& context, std::function<void()> wake);

// Claims the build from now until the next build ends (the one the server starts with), so that
// the first polls are held for it; release_view_build_claim ends the claim when no build goes on
// (the start-up's builds are done, or could not be started).
void claim_view_build_for_start(const BroadcastContext& context);
void release_view_build_claim(const BroadcastContext& context);
// How many polls are held for the build in progress now.
std::size_t held_polls(const BroadcastContext& context);

}  // namespace zx::api
