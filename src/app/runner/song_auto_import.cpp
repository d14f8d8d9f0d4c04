/*
 * Fills an empty song library at start-up from the first Zintra database that yields songs. The
 * candidate list is built purely from paths, without touching the disk; the import then walks it
 * in order and stops at the first success. Failures are printed and passed over, so the caller
 * gets no result to check.
 */
#include "app/runner/song_auto_import.h"

#include <system_error>

#include "app/commands/output.h"
#include "songs/library.h"
#include "songs/song_error.h"
#include "songs/song_source.h"

namespace zx::app::runner {
namespace {

namespace fs = std::filesystem;
using commands::display_path;
using commands::print_err;

}  // namespace

std::vector<fs::path> song_import_candidates(const fs::path& data_dir, const std::optional<fs::path>& appdata) {
  std::vector<fs::path> out = {
      data_dir / "songs.sqlite",
      data_dir / "songs" / "songs.sqlite",
      data_dir / "zintra" / "songs.sqlite",
      data_dir / "zintra" / "songs" / "songs.sqlite",
      data_dir / "zintra" / "data" / "songs" / "songs.sqlite",
  };
  // The folder the data folder lies in; a one-part relative data folder lies in the working one.
  const auto named = data_dir.has_filename() ? data_dir : data_dir.parent_path();
  // A root such as "/" has no relative part and so adds no parent entry; for "voved" the parent is
  // empty and the entry becomes plain "songs.sqlite", resolved against the working folder.
  if (named.has_relative_path()) out.push_back(named.parent_path() / "songs.sqlite");
  if (appdata) {
    for (const auto* product : {"zintra", "Zintra"}) {
      out.push_back(*appdata / product / "data" / "songs" / "songs.sqlite");
      out.push_back(*appdata / product / "songs" / "songs.sqlite");
    }
  }
  return out;
}

void auto_import_songs(songs::SongLibrary& library, const fs::path& data_dir, const Environment& env) {
  const auto count = songs::count_songs(library);
  if (!count) {
    print_err("sångimport: " + songs::display_text(count.error()) + "\n");
    return;
  }
  // One stored song is enough to skip the import, so it does not run again on each start; a
  // library emptied later is filled anew at the next one.
  if (*count > 0) return;
  std::optional<fs::path> appdata;
  if (auto value = env.get("APPDATA")) appdata = fs::path(std::move(*value));
  for (const auto& candidate : song_import_candidates(data_dir, appdata)) {
    std::error_code ec;
    // With the error code overload, a place that is missing or cannot be examined is skipped
    // silently instead of throwing.
    if (!fs::is_regular_file(candidate, ec)) continue;
    auto report = songs::import_song_source(library, candidate);  // batch by batch
    if (!report) {
      print_err("kunde inte läsa " + display_path(candidate) + ": " + songs::display_text(report.error()) + "\n");
      continue;
    }
    if (report->imported == 0) {
      print_err("Zintra-filen " + display_path(candidate) + " gav inga nya sånger (tillfälliga " +
                std::to_string(report->skipped_temporary) + ", redan inne " +
                std::to_string(report->skipped_existing) + ")\n");
      continue;
    }
    print_err("importerade " + std::to_string(report->imported) + " sånger från " + display_path(candidate) + "\n");
    return;
  }
}

}  // namespace zx::app::runner
