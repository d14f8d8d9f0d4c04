#include "api/translation_calls.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/thread.h"
#include "core/unicode.h"
#include "core/utc_time.h"

namespace zx::api {
namespace {

struct LanguageAlias {
  std::string_view code;
  std::string_view form;
};
constexpr LanguageAlias kAliases[] = {
    {"sv", "sv"},      {"sv", "swe"},     {"sv", "svenska"}, {"fa", "fa"},      {"fa", "fas"},
    {"fa", "per"},     {"fa", "farsi"},   {"fa", "persian"}, {"fa", "persiska"}, {"ar", "ar"},
    {"ar", "ara"},     {"ar", "arabic"},  {"ar", "arabiska"}, {"es", "es"},     {"es", "spa"},
    {"es", "spanish"}, {"es", "spanska"},
};

std::optional<std::string_view> language_code(std::string_view language) {
  const auto form = ascii_lower(trim_white_space(language));
  for (const auto& alias : kAliases) {
    if (alias.form == form) return alias.code;
  }
  return std::nullopt;
}

}  // namespace

namespace {

using PairState = PairTranslation::State;
using Clock = std::chrono::steady_clock;

// A call registered in the state (its pending entry and slot taken), made with no lock held.
struct ServiceCall {
  zx::translation::TranslationService service;
  std::string text;
  std::string from;
  std::string to;
  std::string key;
  std::shared_ptr<TranslationState::Pending> pending;
  std::uint64_t generation = 0;
  std::uint64_t answers_at_start = 0;  // the state's count of answers when the call began
  std::chrono::milliseconds timeout{0};
};

// What a failure means for those who wait: the service may soon answer again, or it answered
// that it will not translate this.
FailureKind failure_kind_of(const zx::translation::FetchError& error) {
  using Kind = zx::translation::FetchError::Kind;
  if (error.kind == Kind::Network) return FailureKind::Unavailable;
  if (error.kind == Kind::Refused && (error.status == 408 || error.status == 429 || error.status >= 500)) {
    return FailureKind::Unavailable;
  }
  return FailureKind::Refused;
}

// Whether `text` holds `word` on its own (ASCII letters compared without case, not inside a
// longer word).
bool names_word(std::string_view text, std::string_view word) {
  const std::string lower = ascii_lower(text);
  const std::string wanted = ascii_lower(word);
  for (std::size_t at = lower.find(wanted); at != std::string::npos; at = lower.find(wanted, at + 1)) {
    const bool starts = at == 0 || !is_ascii_alnum(lower[at - 1]);
    const std::size_t after = at + wanted.size();
    if (starts && (after == lower.size() || !is_ascii_alnum(lower[after]))) return true;
  }
  return false;
}

// A refusal that names the language rather than the text: LibreTranslate answers 400 "fa is not
// supported" for a language it does not have. A refusal of the text itself ("request (160)
// exceeds text limit (120)", a 413) or one without a reason is about this text only.
bool refuses_language(const zx::translation::FetchError& error, std::string_view from, std::string_view to) {
  if (error.kind != zx::translation::FetchError::Kind::Refused) return false;
  if (error.status != 400 && error.status != 404 && error.status != 422) return false;
  const std::size_t colon = error.detail.find(": ");
  if (colon == std::string::npos) return false;
  const std::string_view reason = std::string_view(error.detail).substr(colon + 2);
  return names_word(reason, to) || names_word(reason, from) || names_word(reason, "language") ||
         names_word(reason, "languages");
}

// Whether a refusal pauses its pair: a 429, and any refusal that says when to come back (a 503
// with Retry-After).
bool pauses_pair(const zx::translation::FetchError& error) { return error.status == 429 || error.retry_after; }

// How long a refusal pauses its pair: its Retry-After (at most kLongestRetryAfter), else the
// back-off. The back-off is a floor no header lowers: a Retry-After of 0, or one already passed,
// asks for no less than a refusal that says nothing.
Clock::duration pause_of(const TranslationState& state, const zx::translation::FetchError& error) {
  const Clock::duration floor = state.backoff;
  if (!error.retry_after) return floor;
  const Clock::duration asked = std::min<std::chrono::seconds>(*error.retry_after, kLongestRetryAfter);
  return std::max(asked, floor);
}

// Adds `text` to a count of distinct silent texts (which holds no more than it needs); true when
// the count has reached the texts that leave its pair or the service alone.
bool count_silence(std::set<std::string, std::less<>>& texts, const std::string& text) {
  if (texts.size() < kSilentCallsBeforeBackoff) texts.insert(text);
  return texts.size() >= kSilentCallsBeforeBackoff;
}

// Remembers how a call went, under the inner lock, and gives the time its pair (or the service)
// is paused until when this failure paused it. Any answer of the service is about this text and
// pair (a 429 about the pair); silence is about this text and pair too, several silent texts of
// the pair pause the pair, and only silence of several texts while no call was answered leaves
// the whole service alone.
std::optional<Clock::time_point> settle_call(TranslationState& state, const ServiceCall& call,
                                             const std::optional<zx::translation::FetchError>& error,
                                             const PairTranslation& outcome) {
  const auto now = state.now();
  const std::string pair = call.from + "|" + call.to;
  // A failure past its back-off is kept a while longer, and while the next call of its text is on
  // its way, so the polls meanwhile tell the failure and not "på väg".
  std::erase_if(state.refusals, [&](const auto& entry) {
    return entry.second.until + state.backoff <= now && !state.pending.contains(entry.first);
  });
  std::erase_if(state.paused, [&](const auto& entry) { return entry.second.until <= now; });
  TranslationState::Failure failure{now + state.backoff, outcome.error.value_or(""), outcome.failure_kind};
  if (error && zx::translation::is_no_answer(*error)) {
    state.refusals.insert_or_assign(call.key, failure);
    std::optional<Clock::time_point> paused;
    if (count_silence(state.silent_texts_of_pair[pair], call.text)) {
      state.paused.insert_or_assign(pair, failure);
      paused = failure.until;
    }
    if (state.answers == call.answers_at_start && count_silence(state.silent_texts, call.text)) {
      state.failure = failure;
      paused = failure.until;
    }
    return paused;
  }
  // The service answers: it is there, and this call's outcome is this call's.
  ++state.answers;
  state.silent_texts.clear();
  state.silent_texts_of_pair.erase(pair);
  state.failure.reset();
  if (!error) {
    state.cache.put(call.text, pair, outcome.text);
    state.refusals.erase(call.key);
    state.language_refusals.erase(pair);
    return std::nullopt;
  }
  std::optional<Clock::time_point> paused;
  if (pauses_pair(*error)) {
    failure.until = now + pause_of(state, *error);
    state.paused.insert_or_assign(pair, failure);
    if (failure.until > now) paused = failure.until;
  }
  state.refusals.insert_or_assign(call.key, failure);
  if (refuses_language(*error, call.from, call.to)) {
    auto& refused = state.language_refusals[pair];
    if (refused.last_text != call.text) {
      refused.last_text = call.text;
      ++refused.texts;
    }
  } else if (failure_kind_of(*error) == FailureKind::Refused) {
    // The text was refused, not the language: it says nothing of the next text.
    state.language_refusals.erase(pair);
  }
  return paused;
}

void end_call(TranslationState& state, const ServiceCall& call) {
  --state.calls_in_flight;
  const std::string pair = call.from + "|" + call.to;
  if (auto found = state.calls_of_pair.find(pair); found != state.calls_of_pair.end() && --found->second == 0) {
    state.calls_of_pair.erase(found);
  }
  state.pending.erase(call.key);
}

// Calls the service and settles the outcome (none of it counts when the settings changed during
// the call). Waiters get the outcome.
PairTranslation run_service_call(TranslationState& state, const ServiceCall& call) {
  PairTranslation outcome{call.text, PairState::Done, std::nullopt};
  std::optional<zx::translation::FetchError> error;
  auto reply = zx::translation::translate_text(call.service, call.text, call.from, call.to, call.timeout);
  if (!reply) {
    error = reply.error();
    outcome = {call.text, PairState::Failed, zx::translation::display_text(*error), failure_kind_of(*error)};
  } else {
    outcome.text = std::move(*reply);
  }

  std::unique_lock lock(state.mutex);
  end_call(state, call);
  if (call.generation == state.generation) outcome.paused_until = settle_call(state, call, error, outcome);
  call.pending->result = outcome.text;
  call.pending->error = outcome.error;
  call.pending->failure_kind = outcome.failure_kind;
  call.pending->paused_until = outcome.paused_until;
  call.pending->done = true;
  lock.unlock();
  call.pending->done_signal.notify_all();
  state.call_ended.notify_all();
  return outcome;
}

// A remembered pause, told as what is paused, for how long, and the failure that paused it.
PairTranslation paused_answer(const std::string& text, const TranslationState::Failure& failure, Clock::time_point now,
                              std::string_view what) {
  std::string reason = std::string(what) + " är pausad " + pause_left_text(failure.until - now);
  if (!failure.text.empty()) reason += " — senast: " + failure.text;
  return {text, PairState::Failed, std::move(reason), failure.kind, failure.until};
}

}  // namespace

std::string pause_left_text(Clock::duration left) {
  const auto seconds = std::max<std::int64_t>(
      std::chrono::ceil<std::chrono::seconds>(left).count(), 1);
  if (seconds < 60) return "i " + std::to_string(seconds) + " s till";
  std::string text = "i " + std::to_string(seconds / 60) + " min";
  if (seconds % 60 != 0) text += " " + std::to_string(seconds % 60) + " s";
  return text + " till";
}

PairTranslation translate_pair(TranslationState& state, const std::string& text, const LanguagePair& pair,
                               ServiceWait wait, std::uint64_t for_line) {
  const std::string target = std::string(pair.from) + "|" + std::string(pair.to);
  const std::string key = target + "|" + text;
  const auto deadline = Clock::now() + state.call_timeout;
  const bool waits = wait == ServiceWait::ForTheAnswer;
  std::unique_lock lock(state.mutex);
  std::optional<zx::translation::TranslationService> service;
  // A poll for a text whose last call failed tells that failure while the next call is on its way.
  std::optional<PairTranslation> failed_before;
  const auto not_yet = [&] {
    return failed_before ? *failed_before : PairTranslation{text, PairState::Pending, std::nullopt};
  };
  for (;;) {
    failed_before.reset();
    if (auto hit = state.cache.get(text, target)) return {std::move(*hit), PairState::Done, std::nullopt};
    service = zx::translation::configured_translator(state.settings);
    if (!service) {
      // Nothing to call: the text itself is the answer until a service is saved.
      state.cache.put(text, target, text);
      return {text, PairState::Done, std::nullopt};
    }
    const auto now = state.now();
    if (state.failure && now < state.failure->until) {
      return paused_answer(text, *state.failure, now, "översättningstjänsten");
    }
    if (auto paused = state.paused.find(target); paused != state.paused.end() && now < paused->second.until) {
      return paused_answer(text, paused->second, now,
                           "översättningen till " + std::string(swedish_language_name(pair.to)));
    }
    if (auto refused = state.refusals.find(key); refused != state.refusals.end()) {
      if (now < refused->second.until) return {text, PairState::Failed, refused->second.text, refused->second.kind};
      if (!waits && for_line == 0)
        failed_before = {text, PairState::Failed, refused->second.text, refused->second.kind};
    }
    if (auto found = state.pending.find(key); found != state.pending.end()) {
      if (!waits) return not_yet();
      const auto pending = found->second;
      ++pending->waiters;
      pending->done_signal.wait(lock, [&] { return pending->done; });
      --pending->waiters;
      if (pending->error) return {text, PairState::Failed, pending->error, pending->failure_kind, pending->paused_until};
      return {pending->result, PairState::Done, std::nullopt};
    }
    if (wait == ServiceWait::NoCall) return not_yet();
    const auto of_pair = state.calls_of_pair.find(target);
    const std::size_t pair_calls = of_pair == state.calls_of_pair.end() ? 0 : of_pair->second;
    if (state.calls_in_flight < state.max_calls && pair_calls < std::max<std::size_t>(state.max_calls_per_pair, 1)) break;
    if (!waits) return not_yet();
    // A sermon line that a later one has replaced is shown no more: it gives its place up.
    if (for_line != 0 && state.caption_number > for_line) {
      return {text, PairState::Superseded, std::string(kSupersededText)};
    }
    if (state.call_ended.wait_until(lock, deadline) == std::cv_status::timeout) {
      return {text, PairState::Failed, std::string("översättningstjänsten hinner inte med fler anrop just nu")};
    }
  }
  ServiceCall call{.service = std::move(*service),
                   .text = text,
                   .from = std::string(pair.from),
                   .to = std::string(pair.to),
                   .key = key,
                   .pending = std::make_shared<TranslationState::Pending>(),
                   .generation = state.generation,
                   .answers_at_start = state.answers,
                   .timeout = state.call_timeout};
  state.pending.emplace(key, call.pending);
  ++state.calls_in_flight;
  ++state.calls_of_pair[target];
  lock.unlock();
  if (waits) return run_service_call(state, call);

  // A poll answers at once; the call goes on in the background in the slot it took. The thread
  // keeps the state alive until the call is settled.
  auto self = state.shared_from_this();
  auto started = spawn_named("översättning", [self, call] { run_service_call(*self, call); });
  if (!started) {
    lock.lock();
    end_call(state, call);
    call.pending->error = std::string("översättningen kunde inte startas");
    call.pending->done = true;
    lock.unlock();
    call.pending->done_signal.notify_all();
    state.call_ended.notify_all();
    return {text, PairState::Failed, call.pending->error};
  }
  return not_yet();
}

std::string translate_for_pair(TranslationState& state, const std::string& text, const LanguagePair& pair) {
  return translate_pair(state, text, pair, ServiceWait::ForTheAnswer).text;
}

namespace {

std::string joined_codes(const std::vector<std::string>& codes) {
  std::string text;
  for (const auto& code : codes) text += (text.empty() ? "" : ", ") + code;
  return text;
}

// The operator's message when some targets failed: a Swedish summary (which languages stand
// untranslated, which went out, which are still on their way), then each reason as the service or
// the transfer gave it.
std::string caption_failure_text(const std::vector<std::pair<std::string, std::string>>& failures,
                                 const std::vector<std::string>& translated, const std::vector<std::string>& pending) {
  std::vector<std::string> failed;
  // Languages that failed for one reason are named together, reasons in order of first failure.
  std::vector<std::pair<std::string, std::vector<std::string>>> reasons;
  for (const auto& [code, reason] : failures) {
    failed.push_back(code);
    auto same = std::find_if(reasons.begin(), reasons.end(), [&](const auto& r) { return r.first == reason; });
    if (same == reasons.end()) {
      reasons.push_back({reason, {code}});
    } else {
      same->second.push_back(code);
    }
  }
  std::string text = "översättningen misslyckades (" + joined_codes(failed) + "); raden visas oöversatt";
  if (!translated.empty() || !pending.empty()) text += " på " + joined_codes(failed);
  if (!translated.empty()) text += ", översatt till " + joined_codes(translated) + " gick ut";
  if (!pending.empty()) text += ", " + joined_codes(pending) + " visas när översättningen kommer";
  text += " — ";
  if (reasons.size() == 1) return text + reasons.front().first;
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    text += (i ? "; " : "") + joined_codes(reasons[i].second) + ": " + reasons[i].first;
  }
  return text;
}

}  // namespace

