#include "api/translation_calls.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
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

// A call registered in the state (its pending entry and slot taken), made with no lock held.
struct ServiceCall {
  zx::translation::TranslationService service;
  std::string text;
  std::string from;
  std::string to;
  std::string key;
  std::shared_ptr<TranslationState::Pending> pending;
  std::uint64_t generation = 0;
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

// A refusal that names the language rather than the text: LibreTranslate answers 400 for a
// language it does not have.
bool refuses_language(const zx::translation::FetchError& error) {
  return error.kind == zx::translation::FetchError::Kind::Refused &&
         (error.status == 400 || error.status == 404 || error.status == 422);
}

// How long a 429 pauses its pair: its Retry-After (at most kLongestRetryAfter), else the back-off.
std::chrono::steady_clock::duration pause_of(const TranslationState& state, const zx::translation::FetchError& error) {
  if (!error.retry_after) return state.backoff;
  return std::min<std::chrono::seconds>(*error.retry_after, kLongestRetryAfter);
}

// Remembers how a call went, under the inner lock. Any answer of the service is about this text
// and pair (a 429 about the pair); only calls without an answer, repeated, leave the whole
// service alone.
void settle_call(TranslationState& state, const ServiceCall& call, const std::optional<zx::translation::FetchError>& error,
                 const PairTranslation& outcome) {
  const auto now = state.now();
  const std::string pair = call.from + "|" + call.to;
  std::erase_if(state.refusals, [&](const auto& entry) { return entry.second.until <= now; });
  std::erase_if(state.paused, [&](const auto& entry) { return entry.second.until <= now; });
  if (!error) {
    state.cache.put(call.text, pair, outcome.text);
    state.silent_calls = 0;
    state.failure.reset();
    state.refusals.erase(call.key);
    state.language_refusals.erase(pair);
    return;
  }
  TranslationState::Failure failure{now + state.backoff, *outcome.error, outcome.failure_kind};
  if (zx::translation::is_no_answer(*error)) {
    state.refusals.insert_or_assign(call.key, failure);
    if (++state.silent_calls >= kSilentCallsBeforeBackoff) state.failure = failure;
    return;
  }
  // The service answers: it is there, and this call's failure is this call's.
  state.silent_calls = 0;
  state.failure.reset();
  if (error->status == 429) {
    failure.until = now + pause_of(state, *error);
    state.paused.insert_or_assign(pair, failure);
  }
  state.refusals.insert_or_assign(call.key, failure);
  if (refuses_language(*error)) {
    auto& refused = state.language_refusals[pair];
    if (refused.last_text != call.text) {
      refused.last_text = call.text;
      ++refused.texts;
    }
  }
}

// Calls the service and settles the outcome (none of it counts when the settings changed during
// the call). Waiters get the outcome.
PairTranslation run_service_call(TranslationState& state, const ServiceCall& call) {
  PairTranslation outcome{call.text, PairState::Done, std::nullopt};
  std::optional<zx::translation::FetchError> error;
  auto reply = zx::translation::translate_text(call.service, call.text, call.from, call.to, call.timeout);
  if (!reply) {
    error = reply.error();
  } else if (trim_white_space(*reply).empty()) {
    // A blank answer to a line with words is no translation.
    error = zx::translation::FetchError{zx::translation::FetchError::Kind::BadResponse, "tom översättning", 200};
  } else {
    outcome.text = std::move(*reply);
  }
  if (error) {
    outcome = {call.text, PairState::Failed, zx::translation::display_text(*error), failure_kind_of(*error)};
  }

  std::unique_lock lock(state.mutex);
  --state.calls_in_flight;
  if (call.generation == state.generation) settle_call(state, call, error, outcome);
  state.pending.erase(call.key);
  call.pending->result = outcome.text;
  call.pending->error = outcome.error;
  call.pending->failure_kind = outcome.failure_kind;
  call.pending->done = true;
  lock.unlock();
  call.pending->done_signal.notify_all();
  state.call_ended.notify_all();
  return outcome;
}

}  // namespace

