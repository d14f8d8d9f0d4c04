/*
 * Gathers a snapshot of what the program holds and which storage features are on, and turns it
 * into JSON for the library address and for the reply to a Zintra import. library_overview builds
 * the value from the presenter and the shared parts of the context; the two reply makers serialize
 * it, the import one after joining the import's counts to it. The song library, the bibles and the
 * paths stay locked together until the overview is returned, so code that takes several of these
 * locks must keep the same order.
 */
#include "api/library_overview.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/bible_display.h"
#include "core/json/record.h"
#include "presenter/media_library.h"
#include "songs/library.h"

namespace zx::services {

// The import's counts as the reply to an upload writes them; "left_out" only when something was
// left out.
static auto json_record(json::Tag<ZintraImportCounts>) {
  using C = ZintraImportCounts;
  // Declared in the counts' own namespace because an unqualified json_record call finds it through
  // the type inside Tag.
  return json::record<C>(
      json::required("imported", &C::imported), json::required("skipped_temporary", &C::skipped_temporary),
      json::required("skipped_existing", &C::skipped_existing), json::required("failed", &C::failed),
      json::required("bibles_imported", &C::bibles_imported), json::required("bibles_skipped", &C::bibles_skipped),
      json::required("custom_imported", &C::custom_imported), json::required("media_imported", &C::media_imported),
      json::required("images_imported", &C::images_imported), json::required("audio_imported", &C::audio_imported),
      json::required("video_imported", &C::video_imported),
      json::required("presentations_imported", &C::presentations_imported),
      json::required("services_imported", &C::services_imported), json::required("skipped_themes", &C::skipped_themes),
      json::required("summary", &C::summary), json::defaulted_omitted("left_out", &C::left_out));
}

}  // namespace zx::services

namespace zx::api {
namespace {

using http::ApiResponse;

// Each string must equal a key in kBibleLayouts, so a new display mode needs an entry in both
// places.
std::string_view layout_key(bibles::DisplayMode mode) {
  switch (mode) {
    case bibles::DisplayMode::VersePerLine: return "vers-per-rad";
    case bibles::DisplayMode::RunningText: return "lopande-text";
    case bibles::DisplayMode::Columns: return "kolumner";
  }
  return "kolumner";
}

// The reply to a Zintra import: the overview and the import's counts as one object.
struct OverviewAfterImport : LibraryOverview, services::ZintraImportCounts {};

// Flattens both bases into one object, so the overview and the counts must not share a key.
auto json_record(json::Tag<OverviewAfterImport>) {
  return json::sorted_record<OverviewAfterImport>(json::fields_of<LibraryOverview>(),
                                                  json::fields_of<services::ZintraImportCounts>());
}

}  // namespace

LibraryOverview library_overview(const SharedPresenter& presenter, const BroadcastContext& context) {
  LibraryOverview overview;
  // The presenter alone and first: nothing else is held while waiting for it.
  {
    auto p = presenter.lock();
    overview.media_counts = presenter::count_library_media(*p);
  }

  auto library = context.songs.lock();
  // The library is an optional inside its lock; this test guards the double dereference below.
  overview.song = library->has_value();
  if (overview.song) {
    if (auto counted = songs::count_songs(**library)) overview.song_count = *counted;  // a failure shows as 0
  }

  auto loaded = context.bibles.lock();
  const auto selection = context.bible_selection.copy();
  // Taken while the bibles are still locked, since the chosen list is read together with `loaded`
  // below. Its first entry is the primary bible.
  const BibleList chosen = order_bibles_by_ids(*loaded, selection);

  auto paths = context.paths.lock();
  const bool has_data = paths->data_dir.has_value();
  overview.can_backup = paths->library_path || paths->bible_path || paths->media_dir || paths->data_dir;
  // With only library_path set, backup and Zintra import are on, while restore and bible import
  // stay off because they need data_dir.
  overview.can_import_zintra = paths->library_path || overview.song || has_data;
  overview.can_restore = has_data;
  overview.can_import_bible = has_data;

  overview.bibles = bible_list_entries(*loaded, chosen);
  // With no bible chosen, both optionals stay unset.
  if (!chosen.empty()) {
    overview.bible = chosen.front()->name;
    overview.bible_id = chosen.front()->id;
  }
  const auto display = context.bible_display.copy();
  overview.bible_layout = layout_key(display.layout);
  overview.bible_verse_numbers = display.verse_numbers;
  overview.ccli = context.ccli.copy() != nullptr;
  // This lock is a temporary and is released at the end of the statement.
  overview.translate = *context.translate.lock() != nullptr;
  if (paths->library_path) overview.library_path = http::path_to_text(*paths->library_path);
  return overview;
}

std::string library_overview_after_import_json(const SharedPresenter& presenter, const BroadcastContext& context,
                                               const services::ZintraImportReport& report) {
  OverviewAfterImport reply;
  // Assigning through each base fills one half of the reply and leaves the other alone. The
  // overview is read at this point, so it shows changes made before the call.
  static_cast<LibraryOverview&>(reply) = library_overview(presenter, context);
  static_cast<services::ZintraImportCounts&>(reply) = services::zintra_import_counts(report);
  return json::write_record(reply);
}

ApiResponse handle_library(const SharedPresenter& presenter, const BroadcastContext& context) {
  return ApiResponse{200, http::kJsonContentType, json::write_record(library_overview(presenter, context)),
                     std::nullopt, std::nullopt};
}

}  // namespace zx::api