namespace {

// The translations of one sermon line as its targets arrive, for the request that sent it.
struct LineResults {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::optional<PairTranslation>> translations;
  std::size_t left = 0;
  void settle(std::size_t i, PairTranslation translation) {
    {
      std::lock_guard lock(mutex);
      translations[i] = std::move(translation);
      --left;
    }
    done.notify_all();
  }
};

// Where a sermon line stands among the lines: its number, its place among the lines of its
// source language, and when it arrived.
struct LineMark {
  std::uint64_t number = 0;
  std::uint64_t of_language = 0;
  Clock::time_point arrived{};
};

// Fills one target of a sermon line into the current line, while it is the current one; a
// translation also becomes its pair's newest when no later line of the pair has one yet.
void show_in_line(TranslationState& state, const LineMark& mark, const std::string& line, const LanguagePair& pair,
                  const PairTranslation& translation) {
  const std::string to(pair.to);
  std::lock_guard lock(state.mutex);
  if (translation.state == PairState::Done) {
    auto& newest = state.newest_translations[std::string(pair.from) + "|" + to];
    if (newest.number < mark.number) newest = {mark.number, mark.of_language, line, translation.text, mark.arrived};
  }
  if (state.caption_number != mark.number) return;
  state.caption_pending.erase(to);
  if (translation.state == PairState::Done) {
    state.caption.translations[to] = translation.text;
    state.caption_failures.erase(to);
  } else {
    state.caption.translations[to] = state.caption.source;
    state.caption_failures.insert_or_assign(to, translation.failure_kind);
  }
}

// One target of a sermon line: translated (waiting for its call) and shown.
PairTranslation translate_line_target(TranslationState& state, const std::string& line, const LanguagePair& pair,
                                      const LineMark& mark) {
  PairTranslation translation;
  try {
    translation = translate_pair(state, line, pair, ServiceWait::ForTheAnswer, mark.number);
  } catch (...) {
    translation = {line, PairState::Failed, std::string("översättningen avbröts"), FailureKind::Unavailable};
  }
  show_in_line(state, mark, line, pair, translation);
  return translation;
}

}  // namespace

