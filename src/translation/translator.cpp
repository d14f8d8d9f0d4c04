/*
 * Turns a spoken segment into a caption in the target language. References and glossary terms are
 * first swapped for tokens, the tokenised text goes to the cache or the backend, and the tokens in
 * the answer are then swapped for their replacements. Failed texts are sent again with growing
 * pauses, and if nothing usable comes back the caption carries the original text, marked
 * untranslated. Statistics and the cache have separate mutexes, and the cache mutex is not held
 * while the backend works.
 */
#include "translation/translator.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "translation/spoken_references.h"

namespace zx::translation {
namespace {

// Sent to the backend as the source language for every batch. It agrees with the segment because
// is_supported_pair lets only "sv" through before any batch is made.
constexpr std::string_view kSource = "sv";

FetchError bad_response(std::string text) { return {FetchError::Kind::BadResponse, std::move(text)}; }

struct Span {
  std::size_t start;
  std::size_t end;
  std::string replacement;
};

// Spans are half-open, so ones that merely touch don't overlap: [0, 4) and [4, 8) can both be
// kept.
bool overlaps(const Span& a, std::size_t start, std::size_t end) { return start < a.end && a.start < end; }

CaptionLine untranslated_caption(const Segment& segment, std::string_view target) {
  CaptionLine line;
  line.lang = std::string(target);
  line.text = segment.text;
  line.source_lang = segment.lang;
  line.segment_id = segment.id;
  line.rtl = is_rtl_language(segment.lang);
  line.untranslated = true;
  return line;
}

// The direction follows the target here, and the answer is trimmed because a service may add
// blanks around it.
CaptionLine translated_caption(const Segment& segment, std::string_view target, std::string_view text,
                               std::vector<std::string> unresolved) {
  CaptionLine line;
  line.lang = std::string(target);
  line.text = std::string(trim_white_space(text));
  line.unresolved_refs = std::move(unresolved);
  line.segment_id = segment.id;
  line.rtl = is_rtl_language(target);
  return line;
}

// Text stays empty and untranslated isn't set: silence is not a failed translation.
CaptionLine blank_caption(const Segment& segment, std::string_view target) {
  CaptionLine line;
  line.lang = std::string(target);
  line.segment_id = segment.id;
  line.rtl = is_rtl_language(target);
  return line;
}

// Non-overlapping occurrences of `token` in `text`, and where the first one is.
std::pair<std::size_t, std::size_t> occurrences(std::string_view text, std::string_view token) {
  std::size_t count = 0;
  std::size_t first = std::string_view::npos;
  // The search moves on by the token's length, so the token must not be empty, or the loop would
  // find the same place forever.
  for (std::size_t pos = text.find(token); pos != std::string_view::npos; pos = text.find(token, pos + token.size())) {
    if (count++ == 0) first = pos;
  }
  return {count, first};
}

}  // namespace

TranslateOutcome demo_translate(std::string_view text, std::string_view target) {
  // Empty is the one error kind that translate_batch_with_retries doesn't try again.
  if (is_blank(text)) return fail(FetchError{FetchError::Kind::Empty, ""});
  std::string out = "[demo ";
  out += target;
  out += "] ";
  out += text;
  return out;
}

std::vector<TranslateOutcome> DemoTranslator::translate_batch(const std::vector<std::string>& texts,
                                                              std::string_view, std::string_view target) {
  std::vector<TranslateOutcome> results;
  results.reserve(texts.size());
  for (const auto& text : texts) results.push_back(demo_translate(text, target));
  return results;
}

std::vector<TranslateOutcome> ServiceTranslator::translate_batch(const std::vector<std::string>& texts,
                                                                 std::string_view source, std::string_view target) {
  std::vector<TranslateOutcome> results;
  results.reserve(texts.size());
  // Each text is a call of its own, made one after another with the same timeout_, so a batch can
  // take about as long as its calls together.
  for (const auto& text : texts) results.push_back(translate_text(service_, text, source, target, timeout_));
  return results;
}

bool is_supported_pair(std::string_view source, std::string_view target) {
  return source == "sv" && (target == "fa" || target == "ar" || target == "es");
}

// The closing Q stops one token from being found inside another: ZQ1Q doesn't occur in ZQ10Q,
// whereas ZQ1 would.
std::string placeholder_token(std::size_t n) { return "ZQ" + std::to_string(n) + "Q"; }

// Tells whether anything is left to translate. "ZQ0Q, ZQ1Q." leaves only blanks and punctuation
// and gives false; one letter or digit outside the tokens gives true.
bool has_text_outside_placeholders(std::string_view text, const std::vector<Placeholder>& placeholders) {
  std::string rest(text);
  for (const auto& placeholder : placeholders) {
    if (placeholder.token.empty()) continue;
    for (std::size_t pos = rest.find(placeholder.token); pos != std::string::npos;
         pos = rest.find(placeholder.token, pos + 1)) {
      // A space is put in rather than nothing, so the text on either side can't join into a new
      // token or word.
      rest.replace(pos, placeholder.token.size(), " ");
    }
  }
  for (std::size_t pos = 0; pos < rest.size();) {
    const Utf8Step step = next_utf8(rest, pos);
    const char32_t c = step.scalar;
    // Bytes that aren't valid UTF-8 never count as text.
    if (c < 0x80 ? is_ascii_alnum(c)
                 : (step.valid && is_alphanumeric(c))) {
      return true;
    }
    pos += step.length;
  }
  return false;
}

// The pause before the given attempt, counted from 1. Attempts up to 2 wait the base delay and
// each later one multiplies it once more: with a base of 500 ms and factor 2, attempts 2, 3 and 4
// wait 500, 1000 and 2000 ms, unless max_delay is shorter.
std::chrono::milliseconds retry_delay(const TranslatorConfig& config, std::uint32_t attempt) {
  constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t multiplier = 1;
  if (attempt >= 3) {
    // A factor of 0 is taken as 1, which also keeps the multiplier from becoming 0 and being
    // divided by below.
    const std::uint64_t factor = config.backoff_factor == 0 ? 1 : config.backoff_factor;
    for (std::uint32_t i = 0; i < attempt - 2 && multiplier < kU32Max; ++i) {
      multiplier = std::min(multiplier * factor, kU32Max);
    }
  }
  using Rep = std::chrono::milliseconds::rep;
  const Rep base = std::max<Rep>(config.base_delay.count(), 0);
  const Rep most = std::numeric_limits<Rep>::max();
  // Dividing the maximum first shows whether the product would overflow; if so, the largest value
  // is used and max_delay then cuts it down.
  const Rep pause = base > most / static_cast<Rep>(multiplier) ? most : base * static_cast<Rep>(multiplier);
  return std::min(std::chrono::milliseconds(pause), config.max_delay);
}

// Works without any service: demo backend, no Bibles, no glossaries, and a real sleep between
// attempts. The other constructor lets the caller replace the sleep.
Translator::Translator(TranslatorConfig config)
    : Translator(config, std::make_shared<DemoTranslator>(), {}, {},
                 [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }) {}

Translator::Translator(TranslatorConfig config, std::shared_ptr<TranslationBackend> backend,
                       std::vector<bibles::BibleModule> bibles, std::map<std::string, GlossaryFile> glossaries,
                       SleepFunction sleep)
    : config_(config),
      bibles_(std::move(bibles)),
      sleep_(std::move(sleep)),
      backend_(std::move(backend)),
      cache_(config.cache_capacity) {
  for (auto& [lang, glossary] : glossaries) {
    // The matcher must be built before the next line moves the glossary away.
    matchers_.emplace(lang, GlossaryMatcher(glossary, config_.include_unverified));
    glossaries_.emplace(lang, std::move(glossary));
  }
}

TranslatorStats Translator::stats() const {
  std::lock_guard lock(stats_mutex_);
  return stats_;
}

// Gives the text with tokens in place of references and glossary terms, plus what each token
// stands for. The offsets found in text must be byte positions, since they are used to cut it.
ProtectedText Translator::protect_text(std::string_view text, std::string_view target) const {
  ProtectedText result;
  result.source = std::string(text);
  std::vector<Span> spans;
  for (const auto& found : find_spoken_references(text)) {
    if (auto verses = resolve_reference_text(bibles_, target, found.reference)) {
      spans.push_back({found.start, found.end, found.text + " «" + *verses + "»"});
    } else {
      // A reference without verses in the target is still hidden behind a token, so it returns
      // exactly as spoken, and it is also listed as unresolved.
      spans.push_back({found.start, found.end, found.text});
      result.unresolved_refs.push_back(found.text);
    }
  }
  if (auto matcher = matchers_.find(target); matcher != matchers_.end()) {
    for (auto& match : matcher->second.terms_in(text)) {
      // References were added first, so they win over glossary terms that overlap them; among the
      // terms, the earlier match wins.
      const bool taken = std::any_of(spans.begin(), spans.end(),
                                     [&](const Span& span) { return overlaps(span, match.start, match.end); });
      if (!taken) spans.push_back({match.start, match.end, std::move(match.target)});
    }
  }
  // The copying below goes forward only and needs ascending starts. Spans [4, 12) and [16, 20) in
  // 25 bytes give bytes 0-4, ZQ0Q, bytes 12-16, ZQ1Q, bytes 20-25.
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::size_t copied = 0;
  for (std::size_t n = 0; n < spans.size(); ++n) {
    std::string token = placeholder_token(n);
    result.text.append(text.substr(copied, spans[n].start - copied));
    result.text += token;
    copied = spans[n].end;
    result.placeholders.push_back({std::move(token), std::move(spans[n].replacement)});
  }
  result.text.append(text.substr(copied));
  return result;
}

// Results keep the order of texts. Only failed texts are sent again, and pending maps a place in
// the batch to a place in texts: if just text 1 of three fails, the next batch has one entry and
// its reply goes to results[1].
std::vector<TranslateOutcome> Translator::translate_batch_with_retries(const std::vector<std::string>& texts,
                                                                       std::string_view target) {
  std::vector<TranslateOutcome> results(
      texts.size(), TranslateOutcome(fail(FetchError{FetchError::Kind::Network, "ingen försök gjordes"})));
  std::vector<std::size_t> pending(texts.size());
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  // A configured 0 still gives one attempt.
  const std::uint32_t attempts = std::max<std::uint32_t>(config_.max_attempts, 1);
  // The longest Retry-After the last attempt's refusals gave: the next attempt waits at least that
  // long, and none is made when it is longer than any pause this translator takes.
  std::chrono::milliseconds asked_pause{0};
  for (std::uint32_t attempt = 1; attempt <= attempts && !pending.empty(); ++attempt) {
    if (attempt > 1) {
      // Leaving here keeps the errors of the last attempt as the results.
      if (asked_pause > config_.max_delay) break;
      count([](TranslatorStats& s) { ++s.retries; });
      sleep_(std::max(retry_delay(config_, attempt), asked_pause));
    }
    asked_pause = std::chrono::milliseconds(0);
    // Counts one request per batch, while texts_sent counts a text again each time it is resent.
    count([&](TranslatorStats& s) {
      ++s.requests;
      s.texts_sent += pending.size();
    });
    std::vector<std::string> batch;
    batch.reserve(pending.size());
    for (const std::size_t index : pending) batch.push_back(texts[index]);
    std::vector<TranslateOutcome> replies = backend_->translate_batch(batch, kSource, target);
    std::vector<std::size_t> still;
    for (std::size_t j = 0; j < pending.size(); ++j) {
      const std::size_t index = pending[j];
      // A backend that returns too few replies fails only the texts at the end, and these are
      // retried.
      if (j >= replies.size()) {
        results[index] = fail(bad_response("för få svar"));
        still.push_back(index);
      } else if (replies[j]) {
        // A blank answer to a text that had content is treated as a failure, so it is retried and
        // never reaches the cache.
        if (is_blank(*replies[j])) {
          results[index] = fail(bad_response("tomt svar"));
          still.push_back(index);
        } else {
          results[index] = std::move(replies[j]);
        }
      } else {
        const bool final = replies[j].error().kind == FetchError::Kind::Empty;
        if (const auto& retry_after = replies[j].error().retry_after) {
          asked_pause = std::max<std::chrono::milliseconds>(asked_pause, *retry_after);
        }
        results[index] = std::move(replies[j]);
        if (!final) still.push_back(index);
      }
    }
    pending = std::move(still);
  }
  return results;
}

CaptionLine Translator::restore_translation(const std::string& translation, const ProtectedText& protected_text,
                                            const Segment& segment, std::string_view target) {
  std::vector<std::pair<std::size_t, std::size_t>> positions;  // (where, placeholder index)
  bool exact = true;
  // Each token must occur exactly once. The loop stops at the first that doesn't, so the npos of a
  // missing token is never used as a position.
  for (std::size_t i = 0; i < protected_text.placeholders.size() && exact; ++i) {
    const auto [found, first] = occurrences(translation, protected_text.placeholders[i].token);
    exact = found == 1;
    positions.emplace_back(first, i);
  }
  if (exact) {
    // One pass over the translation, so a replacement that happens to hold a token stays as it is.
    std::sort(positions.begin(), positions.end());
    std::string text;
    std::size_t copied = 0;
    for (const auto& [pos, i] : positions) {
      const Placeholder& placeholder = protected_text.placeholders[i];
      text.append(translation, copied, pos - copied);
      text += placeholder.replacement;
      copied = pos + placeholder.token.size();
    }
    text.append(translation, copied);
    return translated_caption(segment, target, text, protected_text.unresolved_refs);
  }

  count([](TranslatorStats& s) { ++s.placeholder_failures; });
  // The source is sent again without tokens, since a lost or doubled one leaves no sure place for
  // its replacement. This answer isn't cached.
  auto again = translate_batch_with_retries({protected_text.source}, target);
  if (again.empty() || !again.front()) {
    count([](TranslatorStats& s) { ++s.untranslated; });
    return untranslated_caption(segment, target);
  }
  // No verses were inserted on this path, so every reference found is reported as unresolved, even
  // those that protect_text had resolved.
  std::vector<std::string> unresolved;
  for (const auto& found : find_spoken_references(protected_text.source)) unresolved.push_back(found.text);
  return translated_caption(segment, target, *again.front(), std::move(unresolved));
}

CaptionLine Translator::translate(const Segment& segment, std::string_view target) {
  const bool blank = is_blank(segment.text);
  if (blank || !is_supported_pair(segment.lang, target)) {
    // Blank text is settled first, so it never counts as untranslated, even for an unsupported
    // pair.
    if (blank) return blank_caption(segment, target);
    count([](TranslatorStats& s) { ++s.untranslated; });
    return untranslated_caption(segment, target);
  }
  const ProtectedText protected_text = protect_text(trim_white_space(segment.text), target);
  // With only tokens left there is nothing to translate; the replacements are filled in directly,
  // without the cache or the backend.
  if (!has_text_outside_placeholders(protected_text.text, protected_text.placeholders)) {
    return restore_translation(protected_text.text, protected_text, segment, target);
  }
  std::optional<std::string> translation;
  {
    // The lock covers just the lookup. Two threads may both miss on the same text and both ask the
    // backend; the later put then replaces the earlier entry.
    std::lock_guard lock(cache_mutex_);
    translation = cache_.get(protected_text.text, target);
    if (translation) count([](TranslatorStats& s) { ++s.cache_hits; });
  }
  if (!translation) {
    auto result = translate_batch_with_retries({protected_text.text}, target);
    if (result.empty() || !result.front()) {
      count([](TranslatorStats& s) { ++s.untranslated; });
      return untranslated_caption(segment, target);
    }
    translation = std::move(*result.front());
    std::lock_guard lock(cache_mutex_);
    // What is stored still has its tokens, under the tokenised text. Sentences that differ only in
    // their references can share an entry, and each fills in its own replacements afterwards.
    cache_.put(protected_text.text, target, *translation);
  }
  return restore_translation(*translation, protected_text, segment, target);
}

}  // namespace zx::translation
