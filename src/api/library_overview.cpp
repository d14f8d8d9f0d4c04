#include "api/library_overview.h"

#include <nlohmann/json.hpp>

#include "api/bible_list.h"
#include "api/handler_helpers.h"
#include "model/slide_json.h"
#include "presenter/media_library.h"
#include "songs/library.h"

namespace zx::api {
namespace {

using http::ApiResponse;
using Json = nlohmann::json;

std::string_view layout_key(bibles::DisplayMode mode) {
  switch (mode) {
    case bibles::DisplayMode::VersePerLine: return "vers-per-rad";
    case bibles::DisplayMode::RunningText: return "lopande-text";
    case bibles::DisplayMode::Columns: return "kolumner";
  }
  return "kolumner";
}

}  // namespace

Json build_library_json(const SharedPresenter& presenter, const BroadcastContext& context) {
  // The presenter alone and first: nothing else is held while waiting for it.
  presenter::LibraryCounts media_counts;
  {
    auto p = presenter.lock();
    media_counts = presenter::count_library_media(*p);
  }

  Json overview = Json::object();
  auto library = context.songs.lock();
  const bool song_open = library->has_value();
  std::int64_t song_count = 0;
  if (song_open) {
    if (auto counted = songs::count_songs(**library)) song_count = *counted;  // a failure shows as 0
  }

  auto loaded = context.bibles.lock();
  const auto selection = context.bible_selection.copy();
  const BibleList chosen = order_bibles_by_ids(*loaded, selection);

  auto paths = context.paths.lock();
  const bool can_backup = paths->library_path || paths->bible_path || paths->media_dir || paths->data_dir;
  const bool has_data = paths->data_dir.has_value();
  const bool can_import_zintra = paths->library_path || song_open || has_data;

  Json bibles = Json::array();
  write_bible_list_entries(*loaded, chosen, bibles);

  overview["song"] = song_open;
  overview["song_count"] = song_count;
  overview["bible"] = chosen.empty() ? Json(nullptr) : Json(chosen.front()->name);
  overview["bible_id"] = chosen.empty() ? Json(nullptr) : Json(chosen.front()->id);
  overview["bibles"] = std::move(bibles);
  overview["bible_layout"] = layout_key(context.bible_display.copy().layout);
  overview["bible_verse_numbers"] = context.bible_display.copy().verse_numbers;
  overview["bible_layouts"] = bible_layout_options();
  overview["can_backup"] = can_backup;
  overview["can_restore"] = has_data;
  overview["can_import_bible"] = has_data;
  overview["can_import_zintra"] = can_import_zintra;
  overview["media_counts"] = model::serialize_counts(media_counts);
  overview["ccli"] = context.ccli.copy() != nullptr;
  overview["translate"] = *context.translate.lock() != nullptr;
  overview["library_path"] = paths->library_path ? http::path_to_text(*paths->library_path) : std::string();
  return overview;
}

ApiResponse handle_library(const SharedPresenter& presenter, const BroadcastContext& context) {
  return bible_json_response(200, build_library_json(presenter, context));
}

}  // namespace zx::api