Result<SermonLine, std::string> translate_to_targets(TranslationState& state, std::string_view language,
                                                     std::string_view text) {
  const auto code = language_code(language);
  if (!code) return fail(std::string("okänt källspråk"));
  const std::string line(trim_white_space(text));
  if (line.empty()) return fail(std::string("tom text"));
  std::vector<const LanguagePair*> targets;
  for (const auto& pair : language_pairs()) {
    if (pair.from == *code) targets.push_back(&pair);
  }
  zx::translation::CaptionRecord arrived;
  arrived.source = line;
  arrived.source_lang = std::string(*code);
  arrived.unix = static_cast<std::uint64_t>(read_unix_seconds());
  for (const auto* pair : targets) arrived.translations[std::string(pair->to)] = line;
  // The line is the current one from its arrival: the hall and the phones show it at once, each
  // language as it comes.
  LineMark mark;
  {
    std::lock_guard lock(state.mutex);
    mark = {++state.lines_arrived, ++state.lines_of_language[std::string(*code)], state.now()};
    state.caption = arrived;
    state.caption_number = mark.number;
    state.caption_of_language = mark.of_language;
    state.caption_failures.clear();
    state.caption_pending.clear();
    for (const auto* pair : targets) state.caption_pending.insert(std::string(pair->to));
  }
  state.call_ended.notify_all();  // requests of earlier lines waiting for a slot give it up

  auto results = std::make_shared<LineResults>();
  results->translations.resize(targets.size());
  results->left = targets.size();
  auto self = state.shared_from_this();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const LanguagePair* pair = targets[i];
    // What is known at once (the cache, a failure remembered, no service) needs no thread.
    auto known = translate_pair(state, line, *pair, ServiceWait::NoCall, mark.number);
    if (known.state != PairState::Pending) {
      show_in_line(state, mark, line, *pair, known);
      results->settle(i, std::move(known));
      continue;
    }
    auto started = spawn_named("översättning", [self, results, line, pair, mark, i] {
      results->settle(i, translate_line_target(*self, line, *pair, mark));
    });
    if (!started) results->settle(i, translate_line_target(state, line, *pair, mark));
  }
  {
    std::unique_lock lock(results->mutex);
    results->done.wait_for(lock, state.caption_wait, [&] { return results->left == 0; });
  }

  SermonLine answer{.record = std::move(arrived), .pending = {}, .superseded = {}};
  std::vector<std::pair<std::string, std::string>> failures;  // target, reason
  std::vector<std::string> translated;
  {
    std::lock_guard lock(results->mutex);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const std::string to(targets[i]->to);
      const auto& translation = results->translations[i];
      if (!translation) {
        answer.pending.push_back(to);
      } else if (translation->state == PairState::Superseded) {
        answer.superseded.push_back(to);
      } else if (translation->state != PairState::Done) {
        failures.emplace_back(to, translation->error.value_or("ingen översättning"));
      } else {
        translated.push_back(to);
        answer.record.translations[to] = translation->text;
      }
    }
  }
  if (!failures.empty()) return fail(caption_failure_text(failures, translated, answer.pending));
  return answer;
}

