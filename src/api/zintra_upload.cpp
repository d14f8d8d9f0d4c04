#include "api/zintra_upload.h"

#include <nlohmann/json.hpp>

#include "api/bible_list.h"
#include "api/library_overview.h"
#include "api/request_support.h"
#include "core/io_error.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "services/zintra_import.h"
#include "songs/file_head.h"
#include "songs/library.h"

namespace zx::api {
namespace {

namespace fs = std::filesystem;
using http::ApiResponse;

ApiResponse refused(std::string_view text) { return http::error_response(400, text); }

}  // namespace

bool is_zintra_upload(std::string_view bytes) {
  if (songs::is_sqlite_header(bytes)) return true;
  return bytes.size() >= 4 && (bytes.starts_with(std::string_view("PK\x03\x04", 4)) ||
                               bytes.starts_with(std::string_view("PK\x05\x06", 4)));
}

ApiResponse handle_library_zintra(const SharedPresenter& presenter, const BroadcastContext& context,
                                  std::string_view file_name, std::string_view bytes) {
  const bool open = context.songs.lock()->has_value();
  const StoragePaths paths = clone_storage_paths(context);
  if (!open) {
    if (!paths.data_dir) return refused("starta med --data ./voved-data så Zintra-sångerna sparas i kyrkans bibliotek");
    std::error_code ec;
    fs::create_directories(*paths.data_dir, ec);
    if (ec) return refused(display_text(IoError{ec}));
    const fs::path file = *paths.data_dir / "library.sqlite";
    auto library = songs::open_song_library(file);
    if (!library) return refused(song_error_to_text(library.error()));
    context.songs.replace(std::move(*library));
    context.paths.lock()->library_path = file;
  }

  std::optional<fs::path> folder = paths.data_dir;
  if (!folder) {
    if (const auto library_path = clone_storage_paths(context).library_path) folder = library_path->parent_path();
  }
  if (!folder) return refused("starta med --data ./voved-data så Zintra-backupen sparas i kyrkans mapp");

  std::optional<Result<services::ZintraImportReport, services::ServiceError>> imported;
  {
    // The import has the library to itself; song requests wait until it is done.
    auto songs = context.songs.lock();
    if (!*songs) return refused("inget sångbibliotek — starta med --data ./voved-data");
    imported.emplace(services::import_zintra_data(bytes, file_name, services::ZintraImportContext{*folder, **songs}));
  }
  auto& report = *imported;
  if (!report) return refused(services::display_text(report.error()));

  for (const auto& module : report->bibles) upsert_loaded_bible(context, module);
  {
    auto shared = context.paths.lock();
    std::error_code ec;
    if (!shared->media_dir && fs::is_directory(*folder / "media", ec)) shared->media_dir = *folder / "media";
  }

  // The overview with the import's members; as one value its keys come out sorted.
  nlohmann::json reply = build_library_json(presenter, context);
  json::JsonWriter members;
  members.begin_object();
  services::write_zintra_import_members(members, *report);
  members.end_object();
  auto counts = json::parse_value(members.text());
  if (counts && counts->is_object()) {
    for (auto& [key, value] : counts->items()) reply[key] = std::move(value);
  }
  return ApiResponse{200, http::kJsonContentType, json::write_json(reply), std::nullopt, std::nullopt};
}

}  // namespace zx::api
