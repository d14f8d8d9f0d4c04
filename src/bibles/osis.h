#pragma once
// The OSIS bible reader, given the parsed document's root element.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Where the text of a start marker ends at the latest, should its end marker be missing: at the
// next verse element (its own end marker, the next start marker), a chapter or a book, an element
// of the local name `name` whose attribute "type" is `type()`.
template <class Type>
bool ends_osis_verse_text(std::string_view name, Type&& type) {
  if (name == "verse" || name == "chapter") return true;
  if (name != "div") return false;
  const std::optional<std::string_view> kind = type();
  return kind && (*kind == "book" || *kind == "bookGroup");
}

// The labels of one work of the header: its osisWork and the texts of its first children of the
// kOsisWorkLabels names (none for a child missing or of empty text).
struct OsisWork {
  std::optional<std::string_view> osis_work;
  std::optional<std::string> title;
  std::optional<std::string> rights;
  std::optional<std::string> publisher;
  std::optional<std::string> language;
};
inline constexpr std::array<std::string_view, 4> kOsisWorkLabels = {"title", "rights", "publisher", "language"};
inline constexpr std::array<std::optional<std::string> OsisWork::*, 4> kOsisWorkFields = {
    &OsisWork::title, &OsisWork::rights, &OsisWork::publisher, &OsisWork::language};

// What an OSIS file says of itself besides its verses: of its osisText (the first), osisIDWork
// and a lang that is not blank; the works of the header the labels are read from.
struct OsisLabels {
  std::optional<std::string_view> work_id;
  std::optional<std::string> lang;
  std::vector<OsisWork> works;
};

// The bible of the verses collected, labelled by the work that osisIDWork names (without one, the
// first work without osisWork; failing that, the first work).
ImportedBible finish_osis(VerseCollector collector, OsisLabels labels);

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
