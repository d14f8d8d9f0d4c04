/*
 * Builds slides from the stored verses of one or more Bible modules. layout_passage_slides gathers
 * the verses of a range, wraps long ones into segments, lines the segments up across modules as
 * rows, packs the rows into groups within a character budget and renders each group as a slide in
 * the chosen mode. The two reference builders skip wrapping and packing and put all they find on
 * one slide. Column slides from either path share the same helpers, and so the same headings,
 * placeholder and plain body. Nothing is kept between calls.
 */
#include "bibles/passage_slides.h"

#include <algorithm>

#include "bibles/books.h"
#include "bibles/module_query.h"
#include "bibles/text.h"

namespace zx::bibles {
namespace {

constexpr std::string_view kEmptyColumn = "—";
constexpr std::string_view kNameSeparator = " · ";

std::string joined_names(std::span<const BibleModule* const> modules) {
  std::string out;
  for (std::size_t k = 0; k < modules.size(); ++k) {
    if (k > 0) out += kNameSeparator;
    out += modules[k]->name;
  }
  return out;
}

model::SlideColumn column_of(const BibleModule& module, std::vector<std::string> lines) {
  // A module with no text still gets a visible line, so its column keeps its place beside the
  // others.
  if (lines.empty()) lines.emplace_back(kEmptyColumn);
  return model::SlideColumn{module.name, std::move(lines), module.lang, is_rtl_language(module)};
}

// An empty line before every column but the first, then the heading and the column's lines.
std::vector<std::string> body_of_columns(const std::vector<model::SlideColumn>& columns) {
  std::vector<std::string> body;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) body.emplace_back();
    body.push_back(columns[c].heading);
    body.insert(body.end(), columns[c].body.begin(), columns[c].body.end());
  }
  return body;
}

std::string numbered(std::uint16_t verse, std::string_view text) {
  return std::to_string(verse) + " " + std::string(text);
}

// The chapter sits above the 16 bits of the verse, so plain integer order is reading order: 3:16
// is 3 * 65536 + 16 = 196624. layout_passage_slides takes the key apart again with the same shift
// and mask.
std::uint32_t key(const StoredVerse& v) { return (std::uint32_t{v.chapter} << 16) | v.verse; }

}  // namespace

std::optional<DisplayMode> parse_display_mode(std::string_view word) {
  // The comparison below is exact, so a word in the table can match only if it is spelled as
  // normalize_book_name leaves it. A new entry must follow that form.
  const std::string normalized = normalize_book_name(word);
  struct Word {
    std::string_view word;
    DisplayMode mode;
  };
  static constexpr Word kWords[] = {
      {"rad", DisplayMode::VersePerLine},       {"vers", DisplayMode::VersePerLine},
      {"perrad", DisplayMode::VersePerLine},    {"versperrad", DisplayMode::VersePerLine},
      {"verseperline", DisplayMode::VersePerLine},
      {"text", DisplayMode::RunningText},       {"lopande", DisplayMode::RunningText},
      {"flowing", DisplayMode::RunningText},    {"lopandetext", DisplayMode::RunningText},
      {"löpandetext", DisplayMode::RunningText},
      {"columns", DisplayMode::Columns},        {"kolumner", DisplayMode::Columns},
      {"parallella", DisplayMode::Columns},     {"parallellakolumner", DisplayMode::Columns},
  };
  for (const Word& w : kWords) {
    if (w.word == normalized) return w.mode;
  }
  return std::nullopt;
}

std::vector<std::string> wrap_text(std::string_view input, std::size_t width) {
  const std::string_view trimmed = trim_white_space(input);
  // Length is counted in Unicode scalars, not bytes, so "å" counts as one. Blank input also
  // returns here, as one empty line.
  if (text::scalar_count(trimmed) <= width) return {std::string(trimmed)};
  std::vector<std::string> lines;
  std::string line;
  std::size_t line_chars = 0;
  text::for_each_word(trimmed, [&](std::string_view word) {
    const std::size_t word_chars = text::scalar_count(word);
    // Lines are filled greedily, with 1 for the joining space. At width 10, "alpha beta gamma"
    // puts "alpha beta" (5 + 1 + 4 = 10) on the first line and "gamma" on the second.
    if (line_chars > 0 && line_chars + 1 + word_chars <= width) {
      line += ' ';
      line += word;
      line_chars += 1 + word_chars;
      return;
    }
    if (line_chars > 0) lines.push_back(std::move(line));
    // Gives `line` fresh contents after the move above. A word longer than the width is stored
    // whole, so a line can exceed the width.
    line.assign(word);
    line_chars = word_chars;
  });
  // The last line is still open when the words run out.
  lines.push_back(std::move(line));
  return lines;
}

