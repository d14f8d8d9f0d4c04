/*
 * Turns a store's settings and usage log into a status summary, the JSON of that summary, a CSV
 * report and a name for the download. The log is copied while the store's mutex is held, and the
 * CSV and JSON are built afterwards from the copy, so formatting a long log does not block a
 * thread that wants to log a use.
 */
#include "songs/ccli_report.h"

#include <mutex>

#include "core/ascii.h"
#include "core/json/record.h"
#include "songs/ccli_records.h"
#include "songs/ccli_impl.h"

namespace zx::songs {
namespace {

constexpr std::string_view kReportHeader = "Date,Service,Song Title,Authors,Copyright,CCLI Song No,Times Used\n";

// The licence as it may stand in a file name and a download header.
std::string safe_license(const std::optional<std::string>& license) {
  // The text is filtered byte by byte: "12 34/../" becomes "1234..", since the space and the
  // slashes fall away but the dots stay.
  std::string out;
  if (license) {
    for (char c : *license) {
      const bool safe = is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
      if (safe) out.push_back(c);
    }
  }
  return out.empty() ? std::string("okand") : out;
}

}  // namespace

std::vector<UsageEvent> snapshot_usage_events(const CcliStore& store) {
  std::lock_guard lock(store.impl->mutex);
  return store.impl->log.events;
}

CcliStatus summarize_ccli_status(const CcliStore& store) {
  const auto& impl = *store.impl;
  // One lock spans the counting and the copying, so counts, events and settings describe the same
  // moment. The log is copied here directly because snapshot_usage_events locks this same
  // std::mutex, which a thread must not lock twice.
  std::lock_guard lock(impl.mutex);
  CcliStatus status;
  status.configured = true;
  for (const auto& event : impl.log.events)
    if (!event.ccli || event.ccli->empty()) ++status.missing_ccli;
  status.license = impl.settings.license;
  status.church = impl.settings.church;
  status.report_url = impl.settings.report_url;
  status.songs = impl.log.events.size();
  status.events = impl.log.events;
  status.usage_log_error = impl.usage_log_error;
  return status;
}

// The return type is deduced from the body, so this definition has to stand above the code that
// uses it.
auto json_record(json::Tag<CcliStatus>) {
  using S = CcliStatus;
  return json::record<S>(json::required("configured", &S::configured), json::optional("license", &S::license),
                         json::optional("church", &S::church), json::optional("report_url", &S::report_url),
                         json::required("songs", &S::songs), json::required("missing_ccli", &S::missing_ccli),
                         json::required("events", &S::events),
                         json::optional_omitted("usage_log_error", &S::usage_log_error));
}

void serialize_ccli_status(const CcliStatus& status, std::string& out) { out += json::write_record(status); }

std::string quote_csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string write_ccli_report(const CcliStore& store) {
  std::string report(kReportHeader);
  for (const auto& e : snapshot_usage_events(store)) {
    const std::string fields[] = {e.date,   e.service, e.title, e.authors, e.copyright.value_or(""),
                                  e.ccli.value_or(""), std::to_string(e.times)};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (i > 0) report += ',';
      report += quote_csv_field(fields[i]);
    }
    report += '\n';
  }
  return report;
}

std::string make_ccli_report_name(const CcliStore& store) {
  return "ccli-rapport-" + safe_license(snapshot_ccli_settings(store).license) + ".csv";
}

}  // namespace zx::songs
