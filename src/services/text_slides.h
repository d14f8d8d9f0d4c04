#pragma once
// Plain text into custom slides: a dropped text file, the text of a Word document and a Zintra
// service's plain notes are cut into slides of a few lines. Pure functions.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/slide.h"

namespace zx::services {

// A text slide holds at most this many lines.
inline constexpr std::size_t kTextSlideLines = 8;

// Custom slides of up to 8 lines: the text split at "[---]" (anywhere), then at blank lines
// ("\n\n") into blocks; lines trimmed, blank ones dropped; labels "1", "2", ... only when there
// are two slides or more; the title as source. Empty when no line holds anything.
std::vector<model::Slide> text_to_slides(std::string_view title, std::string_view text);

// The lines of a text (split at line feeds), trimmed, without the blank ones.
std::vector<std::string> split_non_empty_lines(std::string_view text);

}  // namespace zx::services
