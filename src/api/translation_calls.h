#pragma once
// The calls to the translation service that the handlers share: one text and pair through the
// cache, the bound of calls and the back-off (`translate_pair`), a line into every target of its
// language as the current sermon line (`translate_to_targets`), and the views of that line.
//
//   auto record = translate_to_targets(*state, "sv", "Guds nåd");  // caption and speech endpoints
#include <optional>
#include <string>
#include <string_view>

#include "api/translation_state.h"
#include "core/result.h"
#include "translation/translate_client.h"
#include "translation/translate_settings.h"

namespace zx::api {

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
  FailureKind failure_kind = FailureKind::Unavailable;  // Failed: whether it may soon work
};

// One translation through the cache: the cached text, else the service's. Concurrent requests for
// one key share one call; a failure is remembered for the state's back-off (for this text and
// pair; a 429 for the pair, for its Retry-After; for the whole service only when calls got no
// answer, repeatedly) and given at once meanwhile, never cached as a translation.
PairTranslation translate_pair(TranslationState& state, const std::string& text, const LanguagePair& pair,
                               ServiceWait wait);
// The same, waiting for the answer; the text itself when there is none.
std::string translate_for_pair(TranslationState& state, const std::string& text, const LanguagePair& pair);
// Translates one line into every target of its language (aliases such as "svenska" or "farsi"
// accepted; the targets asked side by side) and makes it the current sermon line, unless a line
// that arrived after it already is. Errors: "okänt källspråk", "tom text"; a target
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

}  // namespace zx::api
