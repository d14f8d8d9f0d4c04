/*
 * Cuts plain text into custom slides and decides whether a set of slides is too much for one
 * dropped file. Text is brought to a single line ending, split into parts and blocks, and gathered
 * into runs of lines that become slide bodies. The cap in text_to_slides and the refusal work
 * together: building stops one slide past the cap, which is enough for the count check to see the
 * excess.
 */
#include "services/text_slides.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/unicode.h"

namespace zx::services {

namespace {

// Built afresh rather than replaced in place: g++ 12 sees a possible overlap in an in-place
// replace that cannot happen (-Wrestrict).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // `from` must not be empty: the search would then find the same place forever. The same holds
  // for `separator` in split_at.
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Splits at every occurrence of `separator`; the pieces keep their order (empty ones too).
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

std::vector<std::string> split_non_empty_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : split_at(text, "\n")) {
    std::string_view trimmed = zx::trim_white_space(line);
    if (!trimmed.empty()) lines.emplace_back(trimmed);
  }
  return lines;
}

std::vector<model::Slide> text_to_slides(std::string_view title, std::string_view text,
                                         std::size_t most_slides) {
  // The pairs must go first; replacing "\r" first would turn each "\r\n" into two line feeds and
  // so into a block break. The string is kept in a variable because the pieces below are views
  // into it.
  const std::string normal = replace_all(replace_all(std::string(text), "\r\n", "\n"), "\r", "\n");
  // Runs of lines, walked piece by piece without listing the pieces first: a text of many blank
  // lines makes no list longer than the slides kept.
  std::vector<std::vector<std::string>> runs;
  const auto add_block = [&](std::string_view block) {
    std::vector<std::string> run;
    // `<=` lets one run more than `most_slides` through: with 500, work stops once there are 501.
    for (std::size_t start = 0; start <= block.size() && runs.size() <= most_slides;) {
      std::size_t end = block.find('\n', start);
      if (end == std::string_view::npos) end = block.size();
      const std::string_view line = zx::trim_white_space(block.substr(start, end - start));
      if (!line.empty()) run.emplace_back(line);
      // A full run is handed over and replaced by an empty one, so a block of 17 lines gives runs
      // of 8, 8 and 1. The last comes from the push after the loop.
      if (run.size() == kTextSlideLines) runs.push_back(std::exchange(run, {}));
      start = end + 1;
    }
    if (!run.empty() && runs.size() <= most_slides) runs.push_back(std::move(run));
  };
  // Hands over the pieces one at a time, the last one included, until `visit` returns false. Both
  // levels below return the same test, so reaching the cap inside a block also ends the outer
  // walk.
  const auto each_piece = [](std::string_view whole, std::string_view separator, const auto& visit) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t at = whole.find(separator, start);
      if (!visit(whole.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start))) return;
      if (at == std::string_view::npos) return;
      start = at + separator.size();
    }
  };
  each_piece(normal, "[---]", [&](std::string_view part) {
    // Only two adjacent line feeds part blocks. In "a\n \nb" the middle line holds a space, so "a"
    // and "b" stay on one slide and the line itself is dropped.
    each_piece(part, "\n\n", [&](std::string_view block) {
      add_block(block);
      return runs.size() <= most_slides;
    });
    return runs.size() <= most_slides;
  });
  std::vector<model::Slide> slides;
  slides.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    model::Slide slide;
    slide.kind = model::ServiceItemKind::Custom;
    slide.title = std::string(title);
    if (runs.size() >= 2) slide.label = std::to_string(i + 1);
    slide.body = std::move(runs[i]);
    slide.source = std::string(title);
    slides.push_back(std::move(slide));
  }
  return slides;
}

std::size_t slide_text_bytes(const model::Slide& slide) {
  std::size_t bytes = 0;
  // Only body lines count, without line feeds; title, label, source and columns are left out.
  for (const auto& line : slide.body) bytes += line.size();
  return bytes;
}

std::string dropped_limit_text(DroppedLimit limit) {
  switch (limit) {
    case DroppedLimit::Slides: return "filen ger för många slides (max " + std::to_string(kMostDroppedSlides) + ")";
    case DroppedLimit::SlideText:
      return "en slide i filen har för mycket text (max " + std::to_string(kMostSlideText / 1024) + " KB)";
    // Leaves the switch for the return at the end, which gives the function a result on every
    // path.
    case DroppedLimit::Text: break;
  }
  return "filen har för mycket text (max " + std::to_string(kMostDroppedText / 1024) + " KB)";
}

std::optional<std::string> dropped_slides_refusal(const std::vector<model::Slide>& slides) {
  // The checks run from count to single slide to total, and the first one passed names the
  // refusal. Reaching a limit exactly is allowed.
  if (slides.size() > kMostDroppedSlides) return dropped_limit_text(DroppedLimit::Slides);
  std::size_t total = 0;
  for (const auto& slide : slides) {
    const std::size_t bytes = slide_text_bytes(slide);
    if (bytes > kMostSlideText) return dropped_limit_text(DroppedLimit::SlideText);
    total += bytes;
  }
  if (total > kMostDroppedText) return dropped_limit_text(DroppedLimit::Text);
  return std::nullopt;
}

}  // namespace zx::services