PairTranslation translate_pair(TranslationState& state, const std::string& text, const LanguagePair& pair,
                               ServiceWait wait) {
  const std::string target = std::string(pair.from) + "|" + std::string(pair.to);
  const std::string key = target + "|" + text;
  const auto deadline = std::chrono::steady_clock::now() + state.call_timeout;
  const bool waits = wait == ServiceWait::ForTheAnswer;
  std::unique_lock lock(state.mutex);
  std::optional<zx::translation::TranslationService> service;
  for (;;) {
    if (auto hit = state.cache.get(text, target)) return {std::move(*hit), PairState::Done, std::nullopt};
    service = zx::translation::configured_translator(state.settings);
    if (!service) {
      // Nothing to call: the text itself is the answer until a service is saved.
      state.cache.put(text, target, text);
      return {text, PairState::Done, std::nullopt};
    }
    const auto now = state.now();
    if (state.failure && now < state.failure->until) {
      return {text, PairState::Failed, state.failure->text, state.failure->kind};
    }
    if (auto paused = state.paused.find(target); paused != state.paused.end() && now < paused->second.until) {
      return {text, PairState::Failed, paused->second.text, paused->second.kind};
    }
    if (auto refused = state.refusals.find(key); refused != state.refusals.end() && now < refused->second.until) {
      return {text, PairState::Failed, refused->second.text, refused->second.kind};
    }
    if (auto found = state.pending.find(key); found != state.pending.end()) {
      if (!waits) return {text, PairState::Pending, std::nullopt};
      const auto pending = found->second;
      ++pending->waiters;
      pending->done_signal.wait(lock, [&] { return pending->done; });
      --pending->waiters;
      if (pending->error) return {text, PairState::Failed, pending->error, pending->failure_kind};
      return {pending->result, PairState::Done, std::nullopt};
    }
    if (wait == ServiceWait::NoCall) return {text, PairState::Pending, std::nullopt};
    if (state.calls_in_flight < state.max_calls) break;
    if (!waits) return {text, PairState::Pending, std::nullopt};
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
                   .timeout = state.call_timeout};
  state.pending.emplace(key, call.pending);
  ++state.calls_in_flight;
  lock.unlock();
  if (waits) return run_service_call(state, call);

  // A poll answers at once; the call goes on in the background in the slot it took. The thread
  // keeps the state alive until the call is settled.
  auto self = state.shared_from_this();
  auto started = spawn_named("översättning", [self, call] { run_service_call(*self, call); });
  if (!started) {
    lock.lock();
    --state.calls_in_flight;
    state.pending.erase(key);
    call.pending->error = std::string("översättningen kunde inte startas");
    call.pending->done = true;
    lock.unlock();
    call.pending->done_signal.notify_all();
    state.call_ended.notify_all();
    return {text, PairState::Failed, call.pending->error};
  }
  return {text, PairState::Pending, std::nullopt};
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
// untranslated, which went out), then each reason as the service or the transfer gave it.
std::string caption_failure_text(const std::vector<std::pair<std::string, std::string>>& failures,
                                 const std::vector<std::string>& translated) {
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
  if (!translated.empty()) text += " på " + joined_codes(failed) + ", översatt till " + joined_codes(translated) + " gick ut";
  text += " — ";
  if (reasons.size() == 1) return text + reasons.front().first;
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    text += (i ? "; " : "") + joined_codes(reasons[i].second) + ": " + reasons[i].first;
  }
  return text;
}

}  // namespace

