#pragma once
// The translation part of the shared state: the data folder's translation settings, the current
// sermon line and the translations already made, with the operations of the translation endpoints
// (the calls to the service: translation_calls.h).
//
//   auto state = make_translation_state(data_dir, settings);     // the live start-up, a restore
//   auto status = translation_status_view(context.translate, host);
//
// Locks: the part's own mutex (outer) only guards which state is installed; handlers copy the
// handle under it and let go. The state's `mutex` (inner) guards settings, line, cache and the
// calls in flight, and is never held during a service call or a file write: a slow translation
// service never stalls the status, the hall or the listen pages.
//
// The service is called by at most `max_calls` threads at once, and by at most
// `max_calls_per_pair` for one language pair, so a language that hangs holds its own share of the
// calls and never the others'. One call per text and pair. Any answer of the service (a 4xx, a
// 429, a 5xx, its own "error", a body that is no translation, a reply cut off midway) is about the
// call it answers: that text and pair is left alone for `backoff` (a 429, or a 503 with
// Retry-After: the pair for its Retry-After), the others go on. Silence (no connection, the whole
// call out of time, a reply that trickles past it) is about its text and pair too; a pair silent for
// `kSilentCallsBeforeBackoff` texts in a row, with no answer of its own between, is paused for
// `backoff`; the whole service only when calls of that many distinct texts got no answer while no
// call of any pair or text was answered (the calls of one line side by side are one silence).
// Meanwhile the requests are answered at once with the untranslated text and a reason that says
// what is paused and for how long (the listen pages show each language's newest translation
// meanwhile, with how far it lies behind). A pair the service refuses for several texts in a row, naming
// the language, is taken as one the service does not have; a refusal of the text itself (too
// long) is about that text only. Nothing of a failure is cached as a translation.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/shared.h"
#include "translation/translate_client.h"
#include "translation/translate_settings.h"
#include "translation/translation_cache.h"

namespace zx::api {

// One supported translation direction of the audience pages and the sermon line.
struct LanguagePair {
  std::string_view from;
  std::string_view to;
  std::string_view label;
  std::string_view label_native;
};
// The refusal of a pair outside the table.
inline constexpr std::string_view kUnsupportedPairText = "språkparet stöds inte (sv↔fa, sv↔ar)";

// sv→fa, sv→ar, sv→es, fa→sv, ar→sv, in this order.
std::span<const LanguagePair> language_pairs();
// Exact, case-sensitive codes.
const LanguagePair* find_language_pair(std::string_view from, std::string_view to);
// "fa" and "ar" are written right to left.
bool is_rtl_language(std::string_view code);
// The Swedish name of a language code in lower case ("persiska"), else the code itself.
std::string_view swedish_language_name(std::string_view code);

// Translations kept between settings saves (the cache is bounded; the oldest use goes first).
inline constexpr std::size_t kTranslationCacheSize = 4096;
// How long a failure keeps the next calls from the service (or, for a refusal, of that text and pair).
inline constexpr std::chrono::milliseconds kTranslationBackoff{10000};
// Threads that may wait for the service at once (two for each pair of the table); the others
// answer without it.
inline constexpr std::size_t kMaxTranslationCalls = 10;
// Of them, the most that one language pair may hold.
inline constexpr std::size_t kMaxCallsPerPair = 2;
// Distinct texts in a row that got no answer before their pair, or (with no answer of any call
// between) the whole service, is left alone.
inline constexpr std::size_t kSilentCallsBeforeBackoff = 2;
// How long the operator's line waits for its languages before the answer gives what is known;
// the languages still on their way are shown as they arrive.
inline constexpr std::chrono::milliseconds kCaptionAnswerWait{1000};
// Live slides remembered per pair, for the newest translated one to show while a later one waits.
inline constexpr std::size_t kSlidesRemembered = 16;
// Texts of one pair refused in a row before the pair counts as one the service does not have.
inline constexpr std::size_t kRefusalsOfALanguage = 2;
// The longest pause a Retry-After gets (a longer one is taken as this).
inline constexpr std::chrono::seconds kLongestRetryAfter{300};

// What a failed translation means for the one who waits for it.
enum class FailureKind {
  Unavailable,  // no answer, a 5xx, a 429, a reply cut off: the service may soon answer again
  Refused,      // the service answered that it will not translate this (a 4xx, its own error, no translation)
};

struct TranslationState : std::enable_shared_from_this<TranslationState> {
  TranslationState(std::filesystem::path folder, zx::translation::TranslateSettings settings);

