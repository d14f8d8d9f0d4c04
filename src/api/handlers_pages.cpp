#include "api/handlers_pages.h"

#include <string>

#include "api/credits.h"
#include "api/state_view.h"
#include "http/ui_assets.h"
#include "presenter/operator_page.h"
#include "presenter/projector_page.h"
#include "presenter/snapshot.h"
#include "presenter/stage_page.h"
#include "video/ndi_state.h"
#include "video/ndi_status.h"

namespace zx::api {
namespace {

using http::ApiResponse;

ApiResponse html_page(std::string html) {
  return ApiResponse{200, http::kHtmlContentType, std::move(html), std::nullopt, std::nullopt};
}

// The projector or overlay page: the theme copied, then the view (each lock released in turn).
ApiResponse framed_page(RouteCall& call, bool projector) {
  const presenter::SlideTheme theme = call.context.theme.copy();
  const presenter::PresenterSnapshot view = presenter_view(call.presenter, call.context);
  return html_page(presenter::render_projector_page(view, false, theme, projector));
}

}  // namespace

ApiResponse projector_page_route(RouteCall& call) { return framed_page(call, true); }

ApiResponse overlay_page_route(RouteCall& call) {
  ApiResponse page = framed_page(call, false);
  bool behind = false;
  {
    std::lock_guard lock(call.context.ndi->mutex);
    behind = call.context.ndi->program && call.context.ndi->receive_name.has_value();
  }
  // The received NDI picture behind the slide, while the operator shows it as the program.
  if (behind) page.body = video::add_ndi_stage_preview(page.body);
  return page;
}

ApiResponse lower_third_page_route(RouteCall& call) {
  return html_page(presenter::render_lower_third_page(presenter_view(call.presenter, call.context)));
}

ApiResponse stage_page_route(RouteCall& call) {
  const presenter::SlideTheme theme = call.context.theme.copy();
  const presenter::PresenterSnapshot view = presenter_view(call.presenter, call.context);
  const std::int32_t transpose = call.context.transpose.copy();
  return html_page(presenter::render_stage_page(view, theme, transpose));
}

ApiResponse health_route(RouteCall&) { return ApiResponse{200, http::kTextContentType, "ok\n", std::nullopt, std::nullopt}; }

std::optional<ApiResponse> health_at_once(RouteCall& call) { return health_route(call); }

std::optional<ApiResponse> start_page_at_once(RouteCall& call) { return http::serve_ui_asset(call.ui_dir, "index.html"); }

ApiResponse start_page_route(RouteCall& call) {
  if (auto page = http::serve_ui_asset(call.ui_dir, "index.html")) return std::move(*page);
  // Without a front-end the server-built operator page stands in (no song use is logged for it).
  presenter::PresenterSnapshot snapshot;
  {
    auto p = call.presenter.read();
    snapshot = presenter::presenter_snapshot(*p);
  }
  return html_page(presenter::render_operator_page(attach_song_credits(call.context, std::move(snapshot))));
}

}  // namespace zx::api
