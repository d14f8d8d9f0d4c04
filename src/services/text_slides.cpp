#include "services/text_slides.h"

#include <algorithm>
#include <iterator>

#include "core/unicode.h"

namespace zx::services {

namespace {

// Built afresh rather than replaced in place: g++ 12 sees a possible overlap in an in-place
// replace that cannot happen (-Wrestrict).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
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

std::vector<model::Slide> text_to_slides(std::string_view title, std::string_view text) {
  const std::string normal = replace_all(replace_all(std::string(text), "\r\n", "\n"), "\r", "\n");
  std::vector<std::vector<std::string>> runs;
  for (std::string_view part : split_at(normal, "[---]")) {
    for (std::string_view block : split_at(part, "\n\n")) {
      std::vector<std::string> lines = split_non_empty_lines(block);
      for (std::size_t at = 0; at < lines.size(); at += kTextSlideLines) {
        const std::size_t end = std::min(lines.size(), at + kTextSlideLines);
        runs.emplace_back(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(at)),
                          std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(end)));
      }
    }
  }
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

}  // namespace zx::services
