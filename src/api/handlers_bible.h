#pragma once
// The bible endpoints that show text (the display order of the loaded bibles and their list
// entries are bible_list.h's): the choice of bibles and display settings, passages made live ("/api/bible"), stepping
// the live passage ("/api/bible/step") and the search box ("/api/bible/search").
//
// Bibles are shared handles: a request copies the handles of the loaded-bible list under its lock
// and reads the modules after letting it go, so no request copies a module (a copy would rebuild
// its lookup tables). Each shared part is locked on its own and released before the presenter is
// taken; the presenter is held only around the running-order change and its snapshot.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/bible_list.h"
#include "api/context.h"
#include "api/route_call.h"
#include "bibles/module.h"
#include "bibles/passage.h"
#include "bibles/passage_slides.h"
#include "core/result.h"
#include "http/api_response.h"

namespace zx::api {

// Free-text search: hits shown, and one more looked for to tell whether there are more.
inline constexpr std::size_t kSearchHitLimit = 50;
// Reference search: verse entries made per request at most.
inline constexpr std::size_t kSearchVerseLimit = 600;

// POST "/api/bible/select": the chosen ids (known ones, first occurrence, first three), the
// layout and the verse-number flag, read leniently from any JSON body; saved, then the overview.
http::ApiResponse handle_bible_select(const SharedPresenter& presenter, const BroadcastContext& context,
                                      std::string_view body);

// 400 {"error": the error's text, "suggestions": the unknown book's suggestions or []}.
http::ApiResponse reference_error_response(const bibles::PassageError& error);

// The bibles of a request: "ids" (comma-separated) when not blank, else the saved selection, in
// display order (order_bibles_by_ids).
BibleList choose_bibles(const BroadcastContext& context, std::string_view query);
// The saved layout and verse-number flag, overridden by "layout", "numbers" and "versnummer";
// the theme's lines per slide; the 450-character budget.
bibles::PassageLayout choose_passage_layout(const BroadcastContext& context, std::string_view query);

// GET and POST "/api/bible" ("ref", "mode", "ids", "layout", "numbers", "versnummer").
http::ApiResponse handle_bible(const SharedPresenter& presenter, const BroadcastContext& context,
                               std::string_view query);
// POST "/api/bible/step" ("dir", and the choice parameters above).
http::ApiResponse handle_bible_step(const SharedPresenter& presenter, const BroadcastContext& context,
                                    std::string_view query);
// GET "/api/bible/search" ("q", "ids").
http::ApiResponse handle_bible_search(const BroadcastContext& context, std::string_view query);

// "Joh 3:16" for a verse of the 66 books, else the module's name of its book, " ", chapter, ":",
// verse.
std::string format_verse_reference(const bibles::BibleModule& module, const bibles::StoredVerse& verse);

// The route-table actions.
http::ApiResponse bible_route(RouteCall& call);
http::ApiResponse bible_step_route(RouteCall& call);
http::ApiResponse bible_search_route(RouteCall& call);
http::ApiResponse bible_select_route(BodyCall& call);

}  // namespace zx::api
