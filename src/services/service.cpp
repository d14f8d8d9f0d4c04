#include "services/service.h"

#include "core/paths.h"

namespace zx::services {

ServiceFile new_service_file(const Service& service) {
  return ServiceFile{std::string(kServiceFormat), service.title, service.items};
}

Result<Service, ServiceError> check_service_format(ServiceFile file) {
  if (file.format != kServiceFormat) {
    return zx::fail(ServiceError{ServiceError::Kind::BadFormat, std::move(file.format)});
  }
  return Service{std::move(file.title), std::move(file.items)};
}

namespace {

void clean_text(std::string& text, std::size_t longest, bool line_feeds = false) {
  text = cleaned_stored_text(text, longest, line_feeds);
}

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

}  // namespace zx::services
