#pragma once
// Plain text into custom slides: a dropped text file, the text of a Word document and a Zintra
// service's plain notes are cut into slides of a few lines. Pure functions.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/slide.h"

namespace zx::services {

// A text slide holds at most this many lines.
inline constexpr std::size_t kTextSlideLines = 8;

// What one dropped file may add to the running order: slides, and the text of their lines
// (bytes) on one slide and on all of them. A service runs a few hundred slides at most; every
// slide's text reaches the state replies and the pages, so a small file must not add megabytes.
inline constexpr std::size_t kMostDroppedSlides = 500;
inline constexpr std::size_t kMostSlideText = 16 * 1024;
inline constexpr std::size_t kMostDroppedText = 256 * 1024;

// Custom slides of up to 8 lines: the text split at "[---]" (anywhere), then at blank lines
// ("\n\n") into blocks; lines trimmed, blank ones dropped; labels "1", "2", ... only when there
// are two slides or more; the title as source. Empty when no line holds anything. At most
// `most_slides` + 1 slides are built, so a caller refusing more than `most_slides` never holds
// the rest.
std::vector<model::Slide> text_to_slides(std::string_view title, std::string_view text,
                                         std::size_t most_slides = kMostDroppedSlides);

// Which of the limits above a dropped file passed, and the text shown for it: "filen ger för
// många slides (max 500)", "en slide i filen har för mycket text (max 16 KB)", "filen har för
// mycket text (max 256 KB)".
enum class DroppedLimit { Slides, SlideText, Text };
std::string dropped_limit_text(DroppedLimit limit);

// The refusal of slides that a dropped file would add past the limits above; none when they
// keep within them.
std::optional<std::string> dropped_slides_refusal(const std::vector<model::Slide>& slides);
// The bytes of a slide's lines.
std::size_t slide_text_bytes(const model::Slide& slide);

// The lines of a text (split at line feeds), trimmed, without the blank ones.
std::vector<std::string> split_non_empty_lines(std::string_view text);

}  // namespace zx::services