std::optional<std::string> passage_cell_text(std::size_t module_index, const PassageLayout& layout,
                                             const PassageRow& row) {
  // An empty cell and a module index past the row both count as no text, so callers can skip them
  // without printing a lone verse number.
  if (module_index >= row.cells.size() || row.cells[module_index].empty()) return std::nullopt;
  const std::string& cell = row.cells[module_index];
  if (layout.verse_numbers && !row.continuation) return numbered(row.verse, cell);
  return cell;
}

std::vector<model::Slide> layout_passage_slides(std::span<const BibleModule* const> modules,
                                                const PassageRange& range, const PassageLayout& layout) {
  // The length is capped before the call because first() must not ask for more elements than the
  // span has.
  const auto used = modules.first(std::min<std::size_t>(modules.size(), 3));
  if (used.empty()) return {};
  const std::size_t count = used.size();

  std::vector<VerseList> verses;
  std::vector<std::uint32_t> keys;
  for (const BibleModule* module : used) {
    verses.push_back(collect_verses_in_range(*module, range));
    for (const StoredVerse* v : verses.back()) keys.push_back(key(*v));
  }
  // The union of the verses in all used modules, each once and in order; unique drops only
  // neighbouring duplicates, so the sort must come first. Modules with verses 16, 17 and 16, 18
  // give 16, 17, 18.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.empty()) return {};

  // The budget applies to each module separately and shrinks as more share the slide: 450 gives
  // 450 for one, 337 for two and 225 for three.
  std::size_t budget = count == 1 ? layout.max_chars : count == 2 ? layout.max_chars * 3 / 4 : layout.max_chars / 2;
  // A floor for small settings, so that verses are not cut into very short segments.
  budget = std::max<std::size_t>(budget, 60);

  // Rows: every segment of every verse, across the modules. Each module's verse list is sorted, so
  // one cursor per module finds the first stored copy of each key.
  std::vector<PassageRow> rows;
  std::vector<std::size_t> cursor(count, 0);
  // Keys rise, so the cursors need only move forward. Further copies of a verse in the same module
  // are stepped over when the next key comes.
  for (const std::uint32_t k : keys) {
    std::vector<std::vector<std::string>> segments(count);
    std::size_t n = 0;
    for (std::size_t m = 0; m < count; ++m) {
      auto& list = verses[m];
      while (cursor[m] < list.size() && key(*list[cursor[m]]) < k) ++cursor[m];
      if (cursor[m] < list.size() && key(*list[cursor[m]]) == k) {
        segments[m] = wrap_text(list[cursor[m]]->text, budget);
        n = std::max(n, segments[m].size());
      }
    }
    // A verse takes as many rows as its longest version has segments. If it wraps to two in one
    // module and one in another, the second row has text in the first cell and an empty second
    // cell.
    for (std::size_t i = 0; i < n; ++i) {
      PassageRow row;
      row.chapter = static_cast<std::uint16_t>(k >> 16);
      row.verse = static_cast<std::uint16_t>(k & 0xFFFF);
      row.continuation = i > 0;
      // A cell is added even where a module has nothing, so that a cell's index is the module's
      // index; passage_cell_text relies on this.
      for (std::size_t m = 0; m < count; ++m) row.cells.push_back(i < segments[m].size() ? segments[m][i] : std::string());
      rows.push_back(std::move(row));
    }
  }

  // Packing: a row joins the current group while every module stays within its budget and the
  // row limit (not for running text) is not reached.
  const bool row_limit = layout.lines != 0 && layout.mode != DisplayMode::RunningText;
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // [first, last) rows
  std::vector<std::size_t> used_chars(count, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::size_t> chars(count);
    // Only the cell text is counted; verse numbers and the spaces that join running text come on
    // top of the budget.
    for (std::size_t m = 0; m < count; ++m) chars[m] = text::scalar_count(rows[r].cells[m]);
    bool fits = !groups.empty();
    if (fits) {
      // One module over its budget moves the row to a new slide for all of them. With a budget of
      // 337, modules at 300 and 200 and a row of 50 and 40, the first would reach 350, so a new
      // group starts although the second has room.
      for (std::size_t m = 0; m < count; ++m) fits = fits && used_chars[m] + chars[m] <= budget;
      fits = fits && (!row_limit || groups.back().second - groups.back().first < layout.lines);
    }
    if (!fits) {
      // The group starts empty and is extended to r + 1 just below, so no group is left without a
      // row. A row larger than the budget is thus still placed, in a group of its own.
      groups.emplace_back(r, r);
      std::fill(used_chars.begin(), used_chars.end(), 0);
    }
    groups.back().second = r + 1;
    for (std::size_t m = 0; m < count; ++m) used_chars[m] += chars[m];
  }

  const std::string names = joined_names(used);
  const std::optional<std::string> copyright = join_copyright_lines(used);
  // With a single module the column mode falls through to one line per verse.
  const bool columns = layout.mode == DisplayMode::Columns && count >= 2;
  std::vector<model::Slide> slides;
  for (const auto& [first, last] : groups) {
    model::Slide slide;
    slide.kind = model::ServiceItemKind::Bibles;
    const PassageRow& head = rows[first];
    const PassageRow& tail = rows[last - 1];
    // The title names the verses on this slide, not the range asked for. A verse split over two
    // slides appears in both titles, and a full chapter shows its real last verse, such as "Joh
    // 3:1-36".
    slide.title = format_passage_range({range.book, head.chapter, head.verse, tail.chapter, tail.verse});
    slide.label = names;
    slide.source = names;
    slide.copyright = copyright;
    if (columns) {
      for (std::size_t m = 0; m < count; ++m) {
        std::vector<std::string> lines;
        for (std::size_t r = first; r < last; ++r) {
          if (auto t = passage_cell_text(m, layout, rows[r])) lines.push_back(std::move(*t));
        }
        slide.columns.push_back(column_of(*used[m], std::move(lines)));
      }
      // The body repeats the columns as plain lines, so the text is also there for code that reads
      // only the body.
      slide.body = body_of_columns(slide.columns);
    } else if (layout.mode == DisplayMode::RunningText) {
      for (std::size_t m = 0; m < count; ++m) {
        std::string line;
        for (std::size_t r = first; r < last; ++r) {
          if (auto t = passage_cell_text(m, layout, rows[r])) {
            if (!line.empty()) line += ' ';
            line += *t;
          }
        }
        // A module without text in this group adds no line, unlike in column mode, where it gets
        // the placeholder.
        if (!line.empty()) slide.body.push_back(std::move(line));
      }
    } else {
      // Rows are the outer loop, so versions of the same verse stand together: verse 16 from each
      // module, then verse 17.
      for (std::size_t r = first; r < last; ++r) {
        for (std::size_t m = 0; m < count; ++m) {
          if (auto t = passage_cell_text(m, layout, rows[r])) slide.body.push_back(std::move(*t));
        }
      }
    }
    slides.push_back(std::move(slide));
  }
  return slides;
}

