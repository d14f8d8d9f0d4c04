#pragma once
// How "ccli.json" and "ccli-usage.json" read and are written through core/json/record.h: the
// settings leave absent values out, an event a song without copyright or CCLI number leaves those
// keys out.
#include "core/json/record.h"
#include "songs/ccli_types.h"

namespace zx::songs {

// Every setting may be left out, also at the end of the array form; "ccli.json" leaves absent
// settings out.
inline auto json_record(json::Tag<CcliSettings>) {
  return json::record<CcliSettings>("CcliSettings", json::defaulted_omitted("license", &CcliSettings::license),
                                    json::defaulted_omitted("church", &CcliSettings::church),
                                    json::defaulted_omitted("report_url", &CcliSettings::report_url));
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
