#pragma once
// Scripture references a preacher speaks ("Johannes 3:16", "1 Johannes 4:7-8") found in a caption's
// text, and their verses in a target language.
//
//   for (const auto& found : find_spoken_references(text))
//     if (auto verses = resolve_reference_text(modules, "fa", found.reference)) ...
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bibles/module.h"
#include "bibles/reference.h"

namespace zx::translation {

struct FoundReference {
  std::string text;  // as written, numeral and book word included, trailing punctuation not
  bibles::BibleReference reference;
  std::size_t start = 0;  // byte offset of `text` in the searched text
  std::size_t end = 0;    // just after the last digit of the verse or verse range
  friend bool operator==(const FoundReference&, const FoundReference&) = default;
};

// A book word (letters, at least two, trailing full stops not counted; a lone "1", "2" or "3" word
// before it may join it) followed by a word chapter:verse or chapter:verse-verse (1 to 3 digits
// each) and only closing punctuation, when the reference parser accepts it. In text order, never
// overlapping.
std::vector<FoundReference> find_spoken_references(std::string_view text);

// The reference's verses, joined by single spaces, from the first module in `language` that holds
// any of them; none when no module does.
std::optional<std::string> resolve_reference_text(std::span<const bibles::BibleModule> modules,
                                                  std::string_view language,
                                                  const bibles::BibleReference& reference);

}  // namespace zx::translation
