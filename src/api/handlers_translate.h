#pragma once
// The translation endpoints: the status and settings (GET "/api/translate", POST
// "/api/translate/settings"), the sermon line (POST "/api/translate/caption") and the running
// order's slides (POST "/api/translate/slides"). Service keys appear in no reply, only the "*_set"
// flags.
//
//   auto reply = handle_translate_caption(context.translate, R"({"text":"Guds nåd"})");
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/route_call.h"
#include "api/translation_state.h"
#include "http/api_response.h"

namespace zx::api {

http::ApiResponse handle_translate_get(const TranslationPart& part, const std::optional<std::string>& host);
http::ApiResponse handle_translate_settings(const TranslationPart& part, std::string_view body,
                                            const std::optional<std::string>& host);
http::ApiResponse handle_translate_caption(const TranslationPart& part, std::string_view body);
// Translates every line of every slide from `source` (default "sv") into `target` (default "fa").
// The service is called with no lock held, on a copy of the slides, each distinct line once,
// through the cache and within the bound of calls and the back-off of translate_pair; the
// translations replace the running order's only when every line succeeded and the slides did not
// change meanwhile (else 409). One run at a time: another request meanwhile gets 409
// kSlidesRunningText; new settings stop the run (409 kSlidesSettingsChangedText), and so does the
// client leaving (`client_gone`, asked before each call to the service).
inline constexpr std::string_view kSlidesRunningText =
    "bildspelet översätts redan — vänta tills den översättningen är klar";
inline constexpr std::string_view kSlidesSettingsChangedText =
    "översättningsinställningarna ändrades under översättningen — översätt igen";
inline constexpr std::string_view kSlidesClientGoneText = "översättningen av bildspelet avbröts: klienten gick";
http::ApiResponse handle_translate_slides(const SharedPresenter& presenter, const TranslationPart& part,
                                          std::string_view body, const std::function<bool()>& client_gone = {});

// The rows of the route table.
http::ApiResponse translate_get_route(RouteCall& call);
http::ApiResponse translate_settings_route(BodyCall& call);
http::ApiResponse translate_caption_route(BodyCall& call);
http::ApiResponse translate_slides_route(BodyCall& call);

}  // namespace zx::api
