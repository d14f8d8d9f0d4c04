#include "api/handlers_library.h"

#include <nlohmann/json.hpp>

#include "api/credits.h"
#include "api/bible_list.h"
#include "api/request_support.h"
#include "api/support.h"
#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "model/slide_json.h"
#include "presenter/editing.h"
#include "presenter/media_library.h"
#include "presenter/navigation.h"
#include "services/song_slides.h"
#include "songs/editor.h"
#include "songs/search.h"
#include "songs/song_json.h"

namespace zx::api {
namespace {

using http::ApiResponse;
using Json = nlohmann::json;

constexpr std::uint64_t kDefaultSongLimit = 40;
constexpr std::uint64_t kMostSongLimit = 5000;

ApiResponse json_reply(const Json& value) { return bible_json_response(200, value); }

std::string_view layout_key(bibles::DisplayMode mode) {
  switch (mode) {
    case bibles::DisplayMode::VersePerLine: return "vers-per-rad";
    case bibles::DisplayMode::RunningText: return "lopande-text";
    case bibles::DisplayMode::Columns: return "kolumner";
  }
  return "kolumner";
}

// An unsigned number from the trimmed parameter, or none when absent or not a number.
std::optional<std::uint64_t> trimmed_unsigned(std::string_view query, std::string_view name) {
  const auto value = query_param(query, name);
  if (!value) return std::nullopt;
  return parse_unsigned(trim_white_space(*value));
}

std::uint64_t clamp_song_limit(std::optional<std::uint64_t> asked) {
  if (!asked) return kDefaultSongLimit;
  return std::clamp<std::uint64_t>(*asked, 1, kMostSongLimit);
}

// The first character of the trimmed parameter; none when absent or blank.
std::optional<char32_t> letter_param(std::string_view query) {
  const auto value = query_param(query, "letter");
  if (!value) return std::nullopt;
  const auto trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  const auto step = next_utf8(trimmed, 0);
  return step.scalar;
}

Json song_page_value(bool configured, const std::vector<songs::SongHit>& hits, std::uint64_t total,
                     std::uint64_t offset, std::uint64_t limit, const std::vector<songs::LetterCount>& letters) {
  Json page = Json::object();
  page["configured"] = configured;
  page["hits"] = Json::array();
  for (const auto& hit : hits) page["hits"].push_back(songs::song_hit_value(hit));
  page["total"] = total;
  page["offset"] = offset;
  page["limit"] = limit;
  page["letters"] = Json::array();
  for (const auto& letter : letters) page["letters"].push_back(songs::letter_count_value(letter));
  return page;
}

constexpr std::string_view kNoLibraryForLive = "inget sångbibliotek — starta med --library sanger.sqlite";
constexpr std::string_view kNoLibraryForEditor = "inget sångbibliotek — starta med --data";
constexpr std::string_view kSongNotInLibrary = "sången finns inte i biblioteket";

}  // namespace

bool query_flag(std::string_view query, std::string_view name) {
  const auto value = query_param(query, name);
  if (!value) return false;
  const auto folded = ascii_lower(trim_white_space(*value));
  return folded == "1" || folded == "on" || folded == "yes" || folded == "true";
}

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
  return json_reply(build_library_json(presenter, context));
}

ApiResponse handle_library_search(const BroadcastContext& context, std::string_view query) {
  const auto q = query_param(query, "q").value_or(std::string());
  const auto letter = letter_param(query);
  const auto offset = trimmed_unsigned(query, "offset").value_or(0);
  const auto limit = clamp_song_limit(trimmed_unsigned(query, "limit"));
  // Checked before the library is locked: the live song path waits for the same lock.
  if (count_scalars(q) > kSongQueryLimit) {
    return http::error_response(400, "söktexten är för lång (högst " + std::to_string(kSongQueryLimit) + " tecken)");
  }

  songs::SongSearchPage page;
  {
    auto library = context.songs.lock();
    if (!*library) return json_reply(song_page_value(false, {}, 0, 0, limit, {}));
    auto listed = songs::list_songs(**library, q, letter, offset, limit);
    if (!listed) return http::error_response(500, http::song_error_to_text(listed.error()));
    page = std::move(*listed);
  }  // the reply is written with the library let go
  return json_reply(song_page_value(true, page.hits, page.total, page.offset, limit, page.letters));
}

