#include "live/live_settings.h"

#include "core/json/record.h"

namespace zx::live {

auto json_record(json::Tag<LiveSettings>) {
  return json::record<LiveSettings>("LiveSettings", json::required("languages", &LiveSettings::languages),
                                    json::required("font_size", &LiveSettings::font_size));
}

Result<LiveSettings, json::ReadError> read_live_settings_file(std::string_view text) {
  return json::read_record<LiveSettings>(text);
}

std::string write_live_settings_file(const LiveSettings& settings, json::JsonStyle style) {
  return json::write_record(settings, style);
}

}  // namespace zx::live