  const std::filesystem::path folder;  // translate.json lies here
  // Held across merge, write and install, so two saves never lose each other's change.
  std::mutex save_mutex;

  std::mutex mutex;  // the inner lock over everything below
  zx::translation::TranslateSettings settings;
  zx::translation::CaptionRecord caption;
  // Targets of `caption` left untranslated by a failure, and how they failed.
  std::map<std::string, FailureKind, std::less<>> caption_failures;
  // Targets of `caption` whose translation is on its way (the line itself shows meanwhile).
  std::set<std::string, std::less<>> caption_pending;
  // Sermon lines are numbered as they arrive and each becomes the current line at once; each
  // language of it is filled in as its translation arrives, and a translation that arrives after a
  // later line never touches the current one.
  std::uint64_t lines_arrived = 0;
  std::uint64_t caption_number = 0;
  // Lines so far per source language, and the current line's place among those of its language.
  std::map<std::string, std::uint64_t, std::less<>> lines_of_language;
  std::uint64_t caption_of_language = 0;
  // The newest translation of each pair ("from|to") that has arrived, whichever line is current:
  // a language shows it until a newer one of that language arrives, so a service slower than the
  // speech is still seen (behind), and an older line never follows a newer one.
  struct ShownTranslation {
    std::uint64_t number = 0;       // the line's number (lines_arrived)
    std::uint64_t of_language = 0;  // its place among the lines of its source language
    std::string source;
    std::string text;
    std::chrono::steady_clock::time_point arrived{};  // when its line arrived
  };
  std::map<std::string, ShownTranslation, std::less<>> newest_translations;
  // The live slide's texts that each pair's polls have seen ("from|to"), newest last, at most
  // kSlidesRemembered: while the live slide's translation is on its way or failed, the newest of
  // them already translated shows, with its own text and how far it lies behind, so a service
  // slower than the slides is still seen.
  struct SeenSlide {
    std::string text;
    std::uint64_t number = 0;                      // its place among the slides the pair has seen
    std::chrono::steady_clock::time_point seen{};  // when it was first seen live
  };
  std::map<std::string, std::deque<SeenSlide>, std::less<>> seen_slides;
  std::map<std::string, std::uint64_t, std::less<>> slides_seen;
  zx::translation::TranslationCache cache{kTranslationCacheSize};  // text × "from|to"
  std::uint64_t generation = 0;  // raised by every install; older results are not cached
  // A call in flight per cache key: later requests for the same key wait for its result or
  // answer at once, as their caller asks.
  struct Pending {
    std::condition_variable done_signal;
    bool done = false;
    std::size_t waiters = 0;
    std::string result;
    std::optional<std::string> error;  // the call failed: its display text
    FailureKind failure_kind = FailureKind::Unavailable;
    std::optional<std::chrono::steady_clock::time_point> paused_until;  // the failure paused the pair
  };
  std::map<std::string, std::shared_ptr<Pending>, std::less<>> pending;
  std::size_t calls_in_flight = 0;
  std::map<std::string, std::size_t, std::less<>> calls_of_pair;  // "from|to": calls in flight
  bool slides_running = false;  // a translation of the running order's slides runs
  std::condition_variable call_ended;  // a call ended: a slot is free again
  // The last failure of the service as a whole, remembered until `until` (a back-off, not a
  // translation).
  struct Failure {
    std::chrono::steady_clock::time_point until;
    std::string text;
    FailureKind kind = FailureKind::Unavailable;
  };
  std::optional<Failure> failure;
  // Answers of any call so far; a call that got none while this stood still found the whole
  // service silent.
  std::uint64_t answers = 0;
  // Distinct texts whose calls got no answer while no call was answered (up to the count that
  // leaves the service alone), and per pair ("from|to") since that pair's last answer.
  std::set<std::string, std::less<>> silent_texts;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> silent_texts_of_pair;
  // Failures of one text and pair, per cache key ("from|to|text").
  std::map<std::string, Failure, std::less<>> refusals;
  // Pairs ("from|to") paused by a 429 or a Retry-After until it has passed, or by their silence.
  std::map<std::string, Failure, std::less<>> paused;
  // Per pair ("from|to"): the texts refused in a row (a success starts it again).
  struct LanguageRefusals {
    std::string last_text;
    std::size_t texts = 0;
  };
  std::map<std::string, LanguageRefusals, std::less<>> language_refusals;

