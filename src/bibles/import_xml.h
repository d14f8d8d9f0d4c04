#pragma once
// XML bible files: Zefania, OSIS, OpenSong and USFX, recognised by their root element.
#include <string>
#include <string_view>

#include "bibles/bible_error.h"
#include "bibles/imported_bible.h"
#include "core/result.h"

namespace zx::bibles {

// Guards the text (a declaration with an internal subset, more than 96 nested elements, more
// than 500,000 nodes and attributes, or more verses than an import keeps: "filen har orimligt
// många verser"), parses it and runs the reader its root element names. Fails when the text is
// no XML of these formats or holds no verse.
Result<ImportedBible, BibleError> import_bible_xml(std::string_view text);
// The same, reading the text inside the string that holds it (a large file is not held twice).
Result<ImportedBible, BibleError> import_bible_xml(std::string&& text);
inline Result<ImportedBible, BibleError> import_bible_xml(const char* text) {
  return import_bible_xml(std::string_view(text));
}

// The same, always through the parsed tree: a Zefania file of the usual shape is otherwise read
// straight from its text (read_zefania_text), to the same result.
Result<ImportedBible, BibleError> import_bible_xml_by_tree(std::string&& text);

}  // namespace zx::bibles