ApiResponse handle_library_media(const SharedPresenter& presenter, std::string_view query) {
  const auto kind = query_param(query, "kind");
  const auto q = query_param(query, "q").value_or(std::string());
  presenter::LibraryListing listing;
  {
    auto p = presenter.lock();
    listing = presenter::list_library_media(*p, kind && !kind->empty() ? std::optional<std::string_view>(*kind)
                                                                        : std::nullopt, q);
  }
  Json hits = Json::array();
  for (const auto& entry : listing.hits) {
    hits.push_back({{"id", entry.id}, {"title", entry.title}, {"filename", entry.filename}, {"kind", entry.kind}});
  }
  Json reply = Json::object();
  reply["hits"] = std::move(hits);
  reply["counts"] = model::serialize_counts(listing.counts);
  return json_reply(reply);
}

ApiResponse handle_library_song(const SharedPresenter& presenter, const BroadcastContext& context,
                                std::string_view query) {
  const auto id = query_signed(query, "id");
  if (!id) return http::error_response(400, "ange ?id= för sången");

  std::vector<model::Slide> slides;
  std::string title;
  {
    auto library = context.songs.lock();
    if (!*library) return http::error_response(400, kNoLibraryForLive);
    auto stored = songs::get_song(**library, *id);
    if (!stored) return http::error_response(500, http::song_error_to_text(stored.error()));
    if (!*stored) return http::error_response(404, kSongNotInLibrary);
    const auto lines = context.theme.lock()->lines_per_slide;
    const auto& song = (*stored)->song;
    slides = services::split_song_into_slides(song, lines);
    if (slides.empty()) return http::error_response(400, "sången har inga verser");
    services::fill_song_credits(services::collect_song_credits(song), slides);
    title = std::string(songs::song_title(song));
  }  // the library is let go before the presenter is taken

  presenter::PresenterSnapshot snapshot;
  {
    auto p = presenter.lock();
    auto first = presenter::append_slides(*p, model::ServiceItemKind::Songs, title, std::move(slides));
    if (!first) return http::error_response(400, first.error());
    presenter::move_live(*p, static_cast<std::size_t>(*first - 1), false);
    snapshot = presenter::presenter_snapshot(*p);
  }
  // The credits come from the library and the CCLI store, asked with the presenter let go.
  return snapshot_response(attach_song_credits(context, std::move(snapshot)));
}

ApiResponse song_json_response(const songs::SongEditorRecord& record) {
  return ApiResponse{200, http::kJsonContentType, songs::song_editor_record_to_json(record), std::nullopt, std::nullopt};
}

ApiResponse handle_song_get(const BroadcastContext& context, std::string_view path) {
  const auto id = song_id_of_path(path);
  if (!id) return http::error_response(404, "sången saknas");
  auto library = context.songs.lock();
  if (!*library) return http::error_response(400, kNoLibraryForEditor);
  auto stored = songs::get_song(**library, *id);
  if (!stored) return http::error_response(500, http::song_error_to_text(stored.error()));
  if (!*stored) return http::error_response(404, kSongNotInLibrary);
  return song_json_response(songs::song_to_editor_record(**stored));
}

ApiResponse handle_song_create(const BroadcastContext& context, std::string_view body) {
  const auto draft = songs::read_song_draft(body);
  if (!draft) return http::error_response(400, draft.error().message);
  // The song is checked before the library is looked at.
  auto song = songs::draft_to_song(*draft, std::nullopt);
  if (!song) return http::error_response(400, http::song_error_to_text(song.error()));
  auto library = context.songs.lock();
  if (!*library) return http::error_response(400, kNoLibraryForEditor);
  if (auto inserted = songs::insert_song(**library, *song); !inserted) {
    return http::error_response(400, http::song_error_to_text(inserted.error()));
  }
  return song_json_response(songs::song_to_editor_record(*song));
}

ApiResponse library_route(RouteCall& call) { return handle_library(call.presenter, call.context); }
ApiResponse library_search_route(RouteCall& call) { return handle_library_search(call.context, call.query); }
ApiResponse library_media_search_route(RouteCall& call) { return handle_library_media(call.presenter, call.query); }
ApiResponse library_song_route(RouteCall& call) {
  return handle_library_song(call.presenter, call.context, call.query);
}
ApiResponse song_get_route(RouteCall& call) { return handle_song_get(call.context, call.path); }
ApiResponse song_create_route(RouteCall& call) { return handle_song_create(call.context, call.body); }

}  // namespace zx::api
