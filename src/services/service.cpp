/*
 * Prepares services for storage and checks those that come in. The format tag is added on the way
 * out, and on the way in it is compared and dropped. Cleaning rewrites texts in place and never
 * refuses, while the budget check changes nothing and returns the first limit passed. Cleaning
 * cuts by characters, the budget counts bytes.
 */
#include "services/service.h"

#include "core/paths.h"
#include "services/text_slides.h"

namespace zx::services {

ServiceFile new_service_file(const Service& service) {
  return ServiceFile{std::string(kServiceFormat), service.title, service.items};
}

Result<Service, ServiceError> check_service_format(ServiceFile file) {
  // The file is taken by value, so its texts can be moved out without touching the caller's copy.
  if (file.format != kServiceFormat) {
    return zx::fail(ServiceError{ServiceError::Kind::BadFormat, std::move(file.format)});
  }
  return Service{std::move(file.title), std::move(file.items)};
}

namespace {

void clean_text(std::string& text, std::size_t longest, bool line_feeds = false) {
  text = cleaned_stored_text(text, longest, line_feeds);
}

// An absent text stays absent; it does not become an empty one.
void clean_text(std::optional<std::string>& text, std::size_t longest, bool line_feeds = false) {
  if (text) clean_text(*text, longest, line_feeds);
}

void clean_lines(std::vector<std::string>& lines) {
  for (auto& line : lines) clean_text(line, kLongestSlideLine);
}

}  // namespace

void clean_service_texts(Service& service) {
  clean_text(service.title, kLongestServiceTitle);
  for (auto& item : service.items) {
    clean_text(item.title, kLongestServiceTitle);
    clean_text(item.notes, kLongestSlideLine, true);
    for (auto& slide : item.slides) clean_slide_texts(slide);
  }
}

void clean_slide_texts(model::Slide& slide) {
  clean_text(slide.title, kLongestServiceTitle);
  clean_text(slide.label, kLongestSlideLine);
  clean_lines(slide.body);
  clean_text(slide.copyright, kLongestSlideLine);
  clean_text(slide.ccli, kLongestSlideLine);
  for (auto& column : slide.columns) {
    clean_text(column.heading, kLongestServiceTitle);
    clean_lines(column.body);
    clean_text(column.lang, kLongestServiceTitle);
  }
}

namespace {

// Sizes are UTF-8 bytes, so "å" counts as two. Absent texts add nothing.
std::size_t shown_text_bytes(const model::Slide& slide) {
  std::size_t bytes = slide.title.size() + slide_text_bytes(slide);
  if (slide.label) bytes += slide.label->size();
  if (slide.copyright) bytes += slide.copyright->size();
  if (slide.ccli) bytes += slide.ccli->size();
  for (const auto& column : slide.columns) {
    bytes += column.heading.size();
    for (const auto& line : column.body) bytes += line.size();
  }
  return bytes;
}

}  // namespace

std::optional<std::string> service_budget_refusal(const std::vector<ServiceItem>& items) {
  const std::string most_slides = std::to_string(kMostRunningOrderSlides);
  // Items have their own limit because one without slides adds nothing to the slide count.
  if (items.size() > kMostRunningOrderSlides) return "gudstjänsten har för många punkter (max " + most_slides + ")";
  std::size_t slides = 0;
  std::size_t total = 0;
  for (const auto& item : items) {
    slides += item.slides.size();
    // Checked before this item's texts are measured: items of 3000 and 2001 slides stop at the
    // second with 5001. Exactly 5000 passes.
    if (slides > kMostRunningOrderSlides) return "gudstjänsten ger för många slides (max " + most_slides + ")";
    for (const auto& slide : item.slides) {
      const std::size_t bytes = shown_text_bytes(slide);
      if (bytes > kMostSlideText) {
        return "en slide i gudstjänsten har för mycket text (max " + std::to_string(kMostSlideText / 1024) + " KB)";
      }
      total += bytes;
    }
  }
  // Checked last, so a single slide that is too large is named first. The sum stays small, since
  // both the slide count and each slide's size are already limited.
  if (total > kMostServiceText) {
    return "gudstjänsten har för mycket text (max " + std::to_string(kMostServiceText / 1024) + " KB)";
  }
  return std::nullopt;
}

}  // namespace zx::services
