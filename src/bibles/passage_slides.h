#pragma once
// Bible text as slides: a passage in one to three modules side by side, as verse lines, running
// text or parallel columns; and the single slide of a reference.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bibles/module.h"
#include "bibles/passage.h"
#include "bibles/reference.h"
#include "model/slide.h"

namespace zx::bibles {

enum class DisplayMode {
  VersePerLine,  // one line per verse segment ("verse-per-line")
  RunningText,   // each module's verses run on as one paragraph ("flowing")
  Columns,       // one column per module ("columns")
};

// The character budget of a passage slide for a single module: the live side's and the service
// command's passages alike.
inline constexpr std::size_t kPassageCharBudget = 450;

struct PassageLayout {
  std::size_t lines = 0;        // most rows per slide; 0: no limit (never applies to running text)
  std::size_t max_chars = kPassageCharBudget;  // character budget of a slide for a single module
  DisplayMode mode = DisplayMode::VersePerLine;
  bool verse_numbers = true;    // the first segment of each verse begins with its number
};

// One segment of one verse across the modules of a layout.
struct PassageRow {
  std::vector<std::string> cells;  // one per module; empty where a module has no segment here
  std::uint16_t chapter = 0;
  std::uint16_t verse = 0;
  bool continuation = false;  // a second or later segment of a wrapped verse
};

// The mode named by a word of a request or setting ("Vers per rad", "löpande text", "columns"…).
std::optional<DisplayMode> parse_display_mode(std::string_view word);

// The passage in the first three modules, packed into slides that each cover the same verses in
// every module. Empty when no module holds a verse of the range.
std::vector<model::Slide> layout_passage_slides(std::span<const BibleModule* const> modules,
                                                const PassageRange& range, const PassageLayout& layout);

// The trimmed text as lines of at most `width` characters, broken between words (a longer word
// stands alone). A text that fits stays one line, unchanged inside. At least one line.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

// Module k's text on a row, with the verse number on the first segment when numbers are on; none
// when the module has nothing there.
std::optional<std::string> passage_cell_text(std::size_t module_index, const PassageLayout& layout,
                                             const PassageRow& row);

// Every verse of the reference on one slide ("16 text" lines); none when the module has none.
std::vector<model::Slide> build_bible_slides(const BibleModule& module, const BibleReference& reference);

// The reference in every module as columns of one slide; none when no module has a verse of it.
std::vector<model::Slide> build_parallel_bible_slides(std::span<const BibleModule* const> modules,
                                                      const BibleReference& reference);

}  // namespace zx::bibles
