#pragma once
// OSIS bibles of the usual shape read in one pass over their text, with no tree.
#include <optional>
#include <string_view>

#include "bibles/imported_bible.h"

namespace zx::bibles {

// The bible of an OSIS file (UTF-8 text) read straight from its text, the same as
// import_bible_xml's parse and read_osis give; none when the text holds anything this pass leaves
// to them (see osis_text.cpp).
std::optional<ImportedBible> read_osis_text(std::string_view text);

}  // namespace zx::bibles
