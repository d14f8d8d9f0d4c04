#pragma once
// The OSIS bible reader, given the parsed document's root element.
#include <cstddef>

#include "bibles/bible_error.h"
#include "bibles/imported_bible.h"
#include "core/result.h"
#include "core/xml.h"

namespace zx::bibles {

Result<ImportedBible, BibleError> read_osis(XmlNode root, std::size_t text_bytes);

// Finds the OSIS verses below `element` (at most 96 levels deep) and adds them to `collector`.
Result<void, BibleError> walk_osis_verses(XmlNode element, VerseCollector& collector, std::size_t depth);

}  // namespace zx::bibles
