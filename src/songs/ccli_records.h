#pragma once
// How "ccli.json" and "ccli-usage.json" read through core/json/record.h. The usage log and its
// events are also written by their records (a song without copyright or CCLI number leaves those
// keys out); the settings file is written by ccli_settings_file_record, which leaves absent
// values out.
#include "core/json/record.h"
#include "songs/ccli_types.h"

namespace zx::songs {

// Every setting may be left out, also at the end of the array form.
inline auto json_record(json::Tag<CcliSettings>) {
  return json::record<CcliSettings>("CcliSettings", json::defaulted("license", &CcliSettings::license),
                                    json::defaulted("church", &CcliSettings::church),
                                    json::defaulted("report_url", &CcliSettings::report_url));
}

// How "ccli.json" is written: the same keys in the same order, absent settings left out.
inline auto ccli_settings_file_record() {
  return json::record<CcliSettings>("CcliSettings", json::optional_omitted("license", &CcliSettings::license),
                                    json::optional_omitted("church", &CcliSettings::church),
                                    json::optional_omitted("report_url", &CcliSettings::report_url));
}

inline auto json_record(json::Tag<UsageEvent>) {
  return json::record<UsageEvent>(
      "UsageEvent", json::required("unix", &UsageEvent::unix), json::required("date", &UsageEvent::date),
      json::required("service", &UsageEvent::service), json::required("title", &UsageEvent::title),
      json::required("authors", &UsageEvent::authors), json::optional_omitted("copyright", &UsageEvent::copyright),
      json::optional_omitted("ccli", &UsageEvent::ccli), json::defaulted("times", &UsageEvent::times, std::uint32_t{1}));
}

inline auto json_record(json::Tag<UsageFile>) {
  return json::record<UsageFile>("UsageFile", json::defaulted("events", &UsageFile::events));
}

}  // namespace zx::songs
