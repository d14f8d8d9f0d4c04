#pragma once
// The library endpoints: the overview (GET "/api/library", library_overview.h), the paged song
// search with its letter index, the media search, a library song shown live, and the song
// editor's read, create and update.
//
// Locks: the song shown live reads the library, lets it go and only then takes the presenter.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "api/context.h"
#include "api/route_call.h"
#include "http/api_response.h"
#include "songs/song.h"

namespace zx::api {

// The longest song search text, in characters; a longer one is refused before the library is
// locked, so no pattern can keep the library (which the live song path needs) for long.
inline constexpr std::size_t kSongQueryLimit = 200;

// GET "/api/library/search" ("q", "letter", "offset", "limit"): one page of songs with the
// letter index. Limit: absent or not a number 40, 0 gives 1, at most 5000. Without a library
// "configured" is false and "offset" 0.
http::ApiResponse handle_library_search(const BroadcastContext& context, std::string_view query);

// GET "/api/library/media" ("kind", "q"): the media library's matching files and the counts.
http::ApiResponse handle_library_media(const SharedPresenter& presenter, std::string_view query);

// GET and POST "/api/library/song?id=N": the song split by the theme's line limit, appended to
// the running order as one item, its first slide live; 200 with the state view.
http::ApiResponse handle_library_song(const SharedPresenter& presenter, const BroadcastContext& context,
                                      std::string_view query);

// GET "/api/songs/<id>": the song as the editor shows it.
http::ApiResponse handle_song_get(const BroadcastContext& context, std::string_view path);

// POST "/api/songs": a new song from the editor's draft; 200 with its record and new id.
http::ApiResponse handle_song_create(const BroadcastContext& context, std::string_view body);

// 200 with the song as the editor shows it (id, title, author, CCLI number, verses).
http::ApiResponse song_json_response(const songs::SongEditorRecord& record);

// The route-table actions of the endpoints above.
http::ApiResponse library_route(RouteCall& call);
http::ApiResponse library_search_route(RouteCall& call);
http::ApiResponse library_media_search_route(RouteCall& call);
http::ApiResponse library_song_route(RouteCall& call);
http::ApiResponse song_get_route(RouteCall& call);
http::ApiResponse song_create_route(BodyCall& call);
// PUT of a song row: the draft is read first (a refused draft is answered even without a
// library), then the stored song is replaced.
http::ApiResponse song_update_route(BodyCall& call);

}  // namespace zx::api
