#pragma once
// Caption cues translated line by line for `captions translate`: through a translation cache (the
// built-in demo glossary) or through the church's translation service.
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "translation/caption_files.h"
#include "translation/translate_client.h"

namespace zx::app::commands {

// Translations of whole lines into one language.
struct LineTranslationCache {
  std::string lang;
  std::map<std::string, std::string, std::less<>> lines;  // source line → translation
};

// The cached translation of `text` when the cache is for `target` and holds it; else the text.
std::string lookup_cached_translation(const LineTranslationCache& cache, std::string_view text,
                                      std::string_view target);

using CueTranslator = std::variant<LineTranslationCache, translation::TranslationService>;

// A new list: each cue's lines translated from the cue's language (none: "auto") into `target`,
// numbers and times kept, the language set to `target`. Through the service the first failing line
// ends the whole call; a cache never fails.
Result<std::vector<translation::CaptionCue>, translation::CaptionTranslateError> translate_caption_cues(
    const std::vector<translation::CaptionCue>& cues, const CueTranslator& translator, std::string_view target);

}  // namespace zx::app::commands
