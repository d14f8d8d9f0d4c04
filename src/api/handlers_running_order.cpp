#include "api/handlers_running_order.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/media.h"
#include "api/reply_writing.h"
#include "api/state_view.h"
#include "core/temp_dir.h"
#include "core/unicode.h"
#include "core/write_atomic.h"
#include "http/spooled_body.h"
#include "presenter/media_library.h"
#include "presenter/media_owners.h"
#include "presenter/order_package.h"
#include "presenter/subtitles.h"
#include "presenter/theme.h"
#include "services/service_error.h"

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

}  // namespace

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

ApiResponse package_import_route(BodyCall& call) {
  auto& upload = *call.upload;
  // Read before the lock, the large media files inflated into a private folder inside the media
  // folder, from where the build moves them into place (nothing large in memory, nothing written
  // under the lock).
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
  // The media files are written before the lock too; under it the new running order only takes
  // the old one's place.
  const std::size_t left_out = package->media_left_out;
  auto built = presenter::build_imported_order(std::move(*package), media_dir);
  if (!built) return http::error_response(400, built.error());
  http::ApiResponse reply;
  std::vector<fs::path> set_aside;
  {
    auto p = call.presenter.lock();
    reply = service_change_response(presenter::swap_in_imported_order(*p, std::move(*built)));
    // What earlier running orders stored goes once nothing names it: no slide of the new running
    // order (by media id or by file name), nor the theme's picture. It leaves its name under the
    // lock, so nothing that takes the lock after (a library add) can name it as it goes.
    if (reply.status == 200) set_aside = presenter::set_aside_unnamed_media(*p, theme_media_addresses(call.context));
  }
  if (reply.status != 200) return reply;
  presenter::remove_media_files(set_aside);
  // The reply says how many of the package's media files no slide shows, left packed.
  reply.body.insert(reply.body.size() - 1, ",\"media_left_out\":" + std::to_string(left_out));
  return reply;
}

ApiResponse dropped_file_route(BodyCall& call) {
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
  if (auto refused = slide_number_refusal(query)) return refused;
  if (!query_number(query, "n")) return http::error_response(400, "ange slide med ?n=");
  const auto from = query_param(query, "from");
  if (!from || from->empty()) return http::error_response(400, "ange bilden du utgick från med ?from=");
  return std::nullopt;
}

ApiResponse slide_image_route(BodyCall& call) {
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

ApiResponse attach_subtitles_route(BodyCall& call) {
  if (auto refused = slide_number_refusal(call.query)) return std::move(*refused);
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

ApiResponse library_file_route(BodyCall& call) {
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
