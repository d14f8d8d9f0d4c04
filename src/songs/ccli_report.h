#pragma once
// What the usage log becomes: the status summary, its JSON form, the report CSV and its name.
// Nothing here changes the store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "songs/ccli.h"

namespace zx::songs {

struct CcliStatus {
  bool configured = false;  // false only in the empty status (no store)
  std::optional<std::string> license;
  std::optional<std::string> church;
  std::optional<std::string> report_url;
  std::uint64_t songs = 0;         // logged uses, not distinct songs
  std::uint64_t missing_ccli = 0;  // uses whose CCLI number is absent or empty
  std::vector<UsageEvent> events;
  // Why "ccli-usage.json" lacks logged uses, while its last write has failed.
  std::optional<std::string> usage_log_error;
  bool operator==(const CcliStatus&) const = default;
};

std::vector<UsageEvent> snapshot_usage_events(const CcliStore& store);
CcliStatus summarize_ccli_status(const CcliStore& store);
// Appends the compact JSON form: "license", "church" and "report_url" are null when absent;
// "usage_log_error" is there only while the log could not be written.
void serialize_ccli_status(const CcliStatus& status, std::string& out);

// "Date,Service,Song Title,Authors,Copyright,CCLI Song No,Times Used" and one row per event, in
// log order, every line ended by LF.
std::string write_ccli_report(const CcliStore& store);
// "ccli-rapport-<licence>.csv", the licence reduced to letters, digits, ".", "_" and "-" (it goes
// into a download header); "okand" when nothing is left.
std::string make_ccli_report_name(const CcliStore& store);
// Quoted (inner quotes doubled) when the text holds a comma, a quote, CR or LF.
std::string quote_csv_field(std::string_view text);

}  // namespace zx::songs
