#include "api/state_view.h"

#include <optional>
#include <utility>

#include "api/credits.h"
#include "presenter/editing.h"

namespace zx::api {

using presenter::PresenterSnapshot;

PresenterSnapshot presenter_view(const SharedPresenter& presenter, const BroadcastContext& context) {
  // Copy under the lock, ask the library and the store outside it: the pages poll this view
  // every 400 ms and every output thread waits for the same lock.
  PresenterSnapshot snapshot;
  std::optional<LiveSong> live;
  {
    auto p = presenter.lock();
    live = live_song(*p);
    snapshot = presenter::presenter_snapshot(*p);
  }
  if (!live) return complete_song_view(context, std::move(snapshot), std::nullopt);
  // One lookup serves filling, logging and the view: all three ask for the live slide's title.
  const auto credits = find_library_song_credits(context, live->title);
  if (credits && !live->complete()) {
    // Only missing values are filled, so storing them after another change is still right.
    auto p = presenter.lock();
    presenter::fill_song_credits_by_title(*p, live->title, *credits);
  }
  log_song_use(context, *live, credits);
  return complete_song_view(context, std::move(snapshot), credits);
}

http::ApiResponse state_response(const SharedPresenter& presenter, const BroadcastContext& context) {
  const auto view = presenter_view(presenter, context);
  return http::ApiResponse{200, http::kJsonContentType, presenter::serialize_presenter_snapshot(view), std::nullopt,
                           std::nullopt};
}

}  // namespace zx::api
