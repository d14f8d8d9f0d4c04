/*
 * Reads and writes a slide theme as JSON through one field table, which both readers and the
 * writer share.
 */
#include "broadcast/presenter/theme.h"

#include "core/json/record.h"

namespace zx::broadcast::presenter {

// The order is part of the format, because the array form fills fields by position: in ["#000000",
// "#ffffff", "#ffcc00", "sans", "", 60] the sixth value is background_dim. Moving an entry changes
// what such arrays mean. The first four must be present.
auto json_record(json::Tag<SlideTheme>) {
  return json::record<SlideTheme>(
      "SlideTheme", json::required("background", &SlideTheme::background), json::required("text", &SlideTheme::text),
      json::required("accent", &SlideTheme::accent), json::required("font", &SlideTheme::font),
      json::defaulted("background_image_url", &SlideTheme::background_image_url),
      json::defaulted("background_dim", &SlideTheme::background_dim),
      json::defaulted("margin_x", &SlideTheme::margin_x), json::defaulted("margin_y", &SlideTheme::margin_y),
      json::defaulted("text_shadow", &SlideTheme::text_shadow),
      json::defaulted("lines_per_slide", &SlideTheme::lines_per_slide),
      json::defaulted("wrap_chars", &SlideTheme::wrap_chars));
}

Result<SlideTheme, json::ReadError> read_slide_theme_file(std::string_view text) {
  return json::read_record<SlideTheme>(text);
}

Result<SlideTheme, json::ReadError> read_slide_theme_request(std::string_view body) {
  return json::read_record<SlideTheme>(body);
}

std::string write_slide_theme(const SlideTheme& theme) { return json::write_record(theme); }

}  // namespace zx::broadcast::presenter
