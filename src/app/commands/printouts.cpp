/*
 * Summarizes a CCLI store and prints the result, with the text built by a function of its own so
 * that it can be compared without capturing output.
 */
#include "app/commands/printouts.h"

#include "app/commands/output.h"

namespace zx::app::commands {

std::string ccli_status_printout(const songs::CcliStatus& status) {
  std::string text;
  if (status.license) {
    text += "licens: " + *status.license + "\n";
  } else {
    text += "licens: (saknas — ccli set-license NUMMER --data DIR)\n";
  }
  if (status.church) text += "församling: " + *status.church + "\n";
  if (status.report_url) text += "rapport-URL: " + *status.report_url + "\n";
  text += "sånger i loggen: " + std::to_string(status.songs) + "\n";
  text += "saknar CCLI-nummer: " + std::to_string(status.missing_ccli) + "\n";
  for (const auto& event : status.events) {
    // A missing number and an empty one both show as "—". The presence check has to come first,
    // since an absent value must not be dereferenced.
    text += "  " + event.date + "  " + event.title + "  [" + (event.ccli && !event.ccli->empty() ? *event.ccli : std::string("—")) + "]  " + event.service + "\n";
  }
  return text;
}

void print_ccli_status(const songs::CcliStore& store) {
  print_out(ccli_status_printout(songs::summarize_ccli_status(store)));
}

}  // namespace zx::app::commands
