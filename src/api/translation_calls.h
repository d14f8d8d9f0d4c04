#pragma once
// The calls to the translation service that the handlers share: one text and pair through the
// cache, the bound of calls and the back-off (`translate_pair`), a line into every target of its
// language as the current sermon line (`translate_to_targets`), and the views of that line.
//
//   auto line = translate_to_targets(*state, "sv", "Guds nåd");  // caption and speech endpoints
//   if (line) reply(write_caption_record_json(line->record, line->pending));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/translation_state.h"
#include "core/result.h"
#include "translation/translate_client.h"
#include "translation/translate_settings.h"

namespace zx::api {

// Why a sermon line's language was not asked: a later line came before its call could start.
inline constexpr std::string_view kSupersededText = "en senare rad kom före översättningen";

// How long a request may wait for the translation service.
enum class ServiceWait {
  // Waits for the call of its text in flight, or for a free slot, up to the call's time-out (the
  // languages of a sermon line, each on a thread of its own; the slides).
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
    // A sermon line a later line replaced before its call could start: not asked, and no failure
    // (the later line is the one shown).
    Superseded,
  };
  std::string text;
  State state = State::Done;
  std::optional<std::string> error;  // Failed: what went wrong, in Swedish
  FailureKind failure_kind = FailureKind::Unavailable;  // Failed: whether it may soon work
  // Failed: the pair, or the whole service, is paused until then (a Retry-After, silence).
  std::optional<std::chrono::steady_clock::time_point> paused_until = std::nullopt;
};

// "i 25 s", "i 4 min 30 s": how long a pause has left, whole seconds rounded up.
std::string pause_left_text(std::chrono::steady_clock::duration left);

// One translation through the cache: the cached text, else the service's. Concurrent requests for
// one key share one call; a failure is remembered for the state's back-off (for this text and
// pair; a 429 or a refusal with Retry-After for the pair, for its Retry-After; a pair silent for
// several texts; the whole service only when calls of several texts got no answer while none was
// answered) and given at once meanwhile, never cached as a translation. A Retry-After shorter than
// the back-off of a refusal without one counts as that back-off. A poll (`for_line` 0, not waiting)
// for a text whose last call failed is told the failure, not Pending, while the next call is on
// its way. `for_line`: the number of the sermon line the text is (0: none); such a request gives
// up waiting for a slot once a later line has arrived (Superseded).
PairTranslation translate_pair(TranslationState& state, const std::string& text, const LanguagePair& pair,
                               ServiceWait wait, std::uint64_t for_line = 0);
// The same, waiting for the answer; the text itself when there is none.
std::string translate_for_pair(TranslationState& state, const std::string& text, const LanguagePair& pair);
// A sermon line as its request is answered: the record with what is known, and the targets still
// on their way (their place in the record holds the line itself until they arrive).
struct SermonLine {
  zx::translation::CaptionRecord record;
  std::vector<std::string> pending;
  // Targets not translated because a later line came first (their place holds the line itself).
  std::vector<std::string> superseded;
};
// Makes one line the current sermon line at once (the line itself in every target's place) and
// translates it into every target of its language (aliases such as "svenska" or "farsi"
// accepted), the targets side by side, each on a thread of its own: each target is filled into
// the current line as it arrives, while the line is still the current one, so no language waits
// for another. The answer waits at most the state's `caption_wait` and gives what is known; a
// target passed over for a later line is no failure (`superseded`).
// Errors: "okänt källspråk", "tom text"; a target that failed keeps the line itself there and
// gives "översättningen misslyckades (<codes>); raden visas oöversatt[ på <codes>][, översatt
// till <codes> gick ut][, <codes> visas när översättningen kommer] — <reason>" (reasons per code
// when they differ).
Result<SermonLine, std::string> translate_to_targets(TranslationState& state, std::string_view language,
                                                     std::string_view text);
zx::translation::CaptionRecord latest_caption_record(TranslationState& state);
// The current line for the hall: targets in byte order, each with its newest translation (of this
// line or, while this one is on its way or failed, an earlier one) and the line that translation
// is of, with how many lines it lies behind (as the phones show it); a translation equal to its own
// source left out.
zx::translation::HallTranslation latest_sermon_translation(TranslationState& state);
// The hints of a view whose translation is not there yet, or failed a moment ago: the service did
// not answer (it may soon), or it answered that it will not translate this line. A language the
// service refuses for good has its own (listen_failure_hint).
inline constexpr std::string_view kListenHintPending = "Översättningen är på väg — källtexten visas så länge.";
inline constexpr std::string_view kListenHintFailed =
    "Översättningen svarar inte just nu — källtexten visas tills den är tillbaka.";
inline constexpr std::string_view kListenHintRefused = "Tjänsten kunde inte översätta raden — källtexten visas.";

// The same hints while the newest translation of an earlier line stands in for the failed one.
inline constexpr std::string_view kListenHintFailedEarlier =
    "Översättningen svarar inte just nu — den senaste översättningen visas tills den är tillbaka.";
inline constexpr std::string_view kListenHintRefusedEarlier =
    "Tjänsten kunde inte översätta den senaste raden — den förra översättningen visas.";

// What a failed translation leaves on the phone: the source, or an earlier line's translation.
enum class ShownInstead { Source, EarlierTranslation };

// The hint of a failed translation into the pair's language: "Källtexten visas: översättning
// till persiska finns inte hos tjänsten." while the service refuses that language; "Översättningen
// till persiska är pausad i 25 s till — källtexten visas så länge." while the language (or the
// service) is paused; else by `kind`. With an earlier translation shown, the hints say so instead
// of the source ("… — den senaste översättningen visas så länge.").
std::string listen_failure_hint(TranslationState& state, const LanguagePair& pair, FailureKind kind,
                                ShownInstead shown = ShownInstead::Source);

// The current sermon line for the hall (latest_sermon_translation), each language whose translation
// of it failed, or that is paused, noted as the phones say it (listen_failure_hint, the newest
// translation standing in): one truth on the projector and the phones. Such a language with no
// translation to show has a row of its own in its place: no text, and the note its phones give
// while they show the source.
zx::translation::HallTranslation hall_sermon_line(TranslationState& state);

// Notes the live slide's text as the pair's polls see it (a new text counts as the next slide).
void note_live_slide(TranslationState& state, const LanguagePair& pair, const std::string& text);
// The newest slide the pair's polls saw before `current` whose translation is known (the cache),
// with how many slides it lies behind and how long ago it was live; none when there is none.
struct EarlierSlide {
  std::string source;
  std::string text;
  std::uint64_t behind = 0;
  std::chrono::steady_clock::duration age{};
};
std::optional<EarlierSlide> earlier_slide_translation(TranslationState& state, const LanguagePair& pair,
                                                      const std::string& current);
// The usable service, else "fyll i översättnings-API (LibreTranslate-URL) och spara".
Result<zx::translation::TranslationService, std::string> require_translation_endpoint(TranslationState& state);

}  // namespace zx::api
