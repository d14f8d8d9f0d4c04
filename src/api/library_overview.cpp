#include "api/library_overview.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/bible_display.h"
#include "api/handler_helpers.h"
#include "core/json/record.h"
#include "presenter/media_library.h"
#include "songs/library.h"

namespace zx::api {
namespace {

using http::ApiResponse;

std::string_view layout_key(bibles::DisplayMode mode) {
  switch (mode) {
    case bibles::DisplayMode::VersePerLine: return "vers-per-rad";
    case bibles::DisplayMode::RunningText: return "lopande-text";
    case bibles::DisplayMode::Columns: return "kolumner";
  }
  return "kolumner";
}

// The reply to a Zintra import: the overview and the import's counts as one object, members in
// byte order.
struct OverviewAfterImport : LibraryOverview, services::ZintraImportCounts {};

auto json_record(json::Tag<OverviewAfterImport>) {
  using O = OverviewAfterImport;
  return json::record<O>(
      "OverviewAfterImport", json::required("audio_imported", &O::audio_imported), json::optional("bible", &O::bible),
      json::optional("bible_id", &O::bible_id), json::required("bible_layout", &O::bible_layout),
      json::required("bible_layouts", &O::bible_layouts),
      json::required("bible_verse_numbers", &O::bible_verse_numbers), json::required("bibles", &O::bibles),
      json::required("bibles_imported", &O::bibles_imported), json::required("bibles_skipped", &O::bibles_skipped),
      json::required("can_backup", &O::can_backup), json::required("can_import_bible", &O::can_import_bible),
      json::required("can_import_zintra", &O::can_import_zintra), json::required("can_restore", &O::can_restore),
      json::required("ccli", &O::ccli), json::required("custom_imported", &O::custom_imported),
      json::required("failed", &O::failed), json::required("images_imported", &O::images_imported),
      json::required("imported", &O::imported), json::defaulted_omitted("left_out", &O::left_out),
      json::required("library_path", &O::library_path), json::required("media_counts", &O::media_counts),
      json::required("media_imported", &O::media_imported),
      json::required("presentations_imported", &O::presentations_imported),
      json::required("services_imported", &O::services_imported),
      json::required("skipped_existing", &O::skipped_existing),
      json::required("skipped_temporary", &O::skipped_temporary), json::required("skipped_themes", &O::skipped_themes),
      json::required("song", &O::song), json::required("song_count", &O::song_count),
      json::required("summary", &O::summary), json::required("translate", &O::translate),
      json::required("video_imported", &O::video_imported));
}

}  // namespace

// Beside the overview, not in the unnamed namespace: the writer looks for it where the overview is.
static auto json_record(json::Tag<LibraryOverview>) {
  using O = LibraryOverview;
  return json::record<O>(
      "LibraryOverview", json::optional("bible", &O::bible), json::optional("bible_id", &O::bible_id),
      json::required("bible_layout", &O::bible_layout), json::required("bible_layouts", &O::bible_layouts),
      json::required("bible_verse_numbers", &O::bible_verse_numbers), json::required("bibles", &O::bibles),
      json::required("can_backup", &O::can_backup), json::required("can_import_bible", &O::can_import_bible),
      json::required("can_import_zintra", &O::can_import_zintra), json::required("can_restore", &O::can_restore),
      json::required("ccli", &O::ccli), json::required("library_path", &O::library_path),
      json::required("media_counts", &O::media_counts), json::required("song", &O::song),
      json::required("song_count", &O::song_count), json::required("translate", &O::translate));
}

LibraryOverview library_overview(const SharedPresenter& presenter, const BroadcastContext& context) {
  LibraryOverview overview;
  // The presenter alone and first: nothing else is held while waiting for it.
  {
    auto p = presenter.lock();
    overview.media_counts = presenter::count_library_media(*p);
  }

  auto library = context.songs.lock();
  overview.song = library->has_value();
  if (overview.song) {
    if (auto counted = songs::count_songs(**library)) overview.song_count = *counted;  // a failure shows as 0
  }

  auto loaded = context.bibles.lock();
  const auto selection = context.bible_selection.copy();
  const BibleList chosen = order_bibles_by_ids(*loaded, selection);

  auto paths = context.paths.lock();
  const bool has_data = paths->data_dir.has_value();
  overview.can_backup = paths->library_path || paths->bible_path || paths->media_dir || paths->data_dir;
  overview.can_import_zintra = paths->library_path || overview.song || has_data;
  overview.can_restore = has_data;
  overview.can_import_bible = has_data;

  overview.bibles = bible_list_entries(*loaded, chosen);
  if (!chosen.empty()) {
    overview.bible = chosen.front()->name;
    overview.bible_id = chosen.front()->id;
  }
  const auto display = context.bible_display.copy();
  overview.bible_layout = layout_key(display.layout);
  overview.bible_verse_numbers = display.verse_numbers;
  overview.ccli = context.ccli.copy() != nullptr;
  overview.translate = *context.translate.lock() != nullptr;
  if (paths->library_path) overview.library_path = http::path_to_text(*paths->library_path);
  return overview;
}

std::string library_overview_after_import_json(const SharedPresenter& presenter, const BroadcastContext& context,
                                               const services::ZintraImportReport& report) {
  OverviewAfterImport reply;
  static_cast<LibraryOverview&>(reply) = library_overview(presenter, context);
  static_cast<services::ZintraImportCounts&>(reply) = services::zintra_import_counts(report);
  return json::write_record(reply);
}

ApiResponse handle_library(const SharedPresenter& presenter, const BroadcastContext& context) {
  return ApiResponse{200, http::kJsonContentType, json::write_record(library_overview(presenter, context)),
                     std::nullopt, std::nullopt};
}

}  // namespace zx::api
