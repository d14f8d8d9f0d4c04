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

// How long a request may wait for the translation service.
enum class ServiceWait {
  // The operator's line: waits for the call of its text in flight, or for a free slot, up to the
  // call's time-out.
  ForTheAnswer,
  // Page polls: never wait. A call the text needs starts in the background when a slot is free;
  // meanwhile, and when a call is in flight or no slot is free, the answer is the text itself.
  Never,
  // The listen page: only what is known (the cache, a failure remembered); no call is started.
  NoCall,
};

// One translation and how it went; `text` is the text itself unless `state` is Done.
struct PairTranslation {
  enum class State {
    Done,     // translated, from the cache or the service (or no service is set: the text itself)
    Pending,  // the service is busy with it or with others
    Failed,   // the service failed now or a moment ago
  };
  std::string text;
  State state = State::Done;
  std::optional<std::string> error;  // Failed: what went wrong, in Swedish
};

// One translation through the cache: the cached text, else the service's. Concurrent requests for
// one key share one call; a failure is remembered for the state's back-off (for the whole service
// when it failed as a whole, else for this text and pair) and given at once meanwhile, never
// cached as a translation.
PairTranslation translate_pair(TranslationState& state, const std::string& text, const LanguagePair& pair,
                               ServiceWait wait);
// The same, waiting for the answer; the text itself when there is none.
std::string translate_for_pair(TranslationState& state, const std::string& text, const LanguagePair& pair);
// Translates one line into every target of its language (aliases such as "svenska" or "farsi"
// accepted) and makes it the current sermon line. Errors: "okänt källspråk", "tom text"; a target
// that could not be translated keeps the line itself there (the line is still made current, the
// other targets translated) and gives "översättningen misslyckades (<codes>); raden visas
// oöversatt[ på <codes>, översatt till <codes> gick ut] — <reason>" (reasons per code when they
// differ).
Result<zx::translation::CaptionRecord, std::string> translate_to_targets(TranslationState& state, std::string_view language,
                                                              std::string_view text);
zx::translation::CaptionRecord latest_caption_record(TranslationState& state);
// The current line for the hall: targets in byte order, a translation equal to the source left out.
zx::translation::HallTranslation latest_sermon_translation(TranslationState& state);
// The usable service, else "fyll i översättnings-API (LibreTranslate-URL) och spara".
Result<zx::translation::TranslationService, std::string> require_translation_endpoint(TranslationState& state);

// The rows of the route table.
http::ApiResponse translate_get_route(RouteCall& call);
http::ApiResponse translate_settings_route(RouteCall& call);
http::ApiResponse translate_caption_route(RouteCall& call);
http::ApiResponse translate_slides_route(RouteCall& call);

}  // namespace zx::api
