/*
 * Compares the whole CCLI printout for a filled status and an empty one, so the order of the lines
 * and the lines left out are both checked.
 */
#include "app/commands/printouts.h"

#include <gtest/gtest.h>

namespace zx::app::commands {
namespace {

// Builds one logged use; std::nullopt as the number means none was recorded, which is distinct
// from an empty string.
songs::UsageEvent use(std::string date, std::string title, std::optional<std::string> ccli, std::string service) {
  songs::UsageEvent event;
  event.date = std::move(date);
  event.title = std::move(title);
  event.ccli = std::move(ccli);
  event.service = std::move(service);
  return event;
}

TEST(CcliStatusPrintout, LinesInOrder) {
  songs::CcliStatus full;
  full.license = "123456";
  full.church = "Vovedkyrkan";
  full.report_url = "https://ccli.example.org/rapport";
  full.songs = 3;
  // The counts are set by hand and printed as given; the printout does not work them out from the
  // events.
  full.missing_ccli = 2;
  // The three uses cover a number, no number and an empty number. The last two must both print as
  // [—].
  full.events = {use("2026-12-13", "Härlig är jorden", "22025", "Högmässa"),
                 use("2026-12-13", "Egen sång", std::nullopt, "Högmässa"),
                 use("2026-12-14", "Tom", "", "Kväll")};
  // Left at its defaults: the licence line turns into the hint, the church and address lines
  // disappear, and both counts print as 0.
  songs::CcliStatus empty;

  const struct {
    const char* name;
    songs::CcliStatus status;
    std::string text;
  } cases[] = {
      {"full", full,
       "licens: 123456\n"
       "församling: Vovedkyrkan\n"
       "rapport-URL: https://ccli.example.org/rapport\n"
       "sånger i loggen: 3\n"
       "saknar CCLI-nummer: 2\n"
       "  2026-12-13  Härlig är jorden  [22025]  Högmässa\n"
       "  2026-12-13  Egen sång  [—]  Högmässa\n"
       "  2026-12-14  Tom  [—]  Kväll\n"},
      {"nothing set", empty,
       "licens: (saknas — ccli set-license NUMMER --data DIR)\n"
       "sånger i loggen: 0\n"
       "saknar CCLI-nummer: 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ccli_status_printout(c.status), c.text);
  }
}

}  // namespace
}  // namespace zx::app::commands
