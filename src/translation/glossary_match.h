#pragma once
// Where a glossary's terms occur in a caption's text: whole words, case folded per character,
// longer terms first, never two spans over one character.
//
//   auto matches = find_glossary_terms(glossary, "Guds nåd, amen", false);
//   // one GlossaryMatch {5, 9, "<target>"}: byte offsets of "nåd"
//
// A GlossaryMatcher prepares a glossary once (keys folded and ordered) for many texts.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "translation/glossary.h"

namespace zx::translation {

struct GlossaryMatch {
  std::size_t start = 0;  // byte offset of the span's first character
  std::size_t end = 0;    // byte offset just after it
  std::string target;     // the entry's target, trimmed
  friend bool operator==(const GlossaryMatch&, const GlossaryMatch&) = default;
};

// One character's fold: the first character of its full lower-case mapping.
char32_t fold_glossary_char(char32_t c);

class GlossaryMatcher {
 public:
  // Takes the entries that are verified (all when `include_unverified`), keys trimmed and folded,
  // the longest first (equal lengths keep file order); entries whose key is empty are dropped.
  GlossaryMatcher(const GlossaryFile& glossary, bool include_unverified);

  // The spans in `text`, sorted by start.
  std::vector<GlossaryMatch> terms_in(std::string_view text) const;

  bool empty() const { return candidates_.empty(); }

 private:
  struct Candidate {
    std::u32string key;
    std::string target;
  };
  std::vector<Candidate> candidates_;
};

std::vector<GlossaryMatch> find_glossary_terms(const GlossaryFile& glossary, std::string_view text,
                                               bool include_unverified);

}  // namespace zx::translation
