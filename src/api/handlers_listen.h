#pragma once
// The audience side of the translation: what a listener's phone shows (GET "/listen", the feed
// GET "/api/listen"), the QR code of each listen address (GET "/api/translate/qr") and the page of
// QR codes (GET "/install"). None of them changes anything.
//
// A sermon line sent in a pair's source language wins over the live slide; otherwise the live slide
// is translated through the shared cache; while the live slide's translation is on its way or
// failed, the newest translated slide before it shows with its own text and its lag. No request waits for the service:
// the page shows what is known and starts no call; a poll that needs a translation starts its call in the background
// (within the state's bound of calls) and shows the untranslated line with a hint (the view's
// `hint`) until a later poll picks the translation up. A sermon line shows each language as it
// arrives, and each language keeps its newest translation until a newer one arrives: while the
// current line's translation is on its way or failed, the newest translated line of that language
// shows (its source beside it) with how far it lies behind; before any, the source with its hint.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/context.h"
#include "api/listen_pages.h"
#include "api/route_call.h"
#include "api/translation_calls.h"
#include "api/translation_state.h"
#include "http/api_response.h"

namespace zx::api {

// The hints of a failed translation (kListenHint…, listen_failure_hint) and the hall's sermon line
// with them (hall_sermon_line): translation_calls.h.

// How far the shown translation lies behind the speech: "Översättningen släpar: den ligger 2 rader
// efter talet (3 s)." (lines of its language since, and the time since its line came, in whole
// seconds rounded up).
std::string listen_lag_hint(std::uint64_t lines, std::chrono::steady_clock::duration age);

// The same for the live slide: "Översättningen släpar: den visar en tidigare slide, 2 slides efter
// (3 s)." (slides seen since, and the time since that slide was live).
std::string listen_slide_lag_hint(std::uint64_t slides, std::chrono::steady_clock::duration age);

Result<ListenView, std::string> untranslated_listen_view(std::string_view from, std::string_view to,
                                                         std::string_view presenter_text);
// `wait`: Never for the feed, NoCall for the page (ForTheAnswer would wait for the service).
Result<ListenView, std::string> translated_listen_view(TranslationState& state, std::string_view from,
                                                       std::string_view to, std::string_view presenter_text,
                                                       ServiceWait wait = ServiceWait::Never);
// The query's "from" and "to"; the live slide's lines (empty while blanked).
Result<ListenView, std::string> build_listen_view(const SharedPresenter& presenter, const BroadcastContext& context,
                                                  std::string_view query, ServiceWait wait = ServiceWait::Never);

// "/listen" answers a pair it cannot give with a short Swedish page (status 400), since a phone's
// browser shows it; the feed and the QR code answer with the JSON error.
http::ApiResponse handle_listen_page(const SharedPresenter& presenter, const BroadcastContext& context,
                                     std::string_view query);
http::ApiResponse handle_listen_feed(const SharedPresenter& presenter, const BroadcastContext& context,
                                     std::string_view query);
http::ApiResponse handle_translate_qr(const TranslationPart& part, std::string_view query,
                                      const std::optional<std::string>& host);
http::ApiResponse handle_install_page(const TranslationPart& part, const std::optional<std::string>& host);

// The rows of the route table.
http::ApiResponse listen_page_route(RouteCall& call);
http::ApiResponse listen_feed_route(RouteCall& call);
http::ApiResponse translate_qr_route(RouteCall& call);
http::ApiResponse install_page_route(RouteCall& call);

}  // namespace zx::api