zx::translation::CaptionRecord latest_caption_record(TranslationState& state) {
  std::lock_guard lock(state.mutex);
  return state.caption;
}

namespace {

// latest_sermon_translation under the inner lock, which the caller holds.
zx::translation::HallTranslation sermon_rows(const TranslationState& state) {
  zx::translation::HallTranslation hall;
  const auto& record = state.caption;
  hall.source = record.source;
  hall.source_lang = record.source_lang;
  const auto source = trim_white_space(record.source);
  for (const auto& [code, translation] : record.translations) {  // the map keeps byte order
    // Each language keeps its newest translation until a newer one of it arrives; a row of an
    // earlier line carries that line and how far it lies behind, never the current line's source.
    zx::translation::TranslatedLine row{.lang = code,
                                        .text = {},
                                        .rtl = is_rtl_language(code),
                                        .source = record.source,
                                        .behind = 0,
                                        .note = std::nullopt};
    std::string_view text = trim_white_space(translation);
    std::string_view own_source = source;
    const auto newest = state.newest_translations.find(record.source_lang + "|" + code);
    if (newest != state.newest_translations.end() && newest->second.number != state.caption_number) {
      text = trim_white_space(newest->second.text);
      own_source = trim_white_space(newest->second.source);
      row.source = newest->second.source;
      row.behind = state.caption_of_language > newest->second.of_language
                       ? state.caption_of_language - newest->second.of_language
                       : 1;
    } else if (newest != state.newest_translations.end()) {
      text = trim_white_space(newest->second.text);
    }
    if (text.empty() || text == own_source) continue;
    row.text = std::string(text);
    hall.lines.push_back(std::move(row));
  }
  return hall;
}

}  // namespace

