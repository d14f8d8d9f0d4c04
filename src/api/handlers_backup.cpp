#include "api/handlers_backup.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "api/data_folder_backup.h"
#include "api/media.h"
#include "api/reply_writing.h"
#include "core/json/record.h"
#include "core/temp_dir.h"
#include "http/spooled_body.h"
#include "songs/library.h"
#include "songs/song_error.h"

namespace zx::api {
namespace {

namespace fs = std::filesystem;
using http::ApiResponse;

constexpr std::string_view kSnapshotPrefix = "zintrax-snap";
constexpr std::string_view kBackupDownloadsBusyMessage = "säkerhetskopior hämtas redan – försök igen om en stund";

// "zintrax-snap-<pid>-<nanoseconds since 1970>.sqlite".
std::string snapshot_file_name() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  return std::string(kSnapshotPrefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(nanos) + ".sqlite";
}

// The restore reply, keys written in byte order, borrowing from the report it stands for.
struct RestoreReply {
  std::string_view dest;
  std::span<const std::string> files;
  // What the archive held but the restore did not write, so nothing goes missing unsaid.
  std::span<const std::string> left_out;
  bool ok = true;
  // What the restore replaced, in the operator's words (restored_parts).
  std::span<const std::string> restored;
  bool saved_previous = false;
};

auto json_record(json::Tag<RestoreReply>) {
  using R = RestoreReply;
  return json::sorted_record<R>(json::required("dest", &R::dest), json::required("files", &R::files),
                                json::defaulted_omitted("left_out", &R::left_out), json::required("ok", &R::ok),
                                json::required("restored", &R::restored),
                                json::required("saved_previous", &R::saved_previous));
}

}  // namespace

ApiResponse handle_backup_download(const BroadcastContext& context) {
  // The archive sits on disk until its reader is done: two at once, the next is told to come back.
  auto place = context.gate->backup_downloads.take();
  if (!place) return http::error_response(503, kBackupDownloadsBusyMessage);
  std::lock_guard one_at_a_time(context.gate->backup_mutex());
  remove_stale_temp_dirs(kSnapshotPrefix);
  auto folder = make_owned_temp_dir(kSnapshotPrefix);
  if (!folder) return http::error_response(500, display_text(folder.error()));

  services::BackupSources sources;
  {
    // The library stays locked until its snapshot is made: songs stored up to now are in it.
    auto songs = context.songs.lock();
    sources = data_folder_backup_sources(clone_storage_paths(context), context.ccli.copy());
    if (*songs) {
      const fs::path snapshot = folder->path() / snapshot_file_name();
      if (auto copied = songs::backup_song_library(**songs, snapshot); !copied) {
        return http::error_response(400, songs::display_text(copied.error()));
      }
      sources.library = snapshot;
    }
  }

  const std::string name = services::make_backup_file_name();
  const fs::path archive = folder->path() / name;
  if (auto written = services::write_backup_file(sources, archive); !written) {
    return http::error_response(400, services::display_text(written.error()));
  }
  // The open file outlives its folder, which is removed when `folder` goes.
  auto reply = file_response(http::kZipContentType, archive);
  if (!reply) return http::error_response(500, "säkerhetskopian kunde inte läsas");
  reply->content_disposition = "attachment; filename=\"" + name + "\"";
  hold_for_download(*reply, std::move(place));
  return std::move(*reply);
}

std::string restore_report_json(const services::RestoreReport& report) {
  const std::string dest = http::path_to_text(report.dir);
  const auto restored = restored_parts(report.files);
  return json::write_record(RestoreReply{dest, report.files, report.left_out, true, restored, report.saved_previous});
}

ApiResponse backup_download_route(RouteCall& call) { return handle_backup_download(call.context); }

ApiResponse backup_restore_route(BodyCall& call) {
  // An archive the server kept on disk is read from there, entry by entry.
  const auto& upload = *call.upload;
  auto report = upload.spooled
                    ? handle_backup_restore_file(call.context, upload.spooled->content_path(), &call.presenter)
                    : handle_backup_restore(call.context, upload.bytes, &call.presenter);
  if (!report) return http::error_response(400, report.error());
  return ApiResponse{200, http::kJsonContentType, restore_report_json(*report), std::nullopt, std::nullopt};
}


}  // namespace zx::api
