#pragma once
// The state view of the pages and "/api/state": the presenter's snapshot completed with the live
// song's credits and the church's licence (credits.h), the song's use logged.
#include "api/context.h"
#include "http/api_response.h"
#include "presenter/snapshot.h"

namespace zx::api {

// The state view of the pages and "/api/state": the snapshot with credits and licence, the
// running order's song slides filled from the library, one usage event logged. The presenter is
// locked only to take the snapshot (and again, briefly, to store credits it lacked); the library
// and the CCLI store are asked with no presenter lock held.
presenter::PresenterSnapshot presenter_view(const SharedPresenter& presenter, const BroadcastContext& context);

// 200 with the view as JSON ("{}" should writing fail).
http::ApiResponse state_response(const SharedPresenter& presenter, const BroadcastContext& context);

}  // namespace zx::api
