#pragma once
// The Zefania bible reader: over the parsed document's root element, or, for a file of the usual
// shape, in one pass over its text with no tree built (a whole bible's tree is some 130,000 nodes
// of fresh memory).
#include <cstddef>
#include <optional>
#include <string_view>

#include "bibles/bible_error.h"
#include "bibles/imported_bible.h"
#include "core/result.h"
#include "core/xml.h"

namespace zx::bibles {

Result<ImportedBible, BibleError> read_zefania(XmlNode root, std::size_t text_bytes);

// The bible of a Zefania file (UTF-8 text) read straight from its text, the same as
// import_bible_xml's parse and read_zefania give; none when the text holds anything this pass
// leaves to them: another root element; a DTD, CDATA, instructions other than the declaration at
// the start, references other than the five named ones and characters XML allows; a reference,
// tab, line break, "<" or ">" in an attribute value; elements other than one INFORMATION and
// BIBLEBOOKs below the root or other than CHAPTERs in a book; an element that the tree's walk
// would also read as a book, a verse or the information where it stands; more than 32 levels of
// elements or 100,000 of them; or anything not well-formed. The parse's limits are never reached
// by a text it reads, so it never fails: a verse too many would make it leave the text.
std::optional<ImportedBible> read_zefania_text(std::string_view text);

}  // namespace zx::bibles
