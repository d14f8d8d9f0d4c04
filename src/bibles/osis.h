#pragma once
// The OSIS bible reader, given the parsed document's root element.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bibles/bible_error.h"
#include "bibles/imported_bible.h"
#include "core/result.h"
#include "core/xml.h"

namespace zx::bibles {

Result<ImportedBible, BibleError> read_osis(XmlNode root, std::size_t text_bytes);

// The elements left out of a verse's text with everything inside them.
inline constexpr std::array<std::string_view, 5> kOsisSkipped = {"note", "title", "rdg", "catchword", "index"};
// Elements whose edges part words as white space does: paragraphs, poetry lines and their
// groups, divisions, lists, tables and line breaks. Every other element (a word, a name, added
// words, a quotation) joins the text around it exactly as the file has it: "<divineName>Lord
// </divineName>’s" reads "Lord’s".
inline constexpr std::array<std::string_view, 12> kOsisParting = {"p",    "l",    "lg",   "lb",    "br",  "div",
                                                                  "list", "item", "head", "table", "row", "cell"};

// Where an osisID (or sID) names a verse: its first word as book.chapter.verse[-end]. None for a
// blank identifier; no chapter (a verse skipped) for one without a book, chapter and verse.
struct OsisVerseKey {
  std::string_view book;
  std::optional<std::uint32_t> chapter;
  std::uint32_t verse = 0;
};
std::optional<OsisVerseKey> osis_verse_key(std::string_view identifier);

// Finds the OSIS verses below `element` (at most 96 levels deep) and adds them to `collector`.
Result<void, BibleError> walk_osis_verses(XmlNode element, VerseCollector& collector, std::size_t depth);

}  // namespace zx::bibles
