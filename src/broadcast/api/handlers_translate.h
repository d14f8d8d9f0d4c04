#pragma once
// The translation endpoints: the status and settings (GET "/api/translate", POST
// "/api/translate/settings"), the sermon line (POST "/api/translate/caption") and the running
// order's slides (POST "/api/translate/slides"). Service keys appear in no reply, only the "*_set"
// flags.
//
//   auto reply = handle_translate_caption(context.translate, R"({"text":"Guds nåd"})");
#include <optional>
#include <string>
#include <string_view>

#include "broadcast/api/route_table.h"
#include "broadcast/api/translation_state.h"
#include "broadcast/http/api_response.h"

namespace zx::broadcast::api {

http::ApiResponse handle_translate_get(const TranslationPart& part, const std::optional<std::string>& host);
http::ApiResponse handle_translate_settings(const TranslationPart& part, std::string_view body,
                                            const std::optional<std::string>& host);
http::ApiResponse handle_translate_caption(const TranslationPart& part, std::string_view body);
// Translates every line of every slide from `source` (default "sv") into `target` (default "fa").
// The service is called with no lock held, on a copy of the slides; the translations replace the
// running order's only when every line succeeded and the slides did not change meanwhile (else 409).
http::ApiResponse handle_translate_slides(const SharedPresenter& presenter, const TranslationPart& part,
                                          std::string_view body);

// One translation through the cache: the cached text, else the service's (a failure or no service
// gives the text itself, which is not kept). Concurrent requests for one key share one call.
std::string translate_for_pair(TranslationState& state, const std::string& text, const LanguagePair& pair);
// Translates one line into every target of its language (aliases such as "svenska" or "farsi"
// accepted) and makes it the current sermon line. Errors: "okänt källspråk", "tom text".
Result<zx::live::CaptionRecord, std::string> translate_to_targets(TranslationState& state, std::string_view language,
                                                              std::string_view text);
zx::live::CaptionRecord latest_caption_record(TranslationState& state);
// The current line for the hall: targets in byte order, a translation equal to the source left out.
zx::live::HallTranslation latest_sermon_translation(TranslationState& state);
// The usable service, else "fyll i översättnings-API (LibreTranslate-URL) och spara".
Result<zx::live::TranslationService, std::string> require_translation_endpoint(TranslationState& state);

// The rows of the route table.
http::ApiResponse translate_get_route(RouteCall& call);
http::ApiResponse translate_settings_route(RouteCall& call);
http::ApiResponse translate_caption_route(RouteCall& call);
http::ApiResponse translate_slides_route(RouteCall& call);

}  // namespace zx::broadcast::api
