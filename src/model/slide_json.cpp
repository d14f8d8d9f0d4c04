/*
 * Builds the key-sorted records of slides: the list overload calls the slide overload, which calls
 * the column one. Optional texts become views into the source slide, so the forms are valid only
 * while it lives unchanged.
 */
#include "model/slide_json.h"

#include <optional>
#include <string>
#include <string_view>

namespace zx::model {
namespace {

// An empty string stays a present, empty view; only an absent one gives nullopt.
std::optional<std::string_view> borrowed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

SlideColumnSortedForm sorted_form(const SlideColumn& column) {
  // The initializer is positional and takes body before heading, the reverse of SlideColumn.
  return SlideColumnSortedForm{column.body, column.heading, borrowed(column.lang), column.rtl};
}

SlideSortedForm sorted_form(const Slide& slide) {
  SlideSortedForm form;
  form.body = slide.body;
  form.ccli = borrowed(slide.ccli);
  form.columns.reserve(slide.columns.size());
  for (const auto& column : slide.columns) form.columns.push_back(sorted_form(column));
  form.copyright = borrowed(slide.copyright);
  form.kind = slide.kind;
  form.label = borrowed(slide.label);
  form.source = borrowed(slide.source);
  form.title = slide.title;
  return form;
}

std::vector<SlideSortedForm> sorted_forms(const std::vector<Slide>& slides) {
  std::vector<SlideSortedForm> forms;
  forms.reserve(slides.size());
  for (const auto& slide : slides) forms.push_back(sorted_form(slide));
  return forms;
}

}  // namespace zx::model
