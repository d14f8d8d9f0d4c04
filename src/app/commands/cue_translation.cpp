/*
 * Copies each cue, sets its language to the target and replaces its lines one at a time, either
 * from a cache or by a call to the translation service. The variant decides this for the whole
 * list. Only the service can fail, and the lines translated before that are then dropped with the
 * unfinished list.
 */
#include "app/commands/cue_translation.h"

namespace zx::app::commands {

std::string lookup_cached_translation(const LineTranslationCache& cache, std::string_view text,
                                      std::string_view target) {
  if (cache.lang != target || cache.lines.empty()) return std::string(text);
  // The map's transparent comparison lets a string_view be looked up without building a string
  // first.
  auto it = cache.lines.find(text);
  return it == cache.lines.end() ? std::string(text) : it->second;
}

Result<std::vector<translation::CaptionCue>, translation::CaptionTranslateError> translate_caption_cues(
    const std::vector<translation::CaptionCue>& cues, const CueTranslator& translator, std::string_view target) {
  std::vector<translation::CaptionCue> translated;
  translated.reserve(cues.size());
  for (const auto& cue : cues) {
    translation::CaptionCue out = cue;
    out.lang = std::string(target);
    for (auto& line : out.lines) {
      if (const auto* cache = std::get_if<LineTranslationCache>(&translator)) {
        line = lookup_cached_translation(*cache, line, target);
        continue;
      }
      const auto& service = std::get<translation::TranslationService>(translator);
      // Read from `cue`, not from `out`, whose language is already the target by now. The view
      // points into the caller's list, which outlives the call.
      const std::optional<std::string_view> source =
          cue.lang ? std::optional<std::string_view>(*cue.lang) : std::nullopt;
      auto text = translation::translate_text(service, line, source, target);
      if (!text) return fail(translation::CaptionTranslateError{std::move(text.error())});
      line = std::move(*text);
    }
    translated.push_back(std::move(out));
  }
  return translated;
}

}  // namespace zx::app::commands
