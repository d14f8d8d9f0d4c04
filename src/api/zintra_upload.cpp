/*
 * Takes in an uploaded Zintra file and answers with the library overview as JSON. is_zintra_upload
 * recognises such a file by its first bytes, whether it lies in memory or spooled on disk.
 * handle_library_zintra makes sure a song library is open, prepares the upload without a lock, and
 * imports the songs in batches under the library's lock. After that it registers the bibles and,
 * if needed, the media folder in the shared context.
 */
#include "api/zintra_upload.h"

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "api/bible_list.h"
#include "api/library_overview.h"
#include "api/reply_writing.h"
#include "api/request_reading.h"
#include "core/io_error.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/read_capped.h"
#include "http/spooled_body.h"
#include "services/zintra_import.h"
#include "songs/file_head.h"
#include "songs/library.h"
#include "songs/song_error.h"

namespace zx::api {
namespace {

namespace fs = std::filesystem;
using http::ApiResponse;

ApiResponse refused(std::string_view text) { return http::error_response(400, text); }

std::mutex import_observer_mutex;
std::function<void()> import_observer;
std::function<void()> batch_observer;

// The observer is copied under the lock and called after it is released, so it may itself set
// another observer without a deadlock. An empty one is skipped, which is how a test takes its
// observer away.
void notify(const std::function<void()>& which) {
  std::function<void()> observer;
  {
    std::lock_guard lock(import_observer_mutex);
    observer = which;
  }
  if (observer) observer();
}

}  // namespace

void set_zintra_import_observer_for_testing(std::function<void()> observer) {
  std::lock_guard lock(import_observer_mutex);
  import_observer = std::move(observer);
}

void set_zintra_batch_observer_for_testing(std::function<void()> observer) {
  std::lock_guard lock(import_observer_mutex);
  batch_observer = std::move(observer);
}

bool is_zintra_upload(std::string_view bytes) {
  if (songs::is_sqlite_header(bytes)) return true;
  return bytes.size() >= 4 && (bytes.starts_with(std::string_view("PK\x03\x04", 4)) ||
                               bytes.starts_with(std::string_view("PK\x05\x06", 4)));
}

bool is_zintra_upload(const Upload& upload) {
  if (!upload.spooled) return is_zintra_upload(upload.bytes);
  // Sixteen bytes cover the SQLite header string, and the other marks need four. A file whose head
  // cannot be read counts as no Zintra upload.
  auto head = read_file_capped(upload.spooled->content_path(), 16);
  return head && is_zintra_upload(*head);
}

ApiResponse handle_library_zintra(const SharedPresenter& presenter, const BroadcastContext& context,
                                  const Upload& upload) {
  // The lock lasts for this statement only, so the answer may be outdated later; each batch below
  // asks again.
  const bool open = context.songs.lock()->has_value();
  const StoragePaths paths = clone_storage_paths(context);
  if (!open) {
    if (!paths.data_dir) return refused("starta med --data ./voved-data så Zintra-sångerna sparas i kyrkans bibliotek");
    std::error_code ec;
    // A folder that already exists is not an error here.
    fs::create_directories(*paths.data_dir, ec);
    if (ec) return refused(display_text(IoError{ec}));
    const fs::path file = *paths.data_dir / "library.sqlite";
    auto library = songs::open_song_library(file);
    if (!library) return refused(songs::display_text(library.error()));
    context.songs.replace(std::move(*library));
    context.paths.lock()->library_path = file;
  }

  std::optional<fs::path> folder = paths.data_dir;
  if (!folder) {
    // A library opened without a data folder lends its own: "/srv/voved/library.sqlite" gives
    // "/srv/voved".
    if (const auto library_path = clone_storage_paths(context).library_path) folder = library_path->parent_path();
  }
  if (!folder) return refused("starta med --data ./voved-data så Zintra-backupen sparas i kyrkans mapp");

  // Everything is read and parsed with no lock held; song requests and slide control go on.
  auto prepared = upload.spooled
                      ? services::prepare_zintra_file(upload.spooled->content_path(), upload.file_name, *folder)
                      : services::prepare_zintra_data(upload.bytes, upload.file_name, *folder);
  if (!prepared) return refused(services::display_text(prepared.error()));
  notify(import_observer);
  // The library is held for one batch of songs at a time, so song requests go on between
  // batches; slide control and the state never wait for it (credits.h).
  auto report = services::finish_zintra_import(
      std::move(*prepared), [&context](const std::function<void(songs::SongLibrary&)>& work) {
        auto songs = context.songs.lock();
        // The library may have been taken away since the last batch; false reports that to the
        // import.
        if (!*songs) return false;
        work(**songs);
        // Unlike the import observer, this one runs while the library is still locked.
        notify(batch_observer);
        return true;
      });
  if (!report) return refused(services::display_text(report.error()));

  for (const auto& module : report->bibles) upsert_loaded_bible(context, module);
  // The choice of bibles is saved only when the upload brought some. A failure here is a 500 and
  // not a 400, since the songs are already imported and the upload was not at fault.
  if (auto kept = report->bibles.empty() ? Result<void, std::string>{} : keep_shown_bibles(context); !kept) {
    return http::error_response(500,
                                "Zintra-datan importerades, men valet av biblar kunde inte sparas: " + kept.error());
  }
  {
    auto shared = context.paths.lock();
    std::error_code ec;
    // A media folder already chosen is kept. With the error code, a folder that cannot be examined
    // counts as absent instead of throwing.
    if (!shared->media_dir && fs::is_directory(*folder / "media", ec)) shared->media_dir = *folder / "media";
  }

  return ApiResponse{200, http::kJsonContentType, library_overview_after_import_json(presenter, context, *report),
                     std::nullopt, std::nullopt};
}

}  // namespace zx::api