std::vector<model::Slide> build_bible_slides(const BibleModule& module, const BibleReference& reference) {
  const VerseList verses = collect_reference_verses(module, reference);
  if (verses.empty()) return {};
  model::Slide slide;
  slide.kind = model::ServiceItemKind::Bibles;
  slide.title = format_bible_reference(reference);
  // Each verse stays one line whatever its length, and no character budget applies.
  for (const StoredVerse* v : verses) slide.body.push_back(numbered(v->verse, v->text));
  slide.label = module.name;
  slide.source = module.name;
  slide.copyright = make_copyright_line(module);
  return {std::move(slide)};
}

std::vector<model::Slide> build_parallel_bible_slides(std::span<const BibleModule* const> modules,
                                                      const BibleReference& reference) {
  if (modules.empty()) return {};
  // A single module gives a plain slide with no columns.
  if (modules.size() == 1) return build_bible_slides(*modules[0], reference);
  model::Slide slide;
  bool any = false;
  for (const BibleModule* module : modules) {
    std::vector<std::string> lines;
    for (const StoredVerse* v : collect_reference_verses(*module, reference)) {
      lines.push_back(numbered(v->verse, v->text));
    }
    // Has to be read before the lines are moved, and before column_of adds its placeholder;
    // afterwards a module without verses would look as if it had text.
    any = any || !lines.empty();
    slide.columns.push_back(column_of(*module, std::move(lines)));
  }
  if (!any) return {};
  slide.kind = model::ServiceItemKind::Bibles;
  slide.title = format_bible_reference(reference);
  // Built once all columns are in place, since it copies their headings and lines.
  slide.body = body_of_columns(slide.columns);
  slide.label = joined_names(modules);
  slide.source = slide.label;
  slide.copyright = join_copyright_lines(modules);
  return {std::move(slide)};
}

}  // namespace zx::bibles
