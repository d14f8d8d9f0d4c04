#include "api/handlers_library.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/credits.h"
#include "api/library_overview.h"
#include "api/reply_writing.h"
#include "api/request_errors.h"
#include "api/request_reading.h"
#include "core/ascii.h"
#include "core/background_lane.h"
#include "core/json/record.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "presenter/editing.h"
#include "presenter/media_library.h"
#include "presenter/navigation.h"
#include "presenter/theme.h"
#include "services/song_slides.h"
#include "songs/editor.h"
#include "songs/search.h"
#include "songs/song_error.h"
#include "songs/song_json.h"
#include "songs/song_records.h"

namespace zx::api {
namespace {

using http::ApiResponse;

constexpr std::uint64_t kDefaultSongLimit = 40;
constexpr std::uint64_t kMostSongLimit = 5000;

ApiResponse library_json_reply(std::string body) {
  return ApiResponse{200, http::kJsonContentType, std::move(body), std::nullopt, std::nullopt};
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

// The library search reply, keys written in byte order; the hits are the page's own.
struct SongPageReply {
  bool configured = false;
  std::span<const songs::SongHit> hits;
  std::vector<songs::LetterCountForm> letters;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
};

auto json_record(json::Tag<SongPageReply>) {
  using R = SongPageReply;
  return json::sorted_record<R>(json::required("configured", &R::configured), json::required("hits", &R::hits),
                                json::required("letters", &R::letters), json::required("limit", &R::limit),
                                json::required("offset", &R::offset), json::required("total", &R::total));
}

ApiResponse song_page_reply(bool configured, const songs::SongSearchPage& page, std::uint64_t limit) {
  SongPageReply reply{configured, page.hits, {}, limit, page.offset, page.total};
  reply.letters.reserve(page.letters.size());
  for (const auto& letter : page.letters) reply.letters.push_back(songs::letter_count_form(letter));
  return library_json_reply(json::write_record(reply));
}

// A media search hit as the reply lists it, keys written in byte order, borrowed from the listing.
struct MediaHitForm {
  std::string_view filename;
  std::string_view id;
  std::string_view kind;
  std::string_view title;
};

auto json_record(json::Tag<MediaHitForm>) {
  using H = MediaHitForm;
  return json::sorted_record<H>(json::required("filename", &H::filename), json::required("id", &H::id),
                                json::required("kind", &H::kind), json::required("title", &H::title));
}

// The media search reply, keys written in byte order: the first hits, and how many there are in all.
struct MediaSearchReply {
  presenter::LibraryCounts counts;
  std::vector<MediaHitForm> hits;
  std::uint64_t total = 0;
};

auto json_record(json::Tag<MediaSearchReply>) {
  return json::sorted_record<MediaSearchReply>(json::required("counts", &MediaSearchReply::counts),
                                               json::required("hits", &MediaSearchReply::hits),
                                               json::required("total", &MediaSearchReply::total));
}

constexpr std::string_view kNoLibraryForLive = "inget sångbibliotek — starta med --library sanger.sqlite";
constexpr std::string_view kNoLibraryForEditor = "inget sångbibliotek — starta med --data";
constexpr std::string_view kSongNotInLibrary = "sången finns inte i biblioteket";

// The library searches run on threads of low priority of their own: a search of a large library
// costs milliseconds of CPU, and dozens of them at once must not take the core from slide control
// and the server's I/O, which then come first.
constexpr std::size_t kSearchThreads = 2;

BackgroundLane& search_lane() {
  static BackgroundLane lane("zintra-search", kSearchThreads);
  return lane;
}

}  // namespace

ApiResponse handle_library_search(const BroadcastContext& context, std::string_view query) {
  const auto q = query_param(query, "q").value_or(std::string());
  const auto letter = letter_param(query);
  const auto offset = trimmed_unsigned(query, "offset").value_or(0);
  const auto limit = clamp_song_limit(trimmed_unsigned(query, "limit"));
  // Checked before the library is locked: the live song path waits for the same lock.
  if (count_scalars(q) > kSongQueryLimit) {
    return http::error_response(400, "söktexten är för lång (högst " + std::to_string(kSongQueryLimit) + " tecken)");
  }

  // The library is held for milliseconds at a time, also while the first search after a start
  // or an import builds the search state: the live song, the library page and the editor's saves
  // never wait for that build.
  const songs::WithLibrary with_library = [&context](const std::function<void(songs::SongLibrary&)>& step) {
    auto library = context.songs.lock();
    if (!*library) return false;
    step(**library);
    return true;
  };
  auto taken = songs::prepare_song_search_in_slices(with_library, q, letter, offset, limit);
  if (!taken) return http::error_response(500, songs::display_text(taken.error()));
  if (!*taken) return song_page_reply(false, {}, limit);
  const songs::PreparedSongSearch prepared = std::move(**taken);
  // The search runs, and the reply is written, with the library let go.
  std::optional<ApiResponse> reply;
  search_lane().run([&] {
    auto page = songs::run_song_search(prepared);
    reply = page ? song_page_reply(true, *page, limit) : http::error_response(500, songs::display_text(page.error()));
  });
  return std::move(*reply);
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
  MediaSearchReply reply{std::move(listing.counts), {}, listing.total};
  reply.hits.reserve(listing.hits.size());
  for (const auto& entry : listing.hits) reply.hits.push_back({entry.filename, entry.id, entry.kind, entry.title});
  return library_json_reply(json::write_record(reply));
}

ApiResponse handle_library_song(const SharedPresenter& presenter, const BroadcastContext& context,
                                std::string_view query) {
  const auto id = query_signed(query, "id");
  if (!id) return http::error_response(400, "ange ?id= för sången");
  // "live" (the default) shows the song's first slide; "add" puts it last in the running order
  // and leaves what is shown.
  const auto mode = query_param(query, "mode").value_or("live");
  if (mode != "live" && mode != "add") return http::error_response(400, "ange mode=live eller mode=add");

  std::vector<model::Slide> slides;
  std::string title;
  {
    auto library = context.songs.lock();
    if (!*library) return http::error_response(400, kNoLibraryForLive);
    auto stored = songs::get_song(**library, *id);
    if (!stored) return http::error_response(500, songs::display_text(stored.error()));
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
    auto first = mode == "add"
                     ? presenter::append_slides_unshown(*p, model::ServiceItemKind::Songs, title, std::move(slides))
                     : presenter::append_slides(*p, model::ServiceItemKind::Songs, title, std::move(slides));
    if (!first) return http::error_response(400, first.error());
    if (mode == "live") presenter::move_live(*p, static_cast<std::size_t>(*first - 1), false);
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
  if (!stored) return http::error_response(500, songs::display_text(stored.error()));
  if (!*stored) return http::error_response(404, kSongNotInLibrary);
  return song_json_response(songs::song_to_editor_record(**stored));
}

namespace {

// The most characters of a song's title, author or CCLI number that the editor stores.
constexpr std::size_t kLongestSongField = 200;

// The most characters of a song's text in the editor: no cap of its own (the body's 64 KB is one).
constexpr std::size_t kLongestSongText = 64 * 1024;

// The title, author and CCLI number, and the song's text (its verses, with line feeds), keep to
// the one rule of stored texts.
std::optional<std::string> song_draft_refusal(const songs::SongDraft& draft) {
  const std::pair<const std::string*, std::string_view> fields[] = {
      {&draft.title, "titeln"}, {&draft.author, "författaren"}, {&draft.ccli, "CCLI-numret"}};
  for (const auto& [field, what] : fields) {
    if (auto refused = stored_text_refusal(*field, what, kLongestSongField)) return refused;
  }
  // A text box's line ends (CR LF) and tabs are the editor's to read (songs/editor.h), not hidden.
  const auto as_typed = [](std::string text) {
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::replace(text.begin(), text.end(), '\t', ' ');
    return text;
  };
  if (auto refused = stored_text_refusal(as_typed(draft.lyrics), "sångtexten", kLongestSongText, true)) return refused;
  for (const auto& verse : draft.verses) {
    if (auto refused = stored_text_refusal(verse.label, "versens namn", kLongestSongField)) return refused;
    if (auto refused = stored_text_refusal(as_typed(verse.text), "versen", kLongestSongText, true)) return refused;
  }
  return std::nullopt;
}

}  // namespace

ApiResponse handle_song_create(const BroadcastContext& context, std::string_view body) {
  const auto draft = songs::read_song_draft(body);
  if (!draft) return request_refusal(body, draft.error());
  if (auto refused = song_draft_refusal(*draft)) return http::error_response(400, *refused);
  // The song is checked before the library is looked at.
  auto song = songs::draft_to_song(*draft, std::nullopt);
  if (!song) return http::error_response(400, songs::display_text(song.error()));
  auto library = context.songs.lock();
  if (!*library) return http::error_response(400, kNoLibraryForEditor);
  if (auto inserted = songs::insert_song(**library, *song); !inserted) {
    return http::error_response(400, songs::display_text(inserted.error()));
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
ApiResponse song_create_route(BodyCall& call) { return handle_song_create(call.context, call.body); }

ApiResponse song_update_route(BodyCall& call) {
  // The body is read first: a refused draft is answered even without a library.
  const auto draft = songs::read_song_draft(call.body);
  if (!draft) return request_refusal(call.body, draft.error());
  if (auto refused = song_draft_refusal(*draft)) return http::error_response(400, *refused);
  const auto id = song_id_of_path(call.path);
  if (!id) return http::not_found_response();
  auto library = call.context.songs.lock();
  if (!*library) return http::error_response(400, kNoLibraryForEditor);
  const auto stored = songs::get_song(**library, *id);
  if (!stored) return http::error_response(500, songs::display_text(stored.error()));
  if (!*stored) return http::error_response(404, kSongNotInLibrary);
  auto song = songs::draft_to_song(*draft, *stored);
  if (!song) return http::error_response(400, songs::display_text(song.error()));
  song->id = *id;
  if (auto updated = songs::update_song(**library, *song); !updated) {
    return http::error_response(400, songs::display_text(updated.error()));
  }
  return song_json_response(songs::song_to_editor_record(*song));
}

}  // namespace zx::api
