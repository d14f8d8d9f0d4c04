/*
 * Folds glossary sources and UTF-8 text one character at a time and compares them as UTF-32. The
 * constructor turns entries into folded keys, longest first; terms_in decodes the text, tries each
 * key where its first character occurs, and claims the characters of a match so that later keys
 * cannot use them again. Positions are character indexes until a match is stored, when they become
 * byte offsets.
 */
#include "translation/glossary_match.h"

#include <algorithm>
#include <unordered_map>

#include <unicode/uchar.h>

#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::translation {
namespace {

bool is_word_char(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(c);
  return is_alphanumeric(c);
}

}  // namespace

char32_t fold_glossary_char(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  // The simple lower-case mapping equals the first character of the full one for every character
  // (U+0130 gives "i" either way).
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

GlossaryMatcher::GlossaryMatcher(const GlossaryFile& glossary, bool include_unverified) {
  for (const Term& term : glossary.term) {
    if (!term.verified && !include_unverified) continue;
    std::u32string key = to_utf32(trim_white_space(term.source));
    // terms_in calls front() on each key without asking, so a key must have at least one
    // character.
    if (key.empty()) continue;
    for (char32_t& c : key) c = fold_glossary_char(c);
    candidates_.push_back({std::move(key), std::string(trim_white_space(term.target))});
  }
  std::stable_sort(candidates_.begin(), candidates_.end(),
                   [](const Candidate& a, const Candidate& b) { return a.key.size() > b.key.size(); });
}

std::vector<GlossaryMatch> GlossaryMatcher::terms_in(std::string_view text) const {
  std::vector<GlossaryMatch> matches;
  if (candidates_.empty() || text.empty()) return matches;

  // The text's characters, their folds and byte offsets (one extra offset: the text's length).
  std::u32string chars;
  std::u32string folded;
  std::vector<std::size_t> offsets;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = next_utf8(text, pos);
    chars.push_back(step.scalar);
    folded.push_back(fold_glossary_char(step.scalar));
    offsets.push_back(pos);
    pos += step.length;
  }
  // Lets offsets[i + k] be read for a match that ends with the text: "nåd" gives 0, 1, 3 and 4, so
  // its span is 0-4.
  offsets.push_back(text.size());
  const std::size_t n = chars.size();
  std::vector<bool> word(n);
  for (std::size_t i = 0; i < n; ++i) word[i] = is_word_char(chars[i]);

  // Where each folded character occurs, ascending: a candidate is only tried where its key starts.
  std::unordered_map<char32_t, std::vector<std::size_t>> positions;
  for (std::size_t i = 0; i < n; ++i) positions[folded[i]].push_back(i);

  std::vector<bool> taken(n, false);
  for (const Candidate& candidate : candidates_) {
    const std::size_t k = candidate.key.size();
    if (k > n) continue;
    auto starts = positions.find(candidate.key.front());
    if (starts == positions.end()) continue;
    std::size_t next_free = 0;  // after a match the scan goes on behind it
    for (const std::size_t i : starts->second) {
      if (i < next_free) continue;
      // Starts ascend, so no later one fits either; this also keeps the ranges below inside the
      // text.
      if (i + k > n) break;
      if (folded.compare(i, k, candidate.key) != 0) continue;
      // In "Guds rike" the longer key has claimed all nine characters, so "rike" at 5 is turned
      // away.
      if (std::any_of(taken.begin() + i, taken.begin() + i + k, [](bool t) { return t; })) continue;
      if (i > 0 && word[i - 1]) continue;
      if (i + k < n && word[i + k]) continue;
      matches.push_back({offsets[i], offsets[i + k], candidate.target});
      std::fill(taken.begin() + i, taken.begin() + i + k, true);
      next_free = i + k;
    }
  }
  // Matches were found in key order, not text order; claimed characters keep their starts
  // distinct.
  std::sort(matches.begin(), matches.end(),
            [](const GlossaryMatch& a, const GlossaryMatch& b) { return a.start < b.start; });
  return matches;
}

std::vector<GlossaryMatch> find_glossary_terms(const GlossaryFile& glossary, std::string_view text,
                                               bool include_unverified) {
  return GlossaryMatcher(glossary, include_unverified).terms_in(text);
}

}  // namespace zx::translation