zx::translation::HallTranslation latest_sermon_translation(TranslationState& state) {
  std::lock_guard lock(state.mutex);
  return sermon_rows(state);
}

std::string listen_failure_hint(TranslationState& state, const LanguagePair& pair, FailureKind kind,
                                ShownInstead shown) {
  const bool earlier = shown == ShownInstead::EarlierTranslation;
  const std::string language(swedish_language_name(pair.to));
  if (language_refused(state, pair.from, pair.to)) {
    return earlier ? "Översättning till " + language + " finns inte hos tjänsten — den senaste översättningen visas."
                   : "Källtexten visas: översättning till " + language + " finns inte hos tjänsten.";
  }
  if (const auto until = pair_paused_until(state, pair.from, pair.to)) {
    return "Översättningen till " + language + " är pausad " + pause_left_text(*until - state.now()) +
           (earlier ? " — den senaste översättningen visas så länge." : " — källtexten visas så länge.");
  }
  if (kind == FailureKind::Refused) return std::string(earlier ? kListenHintRefusedEarlier : kListenHintRefused);
  return std::string(earlier ? kListenHintFailedEarlier : kListenHintFailed);
}

zx::translation::HallTranslation hall_sermon_line(TranslationState& state) {
  zx::translation::HallTranslation hall;
  std::map<std::string, FailureKind, std::less<>> failures;  // of the line in `hall`
  {
    std::lock_guard lock(state.mutex);
    hall = sermon_rows(state);
    failures = state.caption_failures;
  }
  for (auto& row : hall.lines) {
    const auto failed = failures.find(row.lang);
    const auto* pair = find_language_pair(hall.source_lang, row.lang);
    if (row.behind == 0 || failed == failures.end() || !pair) continue;
    row.note = listen_failure_hint(state, *pair, failed->second, ShownInstead::EarlierTranslation);
  }
  // A failed language with no translation to show still has its row: the note alone, as its
  // phones say it while they show the source, so the hall is never silent of why it is missing.
  for (const auto& [lang, kind] : failures) {
    const auto* pair = find_language_pair(hall.source_lang, lang);
    const auto at = std::lower_bound(hall.lines.begin(), hall.lines.end(), lang,
                                     [](const auto& row, const std::string& code) { return row.lang < code; });
    if (!pair || (at != hall.lines.end() && at->lang == lang)) continue;
    hall.lines.insert(at, zx::translation::TranslatedLine{.lang = lang,
                                                          .text = {},
                                                          .rtl = is_rtl_language(lang),
                                                          .source = hall.source,
                                                          .behind = 0,
                                                          .note = listen_failure_hint(state, *pair, kind)});
  }
  return hall;
}

