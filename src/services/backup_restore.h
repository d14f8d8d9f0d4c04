#pragma once
// Restoring a backup archive into a data folder, for the command line and the live server alike.
// A file the restore replaces is first copied into the folder's "fore-aterstallning", into a
// folder of its own for the restore; the copies of earlier restores go first, so only the latest
// restore's are kept.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/temp_dir.h"
#include "core/utc_time.h"
#include "services/backup.h"
#include "services/restore_marker.h"
#include "services/service_error.h"

namespace zx::services {

struct RestoreReport {
  std::filesystem::path dir;       // as the caller passed it
  std::vector<std::string> files;  // relative paths written, in archive order; the manifest's
                                   // list when the archive carried no file
  bool saved_previous = false;     // at least one replaced file was copied aside
  std::filesystem::path keep_dir;  // where this restore put its copies (set when saved_previous)
  std::filesystem::path planned_keep_dir;  // where it keeps them, also when none was needed yet:
                                           // a later step of the same restore keeps its copies there
  std::vector<std::string> left_out;  // media links, then media files not written
                                      // (is_left_out_backup_path), each in archive order
};

// Which files one call restores, and where it keeps the copies of what it replaces. A restore
// in steps writes the marker of an unfinished restore (restore_marker.h) in its first step and
// removes it after its last.
struct RestoreStep {
  std::function<bool(std::string_view path)> take;  // empty: every file
  std::filesystem::path keep_dir;                   // empty: a new folder for this restore
  bool begins = true;  // writes the marker, naming every file of the archive, before replacing any
  bool ends = true;    // removes the marker once its files are written
};

// Checks every path of the backup first: nothing is written unless the archive holds only files
// a backup makes (names it cannot keep and links among the media go to `left_out`), no path is
// both a file and a folder in the archive, and what is on disk takes every file where it goes
// (no folder in a file's place, no file in a folder's, no link on the way). Then it creates
// `folder`, removes the copies earlier restores kept (unless the marker of an unfinished one is
// there, or `step` names this restore's keep folder: a later step of it), copies every file it
// will replace into the keep folder
// "fore-aterstallning/<UTC time of `now`>" (a suffix when that exists), then writes each file
// through a temporary file and a rename, in archive order, each with the mode its saver gives it
// and each settings file under its update lock (lock_for_update). Never follows a link inside the
// folder. Between the copies and the first file written stands the marker of an unfinished
// restore (as `step` says); a write that fails rolls the folder back at once (every file the
// restore wrote, in every step, from the keep folder), and only when that fails too is the marker
// left for the next start.
Result<RestoreReport, ServiceError> restore_backup_contents(const BackupContents& contents,
                                                            const std::filesystem::path& folder,
                                                            std::int64_t now = read_unix_seconds(),
                                                            const RestoreStep& step = {});

// read_backup of the archive, then every file restored.
Result<RestoreReport, ServiceError> restore_backup_files(std::string_view archive, const std::filesystem::path& folder,
                                                         std::int64_t now = read_unix_seconds());

// Where a restore's files wait while it runs, never in memory: a new private folder in the data
// folder (created when missing), named with kRestoreSpoolPrefix; the spool folders of earlier
// restores that were killed go first. Failure: the system's text.
inline constexpr std::string_view kRestoreSpoolPrefix = ".zintrax-aterstallning-";
Result<TempDir, std::string> make_restore_spool_folder(const std::filesystem::path& data_dir);

// How the program reads a settings file of an archive (`path`, at the archive's top) as it reads
// it at start: from its text, or from a private file holding that text (`from_file`). None when it
// reads, else why not.
struct BackupSettingsReader {
  std::string_view path;
  bool from_file = false;
  std::function<std::optional<std::string>(std::string_view text, const std::filesystem::path& file)> read;
};

// Every settings file of the archive that `readers` has a reader of, read by it: none, or the
// Swedish reason naming the first file that does not read. One read from its text must be UTF-8
// first (a reader that takes what does not read as the defaults would lose it); a file over
// 16 MiB is none of ours. Nothing is written outside a private folder.
std::optional<std::string> check_backup_settings(const BackupContents& contents,
                                                 std::span<const BackupSettingsReader> readers);

}  // namespace zx::services
