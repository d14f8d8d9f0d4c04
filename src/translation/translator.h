#pragma once
// The live engine's segment translator: one caption line per final segment and target language.
// Spoken scripture references and reviewed glossary terms travel through the machine translation
// as placeholders ("ZQ0Q", "ZQ1Q", …) and are put back afterwards; translations are cached; a
// failing backend is asked again after a growing pause. Whatever fails, a caption line comes back:
// the segment's own text, marked untranslated.
//
//   auto translator = std::make_shared<Translator>(TranslatorConfig{});   // the demo backend
//   CaptionLine line = translator->translate(segment, "fa");
//
// One translator is shared by the engine's threads; `translate` may run on several at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bibles/module.h"
#include "core/result.h"
#include "translation/caption.h"
#include "translation/frame_source.h"
#include "translation/glossary.h"
#include "translation/glossary_match.h"
#include "translation/segment.h"
#include "translation/translate_client.h"
#include "translation/translation_cache.h"

namespace zx::translation {

struct TranslatorConfig {
  std::chrono::milliseconds base_delay{250};  // pause before the second attempt
  std::chrono::milliseconds max_delay{4000};  // no pause is longer
  std::uint32_t max_attempts = 3;             // per text; 0 counts as 1
  std::uint32_t backoff_factor = 2;           // growth per further attempt; 0 counts as 1
  std::size_t cache_capacity = 512;           // 0 turns the cache off
  bool include_unverified = false;            // also protect glossary entries not yet reviewed
};

// Counters that start at 0 and are never reset.
struct TranslatorStats {
  std::uint64_t requests = 0;      // backend batch calls
  std::uint64_t texts_sent = 0;    // texts in those calls
  std::uint64_t cache_hits = 0;
  std::uint64_t retries = 0;       // attempts after the first
  std::uint64_t untranslated = 0;  // lines that fell back to the source text
  std::uint64_t placeholder_failures = 0;  // translations that lost or repeated a placeholder
  friend bool operator==(const TranslatorStats&, const TranslatorStats&) = default;
};

using TranslateOutcome = Result<std::string, FetchError>;

// What does the machine translation: one result per text in order (a shorter list is allowed;
// the missing texts count as failed).
class TranslationBackend {
 public:
  virtual ~TranslationBackend() = default;
  virtual std::vector<TranslateOutcome> translate_batch(const std::vector<std::string>& texts, std::string_view source,
                                                        std::string_view target) = 0;
};

// "[demo <target>] " + the text; a blank text is Empty.
TranslateOutcome demo_translate(std::string_view text, std::string_view target);
class DemoTranslator final : public TranslationBackend {
 public:
  std::vector<TranslateOutcome> translate_batch(const std::vector<std::string>& texts, std::string_view source,
                                                std::string_view target) override;
};

// The church's translation service, one `translate_text` call per text.
class ServiceTranslator final : public TranslationBackend {
 public:
  explicit ServiceTranslator(TranslationService service, std::chrono::milliseconds timeout = kTranslateTimeout)
      : service_(std::move(service)), timeout_(timeout) {}
  std::vector<TranslateOutcome> translate_batch(const std::vector<std::string>& texts, std::string_view source,
                                                std::string_view target) override;

 private:
  TranslationService service_;
  std::chrono::milliseconds timeout_;
};

using SleepFunction = std::function<void(std::chrono::milliseconds)>;

struct Placeholder {
  std::string token;
  std::string replacement;
  friend bool operator==(const Placeholder&, const Placeholder&) = default;
};

struct ProtectedText {
  std::string text;  // the trimmed segment text with each protected span replaced by its token
  std::vector<Placeholder> placeholders;     // in token order
  std::vector<std::string> unresolved_refs;  // spoken references without verses
  std::string source;                        // the trimmed segment text
  friend bool operator==(const ProtectedText&, const ProtectedText&) = default;
};

class Translator final : public CaptionTranslator {
 public:
  // The demo engine's translator: no bibles, no glossaries, the demo backend, a real sleep.
  explicit Translator(TranslatorConfig config);
  // Glossaries are keyed by target language; each is prepared once for matching.
  Translator(TranslatorConfig config, std::shared_ptr<TranslationBackend> backend,
             std::vector<bibles::BibleModule> bibles, std::map<std::string, GlossaryFile> glossaries,
             SleepFunction sleep);
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // Never fails; blocks while the backend works and between attempts.
  CaptionLine translate(const Segment& segment, std::string_view target) override;

  TranslatorStats stats() const;
  const TranslatorConfig& config() const { return config_; }

  ProtectedText protect_text(std::string_view text, std::string_view target) const;
  std::vector<TranslateOutcome> translate_batch_with_retries(const std::vector<std::string>& texts,
                                                             std::string_view target);
  CaptionLine restore_translation(const std::string& translation, const ProtectedText& protected_text,
                                  const Segment& segment, std::string_view target);

 private:
  template <class F>
  void count(F&& change) {
    std::lock_guard lock(stats_mutex_);
    change(stats_);
  }

  TranslatorConfig config_;
  std::vector<bibles::BibleModule> bibles_;
  std::map<std::string, GlossaryFile, std::less<>> glossaries_;
  std::map<std::string, GlossaryMatcher, std::less<>> matchers_;
  SleepFunction sleep_;
  std::shared_ptr<TranslationBackend> backend_;
  mutable std::mutex cache_mutex_;
  TranslationCache cache_;
  mutable std::mutex stats_mutex_;
  TranslatorStats stats_;
};

// The source is exactly "sv" and the target exactly "fa", "ar" or "es".
bool is_supported_pair(std::string_view source, std::string_view target);
// "ZQ" + n + "Q".
std::string placeholder_token(std::size_t n);
// Whether a letter or a number is left once every token is taken out.
bool has_text_outside_placeholders(std::string_view text, const std::vector<Placeholder>& placeholders);
// The pause before attempt `attempt` (1-based): base × factor^(attempt − 2) from the third attempt
// on, saturating, never above max_delay.
std::chrono::milliseconds retry_delay(const TranslatorConfig& config, std::uint32_t attempt);

}  // namespace zx::translation
