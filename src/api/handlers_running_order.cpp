#include "api/handlers_running_order.h"

#include <functional>
#include <mutex>

#include "api/credits.h"
#include "api/media.h"
#include "api/state_view.h"
#include "core/paths.h"
#include "core/temp_dir.h"
#include "core/unicode.h"
#include "core/write_atomic.h"
#include "http/spooled_body.h"
#include "http/ui_assets.h"
#include "presenter/editing.h"
#include "presenter/film_control.h"
#include "presenter/media_library.h"
#include "presenter/navigation.h"
#include "presenter/operator_page.h"
#include "presenter/order_package.h"
#include "presenter/projector_page.h"
#include "presenter/snapshot.h"
#include "presenter/stage_page.h"
#include "presenter/subtitles.h"
#include "services/service_error.h"
#include "translation/caption_files.h"
#include "video/ndi_status.h"

namespace zx::api {

namespace {

constexpr std::string_view kPackageDownloadsBusyMessage = "paket hämtas redan – försök igen om en stund";

std::mutex upload_copy_observer_mutex;
std::function<void()> upload_copy_observer;

}  // namespace

void set_upload_copy_observer_for_testing(std::function<void()> observer) {
  std::lock_guard lock(upload_copy_observer_mutex);
  upload_copy_observer = std::move(observer);
}

namespace {

namespace fs = std::filesystem;
using http::ApiResponse;

void notify_upload_copy() {
  std::function<void()> observer;
  {
    std::lock_guard lock(upload_copy_observer_mutex);
    observer = upload_copy_observer;
  }
  if (observer) observer();
}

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

ApiResponse state_route(RouteCall& call) { return state_response(call.presenter, call.context); }

std::optional<ApiResponse> state_at_once(RouteCall& call) { return published_state_response(call.presenter, call.context); }

ApiResponse playlist_route(RouteCall& call) {
  std::vector<presenter::PlaylistEntry> entries;
  {
    auto p = call.presenter.read();
    entries = presenter::list_playlist(*p);
  }
  return ApiResponse{200, http::kJsonContentType, presenter::serialize_playlist(entries), std::nullopt, std::nullopt};
}

ApiResponse captions_srt_route(RouteCall& call) {
  services::Service service;
  {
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
  return change_then_state(call, [](presenter::Presenter& p) { presenter::set_blank(p, true); });
}

ApiResponse live_route(RouteCall& call) {
  return change_then_state(call, [](presenter::Presenter& p) { presenter::set_blank(p, false); });
}

ApiResponse goto_route(RouteCall& call) {
  // No number, or one that is not a number: nothing moves, the state is answered all the same.
  if (const auto n = query_number(call.query, "n")) {
    auto p = call.presenter.lock();
    presenter::goto_slide(*p, *n);
  }
  return state_response(call.presenter, call.context);
}

ApiResponse title_route(RouteCall& call) {
  // Shown on every page: what hides or turns text goes, as from an alert.
  const auto name = without_hidden_controls(query_param(call.query, "name").value_or(std::string()));
  return change_then_state(call, [&](presenter::Presenter& p) { presenter::set_service_title(p, name); });
}

ApiResponse remove_route(RouteCall& call) {
  auto p = call.presenter.lock();
  return service_change_response(presenter::remove_live_item(*p));
}

ApiResponse clip_route(RouteCall& call) {
  const auto n = query_number(call.query, "n");
  const auto start = query_param(call.query, "start").value_or(std::string());
  const auto end = query_param(call.query, "end").value_or(std::string());
  auto p = call.presenter.lock();
  return service_change_response(presenter::set_clip_from_text(*p, n, start, end));
}

ApiResponse media_control_route(RouteCall& call) {
  const auto action = query_param(call.query, "action").value_or(std::string());
  const auto value = query_param(call.query, "value");
  std::optional<std::string> failure;
  {
    auto p = call.presenter.lock();
    auto done = presenter::control_media(*p, action, value ? std::optional<std::string_view>(*value) : std::nullopt);
    if (!done) failure = std::move(done.error());
  }
  if (failure) return http::error_response(400, *failure);
  return state_response(call.presenter, call.context);
}

ApiResponse remove_subtitles_route(RouteCall& call) {
  const auto n = query_number(call.query, "n");
  std::optional<std::string> failure;
  {
    auto p = call.presenter.lock();
    auto done = presenter::remove_subtitles(*p, n);
    if (!done) failure = std::move(done.error());
  }
  if (failure) return http::error_response(400, *failure);
  return state_response(call.presenter, call.context);
}

ApiResponse package_download_route(RouteCall& call) {
  // The package sits on disk until its reader is done: two at once, the next is told to come back.
  auto place = call.context.gate->package_downloads.take();
  if (!place) return http::error_response(503, kPackageDownloadsBusyMessage);
  // The plan is copied under the lock; the package is written outside it and streamed from disk.
  Result<presenter::PackageExportPlan, std::string> plan = fail(std::string());
  {
    auto p = call.presenter.lock();
    plan = presenter::plan_package_export(*p);
  }
  if (!plan) return http::error_response(500, plan.error());
  auto package = presenter::export_package(*plan);
  if (!package) return http::error_response(500, package.error());
  // The open file outlives its folder, which goes with `package` once the reply is made.
  auto reply = file_response(http::kZipContentType, package->file);
  if (!reply) return http::error_response(500, kUnreadableFileMessage);
  std::string disposition = "attachment; filename=\"";
  disposition += package->file_name;
  disposition += '"';
  reply->content_disposition = std::move(disposition);
  hold_for_download(*reply, std::move(place));
  return std::move(*reply);
}

ApiResponse package_import_route(RouteCall& call) {
  auto& upload = *call.upload;
  // Read before the lock, the large media files inflated into a private folder inside the media
  // folder, from where the build moves them into place (nothing large in memory, no copy under
  // the lock).
  const fs::path media_dir = call.presenter.lock()->media_dir;
  std::error_code ignored;
  fs::create_directories(media_dir, ignored);
  auto spool = make_owned_dir_in(media_dir, presenter::kPackageSpoolPrefix);
  if (!spool) return http::error_response(500, display_text(spool.error()));
  auto package = upload.spooled
                     ? presenter::load_import_package_file(upload.spooled->content_path(), spool->path())
                     : presenter::load_import_package(upload.bytes, spool->path());
  if (!package) return http::error_response(400, package.error());
  notify_upload_copy();
  auto p = call.presenter.lock();
  return service_change_response(presenter::import_loaded_package(*p, std::move(*package)));
}

ApiResponse dropped_file_route(RouteCall& call) {
  auto& upload = *call.upload;
  if (upload.spooled) {
    // A picture, film or sound file is converted from its name alone; its content goes from
    // the server's file into the media folder without passing through memory.
    auto media = services::convert_dropped_file(upload.file_name, "");
    if (media && media->media) {
      const auto spooled = upload.spooled;
      const presenter::MediaWriter write = [spooled](const std::filesystem::path& path) {
        return spooled->save_as(path);
      };
      auto p = call.presenter.lock();
      return service_change_response(presenter::import_converted_file(*p, upload.file_name, std::move(*media), write));
    }
    // Any other kind is read from the server's file within its own budget, never whole: a
    // document part by part, a text file only when it fits, a refused kind not at all.
    auto converted = services::convert_dropped_file_at(upload.file_name, upload.spooled->content_path(),
                                                       upload.spooled->size());
    if (!converted) return http::error_response(400, services::display_text(converted.error()));
    auto p = call.presenter.lock();
    return service_change_response(presenter::import_converted_file(*p, upload.file_name, std::move(*converted)));
  }
  auto converted = services::convert_dropped_file(upload.file_name, upload.bytes);  // before the lock
  if (!converted) return http::error_response(400, services::display_text(converted.error()));
  auto p = call.presenter.lock();
  return service_change_response(presenter::import_converted_file(*p, upload.file_name, std::move(*converted)));
}

std::optional<ApiResponse> slide_image_query(std::string_view query) {
  if (!query_number(query, "n")) return http::error_response(400, "ange slide med ?n=");
  const auto from = query_param(query, "from");
  if (!from || from->empty()) return http::error_response(400, "ange bilden du utgick från med ?from=");
  return std::nullopt;
}

ApiResponse slide_image_route(RouteCall& call) {
  if (auto refused = slide_image_query(call.query)) return std::move(*refused);
  const auto n = query_number(call.query, "n");
  const auto from = query_param(call.query, "from");
  auto& upload = *call.upload;
  Result<presenter::PresenterSnapshot, presenter::SlideImageError> replaced = fail(presenter::SlideImageError{});
  {
    auto p = call.presenter.lock();
    replaced = presenter::replace_slide_image(*p, *n, *from, upload.file_name, upload.bytes);
  }
  if (!replaced) return http::error_response(replaced.error().conflict ? 409 : 400, replaced.error().text);
  return snapshot_response(*replaced);
}

ApiResponse attach_subtitles_route(RouteCall& call) {
  const auto n = query_number(call.query, "n");
  std::optional<std::string> failure;
  {
    auto p = call.presenter.lock();
    auto done = presenter::attach_subtitles(*p, n, call.upload->file_name, call.upload->bytes);
    if (!done) failure = std::move(done.error());
  }
  if (failure) return http::error_response(400, *failure);
  return state_response(call.presenter, call.context);
}

ApiResponse library_media_route(RouteCall& call) {
  const auto id = query_param(call.query, "id");
  if (!id || is_blank(*id)) return http::error_response(400, "ange ?id= för filen i biblioteket");
  auto p = call.presenter.lock();
  return service_change_response(presenter::add_library_media(*p, *id));
}

ApiResponse library_file_route(RouteCall& call) {
  auto& upload = *call.upload;
  // Copied into a temporary beside the library's files without the lock; the lock is taken only
  // for giving it its name.
  const fs::path media_dir = call.presenter.lock()->media_dir;
  const auto spooled = upload.spooled;
  auto prepared = presenter::prepare_library_upload(
      media_dir, upload.file_name, [&](TempFileBeside& temp) -> Result<void, std::string> {
        notify_upload_copy();
        if (spooled) return spooled->copy_into(temp.fd());
        if (auto written = temp.write(upload.bytes); !written) return fail(display_text(written.error()));
        return {};
      });
  if (!prepared) return http::error_response(400, prepared.error());
  auto entry = [&] {
    auto p = call.presenter.lock();
    return presenter::place_library_upload(*prepared);
  }();
  if (!entry) return http::error_response(400, entry.error());
  return ApiResponse{200, http::kJsonContentType, presenter::serialize_library_media_entry(*entry), std::nullopt,
                     std::nullopt};
}

}  // namespace zx::api