namespace {

// The line into each of `targets`, the calls side by side (within the state's bound of calls):
// one on this thread, the others on threads of their own; returns when all are done.
std::vector<PairTranslation> translate_side_by_side(TranslationState& state, const std::string& line,
                                                    const std::vector<const LanguagePair*>& targets) {
  struct Results {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<PairTranslation> translations;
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
  auto results = std::make_shared<Results>();
  results->translations.resize(targets.size());
  results->left = targets.size();
  auto self = state.shared_from_this();
  for (std::size_t i = 1; i < targets.size(); ++i) {
    const LanguagePair* pair = targets[i];
    auto started = spawn_named("översättning", [self, results, line, pair, i] {
      PairTranslation translation;
      try {
        translation = translate_pair(*self, line, *pair, ServiceWait::ForTheAnswer);
      } catch (...) {
        results->settle(i, {line, PairState::Failed, std::string("översättningen avbröts"), FailureKind::Unavailable});
        throw;
      }
      results->settle(i, std::move(translation));
    });
    if (!started) results->settle(i, translate_pair(state, line, *pair, ServiceWait::ForTheAnswer));
  }
  if (!targets.empty()) results->settle(0, translate_pair(state, line, *targets.front(), ServiceWait::ForTheAnswer));
  std::unique_lock lock(results->mutex);
  results->done.wait(lock, [&] { return results->left == 0; });
  return std::move(results->translations);
}

}  // namespace

Result<zx::translation::CaptionRecord, std::string> translate_to_targets(TranslationState& state, std::string_view language,
                                                              std::string_view text) {
  const auto code = language_code(language);
  if (!code) return fail(std::string("okänt källspråk"));
  const std::string line(trim_white_space(text));
  if (line.empty()) return fail(std::string("tom text"));
  std::uint64_t number = 0;
  {
    std::lock_guard lock(state.mutex);
    number = ++state.lines_arrived;
  }
  std::vector<const LanguagePair*> targets;
  for (const auto& pair : language_pairs()) {
    if (pair.from == *code) targets.push_back(&pair);
  }
  auto translations = translate_side_by_side(state, line, targets);

  zx::translation::CaptionRecord record;
  record.source = line;
  record.source_lang = std::string(*code);
  std::vector<std::pair<std::string, std::string>> failures;  // target, reason
  std::map<std::string, FailureKind, std::less<>> failed;
  std::vector<std::string> translated;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto& translation = translations[i];
    const std::string to(targets[i]->to);
    if (translation.state != PairState::Done) {
      failures.emplace_back(to, translation.error.value_or("ingen översättning"));
      failed.emplace(to, translation.failure_kind);
    } else {
      translated.push_back(to);
    }
    record.translations[to] = std::move(translation.text);
  }
  record.unix = static_cast<std::uint64_t>(read_unix_seconds());
  {
    // A line that arrived before the current one stays behind it.
    std::lock_guard lock(state.mutex);
    if (number > state.caption_number) {
      state.caption = record;
      state.caption_number = number;
      state.caption_failures = std::move(failed);
    }
  }
  if (!failures.empty()) return fail(caption_failure_text(failures, translated));
  return record;
}

zx::translation::CaptionRecord latest_caption_record(TranslationState& state) {
  std::lock_guard lock(state.mutex);
  return state.caption;
}

zx::translation::HallTranslation latest_sermon_translation(TranslationState& state) {
  const auto record = latest_caption_record(state);
  zx::translation::HallTranslation hall{.source = record.source, .source_lang = record.source_lang, .lines = {}};
  const auto source = trim_white_space(record.source);
  for (const auto& [code, translation] : record.translations) {  // the map keeps byte order
    const auto text = trim_white_space(translation);
    if (text.empty() || text == source) continue;
    hall.lines.push_back(zx::translation::TranslatedLine{.lang = code, .text = std::string(text), .rtl = is_rtl_language(code)});
  }
  return hall;
}

Result<zx::translation::TranslationService, std::string> require_translation_endpoint(TranslationState& state) {
  if (auto service = zx::translation::configured_translator(clone_translation_config(state))) return std::move(*service);
  return fail(std::string("fyll i översättnings-API (LibreTranslate-URL) och spara"));
}

}  // namespace zx::api
