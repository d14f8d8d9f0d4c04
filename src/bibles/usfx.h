#pragma once
// The USFX bible reader, given the parsed document's root element.
#include <cstddef>

#include "bibles/bible_error.h"
#include "bibles/imported_bible.h"
#include "core/result.h"
#include "core/xml.h"

namespace zx::bibles {

Result<ImportedBible, BibleError> read_usfx(XmlNode root, std::size_t text_bytes);

}  // namespace zx::bibles
