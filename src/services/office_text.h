#pragma once
// The text of Word documents (.docx: one slide per paragraph) and PowerPoint presentations
// (.pptx: one slide per slide part with text), read in memory from their zip and XML parts.
// Element names are compared by their local name only. Older presentations (.ppt, .odp) give
// one slide asking for a .pptx.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/xml.h"
#include "services/dropped_file_types.h"
#include "services/service_error.h"

namespace zx {
class ZipEntry;
class ZipReader;
}  // namespace zx

namespace zx::services {

// At most this many bytes (64 MiB) of one document part are read; a longer part is cut.
inline constexpr std::size_t kOfficePartReadLimit = 67108864;
// The budget of the one part a Word document or a PowerPoint slide is read from (16 MiB; a
// slide's part is some KB, a long document's a few MB): a part that declares more, or inflates
// past what it declares, is refused before it is inflated further, with "«part» i Word-filen
// (PowerPoint-filen) är för stor (max 16 MB)".
inline constexpr std::size_t kOfficePartBudget = 16 * 1024 * 1024;

Result<DroppedFile, ServiceError> convert_word_file(std::string_view title, std::string_view bytes);
// `name` decides by its extension: anything but .pptx gives the note slide without reading.
Result<DroppedFile, ServiceError> convert_presentation_file(std::string_view title, std::string_view name,
                                                            std::string_view bytes);
// The same for a document kept on disk: the archive is read from the file, part by part, so only
// the one part being read (within the part budget) is ever in memory.
Result<DroppedFile, ServiceError> convert_word_file_at(std::string_view title, const std::filesystem::path& file);
Result<DroppedFile, ServiceError> convert_presentation_file_at(std::string_view title, std::string_view name,
                                                               const std::filesystem::path& file);

// Which document the paragraphs come from: in Word a "cr" element separates words too.
enum class OfficeText { Word, Slide };

// Appends the text of every paragraph ("p") below `node`, white space collapsed, blank ones left
// out. A paragraph inside a paragraph adds its words to the outer one. Stops, returning false,
// as soon as the text read passes `most_bytes` (counted before white space is collapsed), so a
// part of one long run costs no more than that.
bool collect_paragraphs(XmlNode node, std::vector<std::string>& lines, OfficeText variant,
                        std::size_t most_bytes = SIZE_MAX);
// Appends the text runs ("t") of a paragraph; "br" (and "cr" in Word) add a separator. Stops,
// returning false, when `text` would pass `most_bytes`.
bool paragraph_text(XmlNode node, std::string& text, OfficeText variant, std::size_t most_bytes = SIZE_MAX);

// A slide part: under "ppt/slides/", named "slide….xml", never a relationship part.
bool is_slide_entry(std::string_view name);
// The slide parts of an archive ("\" turned into "/"), in archive order.
std::vector<std::string> list_slide_entries(ZipReader& archive);
// The number in "slideN.xml"; 0 when there is none.
std::uint32_t slide_number(std::string_view name);
// The one slide made for a presentation without readable slide text.
Slide presentation_note_slide(std::string_view title, std::string_view note);
// The entry's text, read up to the part limit (or `limit`); not UTF-8: Io "filen är inte giltig UTF-8-text".
Result<std::string, ServiceError> read_zip_text_entry(ZipEntry& entry, std::size_t limit = kOfficePartReadLimit);

}  // namespace zx::services
