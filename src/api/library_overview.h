#pragma once
// The library overview: what the program holds (songs, bibles, media) and which storage features
// are on. GET "/api/library" answers it; the bible and import endpoints answer it after a change,
// as one record with members of their own, written with all keys in byte order:
//
//   struct AfterDelete : LibraryOverview { std::string deleted; };
//   auto json_record(json::Tag<AfterDelete>) {
//     return json::sorted_record<AfterDelete>(json::fields_of<LibraryOverview>(),
//                                             json::required("deleted", &AfterDelete::deleted));
//   }
//   static_cast<LibraryOverview&>(reply) = library_overview(presenter, context);
//
// Locks: library_overview takes the presenter alone first (the media counts), then the song
// library, the loaded bibles, the selection (briefly), the storage paths, and briefly the display
// settings, the CCLI part and the translation part.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/bible_list.h"
#include "api/context.h"
#include "core/json/record.h"
#include "http/api_response.h"
#include "services/zintra_import_report.h"

namespace zx::api {

// A bible layout the overview offers: its key and the label a choice shows.
struct BibleLayoutOption {
  std::string_view key;
  std::string_view label;
};

inline auto json_record(zx::json::Tag<BibleLayoutOption>) {
  return zx::json::record<BibleLayoutOption>("BibleLayoutOption", zx::json::required("key", &BibleLayoutOption::key),
                                             zx::json::required("label", &BibleLayoutOption::label));
}

inline constexpr BibleLayoutOption kBibleLayouts[] = {
    {"vers-per-rad", "Vers per rad"}, {"lopande-text", "Löpande text"}, {"kolumner", "Parallella kolumner"}};

// The overview. A reply that adds members of its own inherits it and its declaration.
struct LibraryOverview {
  std::optional<std::string> bible;     // the primary bible's name
  std::optional<std::string> bible_id;  // and its id
  std::string_view bible_layout;        // a key of kBibleLayouts
  std::span<const BibleLayoutOption> bible_layouts = kBibleLayouts;
  bool bible_verse_numbers = false;
  std::vector<BibleListEntry> bibles;
  bool can_backup = false;
  bool can_import_bible = false;
  bool can_import_zintra = false;
  bool can_restore = false;
  bool ccli = false;
  std::string library_path;
  std::map<std::string, std::uint64_t> media_counts;  // by kind
  bool song = false;
  std::int64_t song_count = 0;
  bool translate = false;
};

inline auto json_record(zx::json::Tag<LibraryOverview>) {
  using O = LibraryOverview;
  namespace json = zx::json;
  return json::sorted_record<O>(
      json::optional("bible", &O::bible), json::optional("bible_id", &O::bible_id),
      json::required("bible_layout", &O::bible_layout), json::required("bible_layouts", &O::bible_layouts),
      json::required("bible_verse_numbers", &O::bible_verse_numbers), json::required("bibles", &O::bibles),
      json::required("can_backup", &O::can_backup), json::required("can_import_bible", &O::can_import_bible),
      json::required("can_import_zintra", &O::can_import_zintra), json::required("can_restore", &O::can_restore),
      json::required("ccli", &O::ccli), json::required("library_path", &O::library_path),
      json::required("media_counts", &O::media_counts), json::required("song", &O::song),
      json::required("song_count", &O::song_count), json::required("translate", &O::translate));
}

// The overview now. Never fails: a song count that cannot be read shows as 0.
LibraryOverview library_overview(const SharedPresenter& presenter, const BroadcastContext& context);

// The reply to a Zintra import: the overview and the import's counts as one compact object, keys
// in ascending order.
std::string library_overview_after_import_json(const SharedPresenter& presenter, const BroadcastContext& context,
                                               const services::ZintraImportReport& report);

// GET "/api/library": 200 with the overview.
http::ApiResponse handle_library(const SharedPresenter& presenter, const BroadcastContext& context);

}  // namespace zx::api
