/*
 * Turns calls on the running order into replies, working on the one presenter that the call
 * carries. Playlist and captions copy what they need under a read lock and write their text after
 * it is released. Steps change the presenter under the exclusive lock and then answer the state
 * view, which needs that lock free. Removing the live item and setting a clip answer through
 * service_change_response instead, with the lock still held. Refusals that depend only on the
 * query come before locking, so a refused call leaves the presenter untouched.
 */
#include "api/handlers_state.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "api/reply_writing.h"
#include "api/state_view.h"
#include "core/paths.h"
#include "presenter/editing.h"
#include "presenter/film_control.h"
#include "presenter/navigation.h"
#include "presenter/snapshot.h"
#include "presenter/subtitles.h"
#include "services/service.h"
#include "translation/caption_files.h"

namespace zx::api {
namespace {

using http::ApiResponse;

// Runs one operation with the presenter locked, then answers a fresh state view (the lock is
// released first: the view takes it again, and shows the state at that moment).
template <class Operation>
ApiResponse change_then_state(RouteCall& call, Operation operation) {
  {
    auto p = call.presenter.lock();
    operation(*p);
  }
  return state_response(call.presenter, call.context);
}

}  // namespace

ApiResponse state_route(RouteCall& call) { return state_response(call.presenter, call.context); }

std::optional<ApiResponse> state_at_once(RouteCall& call) { return published_state_response(call.presenter, call.context); }

bool state_held_poll(const BroadcastContext& context, std::function<void()> wake) {
  // Any claim but Held gives false. wake is moved into the claim, so it must not be used here
  // afterwards.
  return claim_view_build(context, std::move(wake)) == ViewBuildClaim::Held;
}

ApiResponse playlist_route(RouteCall& call) {
  // "?from=<slide number>&count=<lines>" asks for one page (at most kMostListPage lines), as the
  // pages and the window do when they show a part of the running order the state does not carry.
  const auto from = query_number(call.query, "from");
  const auto count = query_number(call.query, "count");
  std::vector<presenter::PlaylistEntry> entries;
  // Either parameter alone selects paging: from without count gives a full page, count without
  // from starts at the first slide. With neither, the whole list is answered.
  if (from || count) {
    // Slide numbers start at 1 and indexes at 0, so from=21 gives first=20. Zero is caught before
    // the subtraction, which would wrap round in an unsigned type; it reads as the first slide.
    const std::size_t first = from && *from > 0 ? static_cast<std::size_t>(*from - 1) : 0;
    // The limit is applied in 64 bits before narrowing, so a huge count cannot be cut down to a
    // wrong small one. count=0 stays 0 and asks for no lines.
    const std::size_t lines = count
                                  ? static_cast<std::size_t>(std::min<std::uint64_t>(*count, presenter::kMostListPage))
                                  : presenter::kMostListPage;
    auto p = call.presenter.read();
    entries = presenter::build_playlist_entries(*p, first, lines);
  } else {
    auto p = call.presenter.read();
    entries = presenter::list_playlist(*p);
  }
  return ApiResponse{200, http::kJsonContentType, presenter::serialize_playlist(entries), std::nullopt, std::nullopt};
}

ApiResponse captions_srt_route(RouteCall& call) {
  services::Service service;
  {
    // The lock covers only the building of the service; the caption text is written from the local
    // copy, so steps need not wait for it.
    auto p = call.presenter.read();
    service = presenter::build_running_order_service(*p);
  }
  return ApiResponse{200, http::kTextContentType,
                     zx::translation::write_captions_srt(service, 8.0, zx::translation::kCaptionGapSeconds), std::nullopt,
                     std::nullopt};
}

ApiResponse next_route(RouteCall& call) {
  return change_then_state(call, [](presenter::Presenter& p) { presenter::next_slide(p); });
}

ApiResponse previous_route(RouteCall& call) {
  return change_then_state(call, [](presenter::Presenter& p) { presenter::previous_slide(p); });
}

ApiResponse blank_route(RouteCall& call) {
  // Sets the value rather than toggling it, so a repeated request leaves the screen blank.
  return change_then_state(call, [](presenter::Presenter& p) { presenter::set_blank(p, true); });
}

ApiResponse live_route(RouteCall& call) {
  return change_then_state(call, [](presenter::Presenter& p) { presenter::set_blank(p, false); });
}

ApiResponse goto_route(RouteCall& call) {
  // No number, or one that is not a number: nothing moves, the state is answered all the same.
  if (const auto n = query_number(call.query, "n")) {
    // Lives only inside the if, so it is released before state_response locks again.
    auto p = call.presenter.lock();
    presenter::goto_slide(*p, *n);
  }
  return state_response(call.presenter, call.context);
}

ApiResponse title_route(RouteCall& call) {
  // Shown on every page: under the rule of every stored text.
  const auto name = query_param(call.query, "name").value_or(std::string());
  // A missing name arrives here as an empty text and meets the same rule as a given one.
  if (auto refused = stored_text_refusal(name, "titeln", services::kLongestServiceTitle)) {
    return http::error_response(400, *refused);
  }
  // name can be captured by reference because the operation runs before change_then_state returns.
  return change_then_state(call, [&](presenter::Presenter& p) { presenter::set_service_title(p, name); });
}

ApiResponse remove_route(RouteCall& call) {
  // Held until the reply is built. state_response must not be called while p lives, since it takes
  // the lock itself.
  auto p = call.presenter.lock();
  return service_change_response(presenter::remove_live_item(*p));
}

ApiResponse clip_route(RouteCall& call) {
  if (auto refused = slide_number_refusal(call.query)) return std::move(*refused);
  const auto n = query_number(call.query, "n");
  // A missing start or end becomes an empty text, so set_clip_from_text sees no difference between
  // the two.
  const auto start = query_param(call.query, "start").value_or(std::string());
  const auto end = query_param(call.query, "end").value_or(std::string());
  auto p = call.presenter.lock();
  return service_change_response(presenter::set_clip_from_text(*p, n, start, end));
}

ApiResponse media_control_route(RouteCall& call) {
  const auto action = query_param(call.query, "action").value_or(std::string());
  // Stays optional, unlike action: control_media can tell a missing value from an empty one.
  const auto value = query_param(call.query, "value");
  // Carries the error text out of the locked block, so both replies are made after the release.
  std::optional<std::string> failure;
  {
    auto p = call.presenter.lock();
    // The view points into value, which must outlive this call.
    auto done = presenter::control_media(*p, action, value ? std::optional<std::string_view>(*value) : std::nullopt);
    if (!done) failure = std::move(done.error());
  }
  // Presence decides, not content: a failure with an empty text is still a 400.
  if (failure) return http::error_response(400, *failure);
  return state_response(call.presenter, call.context);
}

ApiResponse remove_subtitles_route(RouteCall& call) {
  if (auto refused = slide_number_refusal(call.query)) return std::move(*refused);
  const auto n = query_number(call.query, "n");
  std::optional<std::string> failure;
  {
    // Same order as in media_control_route: change under the lock, keep the error, release, then
    // answer.
    auto p = call.presenter.lock();
    auto done = presenter::remove_subtitles(*p, n);
    if (!done) failure = std::move(done.error());
  }
  if (failure) return http::error_response(400, *failure);
  return state_response(call.presenter, call.context);
}

}  // namespace zx::api
