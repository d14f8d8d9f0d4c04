#include "api/bible_display.h"

#include "bibles/display_mode_records.h"
#include "core/json/record.h"

namespace zx::api {

auto json_record(json::Tag<BibleDisplaySettings>) {
  using S = BibleDisplaySettings;
  return json::record<S>(json::defaulted("ids", &S::ids),
                         json::defaulted("layout", &S::layout, bibles::DisplayMode::Columns),
                         json::defaulted("verse_numbers", &S::verse_numbers, true));
}

Result<BibleDisplaySettings, json::ReadError> read_bible_display_file(std::string_view text) {
  return json::read_record<BibleDisplaySettings>(text);
}

std::string write_bible_display_file(const BibleDisplaySettings& settings, json::JsonStyle style) {
  return json::write_record(settings, style);
}

}  // namespace zx::api