void note_live_slide(TranslationState& state, const LanguagePair& pair, const std::string& text) {
  const std::string key = std::string(pair.from) + "|" + std::string(pair.to);
  std::lock_guard lock(state.mutex);
  auto& seen = state.seen_slides[key];
  if (!seen.empty() && seen.back().text == text) return;
  // A slide shown again (a chorus) is the newest again.
  std::erase_if(seen, [&](const auto& slide) { return slide.text == text; });
  seen.push_back({text, ++state.slides_seen[key], state.now()});
  while (seen.size() > kSlidesRemembered) seen.pop_front();
}

std::optional<EarlierSlide> earlier_slide_translation(TranslationState& state, const LanguagePair& pair,
                                                      const std::string& current) {
  const std::string key = std::string(pair.from) + "|" + std::string(pair.to);
  std::lock_guard lock(state.mutex);
  const auto found = state.seen_slides.find(key);
  if (found == state.seen_slides.end() || found->second.empty()) return std::nullopt;
  const auto& seen = found->second;
  const std::uint64_t newest = seen.back().text == current ? seen.back().number : state.slides_seen[key];
  for (auto slide = seen.rbegin(); slide != seen.rend(); ++slide) {
    if (slide->text == current) continue;
    auto translated = state.cache.get(slide->text, key);
    if (!translated || *translated == slide->text) continue;
    return EarlierSlide{slide->text, std::move(*translated), newest > slide->number ? newest - slide->number : 1,
                        state.now() - slide->seen};
  }
  return std::nullopt;
}

Result<zx::translation::TranslationService, std::string> require_translation_endpoint(TranslationState& state) {
  if (auto service = zx::translation::configured_translator(clone_translation_config(state))) return std::move(*service);
  return fail(std::string("fyll i översättnings-API (LibreTranslate-URL) och spara"));
}

}  // namespace zx::api