  // Set before the state is shared (tests shorten or lengthen them).
  std::chrono::milliseconds backoff = kTranslationBackoff;
  std::chrono::milliseconds call_timeout = zx::translation::kTranslateTimeout;
  std::size_t max_calls = kMaxTranslationCalls;
  std::size_t max_calls_per_pair = kMaxCallsPerPair;
  std::chrono::milliseconds caption_wait = kCaptionAnswerWait;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The translation part: no state without a data folder.
using TranslationPart = Shared<std::shared_ptr<TranslationState>>;

std::shared_ptr<TranslationState> make_translation_state(std::filesystem::path folder, zx::translation::TranslateSettings settings);
// The installed state, copied under the outer lock.
std::shared_ptr<TranslationState> current_translation_state(const TranslationPart& part);

// The base of every audience address: public_base trimmed without trailing "/" (when it is one
// that is_public_base_address accepts), else the Host header ("http://" added unless it names a
// scheme), else "http://127.0.0.1:4316".
std::string public_base_url(const zx::translation::TranslateSettings& settings, const std::optional<std::string>& host);

// Whether `text` (trimmed) can be the public base address: "http://" or "https://", a host name
// (letters, digits, "-" and "."; or an IPv6 address in brackets), an optional ":port" (1-65535)
// and an optional path of plain URL characters; no user name, query or fragment. It becomes the
// audience's links, the QR codes and an accepted Host name, so nothing else passes.
bool is_public_base_address(std::string_view text);
// The refusal of a public base address that is not one.
inline constexpr std::string_view kBadPublicBaseText =
    "den publika adressen måste vara http:// eller https:// följt av ett värdnamn och eventuellt :port";
// base + "/listen?from=…&to=…"; a pair outside the table: kUnsupportedPairText.
Result<std::string, std::string> listen_url(const zx::translation::TranslateSettings& settings, const std::optional<std::string>& host,
                                            std::string_view from, std::string_view to);

zx::translation::TranslationStatus build_translation_status(const zx::translation::TranslateSettings& settings,
                                                 const std::optional<std::string>& host, bool configured);
zx::translation::TranslationStatus translation_status_view(const TranslationPart& part, const std::optional<std::string>& host);

zx::translation::TranslateSettings clone_translation_config(TranslationState& state);
// Whether the translation service's key is set (not blank); no copy of the settings.
bool translation_api_key_set(TranslationState& state);
// Merges the posted settings over the stored ones, saves translate.json (0600), then installs them
// and empties the cache. A failed save changes nothing and gives its text.
Result<void, std::string> update_translation_settings(TranslationState& state, const zx::translation::TranslateSettings& posted);
// The start-up's address, key and public base (each used when not blank), saved like a post.
Result<void, std::string> apply_translation_overrides(TranslationState& state, const std::optional<std::string>& endpoint,
                                                      const std::optional<std::string>& api_key,
                                                      const std::optional<std::string>& public_base);

// Whether the service has refused the pair for several texts in a row (it does not have it).
bool language_refused(TranslationState& state, std::string_view from, std::string_view to);
// Until when the pair is paused (a 429, a Retry-After, its silence) or the whole service is, the later of the
// two; none when neither is paused now.
std::optional<std::chrono::steady_clock::time_point> pair_paused_until(TranslationState& state, std::string_view from,
                                                                       std::string_view to);

// Restore: installs settings read again from the folder (the cache and the memory of a failure
// are emptied, the line stays).
void install_translation_settings(TranslationState& state, zx::translation::TranslateSettings settings);

}  // namespace zx::api
