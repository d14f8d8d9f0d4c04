#include "services/backup_restore.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/file_lock.h"
#include "core/io_error.h"
#include "core/paths.h"
#include "core/read_capped.h"
#include "core/utf8.h"
#include "core/write_atomic.h"

namespace zx::services {
namespace {

namespace fs = std::filesystem;

ServiceError io_failure(std::error_code code) { return ServiceError{ServiceError::Kind::Io, display_text(IoError{code})}; }

// True when any part of `relative` below `folder` is a link already on disk.
bool passes_a_link(const fs::path& folder, const fs::path& relative) {
  fs::path current = folder;
  for (const auto& part : relative) {
    current /= part;
    std::error_code ec;
    auto status = fs::symlink_status(current, ec);
    if (ec || !fs::exists(status)) return false;
    if (fs::is_symlink(status)) return true;
  }
  return false;
}

// "2026-12-14_093244", the name of one restore's keep folder.
std::string keep_folder_stamp(std::int64_t now) {
  const auto t = utc_from_unix(now);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u_%02u%02u%02u", static_cast<long long>(t.year), t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

fs::path unused_keep_folder(const fs::path& folder, std::int64_t now) {
  const fs::path base = folder / kKeepFolderName / keep_folder_stamp(now);
  fs::path candidate = base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = base;
    candidate += "-" + std::to_string(n);
  }
  return candidate;
}

ServiceError link_refused() { return io_failure(std::make_error_code(std::errc::too_many_symbolic_link_levels)); }

// A file or folder of the data folder in the way of one the archive writes.
ServiceError clash_on_disk(const fs::path& relative) {
  return ServiceError{ServiceError::Kind::Io, "«" + without_hidden_controls(relative.generic_string()) +
                                                  "» i datamappen är varken den fil eller den mapp som "
                                                  "säkerhetskopian väntar sig, så inget återställdes"};
}

// The settings files: their savers hold an update lock; media, bibles and the library have none.
bool is_locked_settings_file(std::string_view path) {
  return path.find('/') == std::string_view::npos && path.ends_with(".json") && path != "bibel.json";
}

// Everything in the keep folder (the copies of earlier restores), never through a link.
void remove_earlier_copies(const fs::path& keep_folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(keep_folder, ec))) return;
  std::vector<fs::path> earlier;
  for (fs::directory_iterator it(keep_folder, ec), end; !ec && it != end; it.increment(ec))
    earlier.push_back(it->path());
  for (const auto& path : earlier) {
    std::error_code ignored;
    fs::remove_all(path, ignored);  // a link is removed, never followed
  }
}

}  // namespace

Result<RestoreReport, ServiceError> restore_backup_contents(const BackupContents& contents, const fs::path& folder,
                                                            std::int64_t now, const RestoreStep& step) {
  // Only what a backup makes, each path a clean relative one; names that cannot be kept are left
  // out and named. Everything is checked before anything is written.
  {
    std::vector<std::string> names;
    names.reserve(contents.files.size());
    for (const auto& file : contents.files) names.push_back(file.path);
    if (auto fits = check_archive_paths(names); !fits) return fail(fits.error());
  }
  std::vector<fs::path> relatives(contents.files.size());
  std::vector<std::size_t> chosen;
  std::vector<std::string> left_out = contents.links;
  std::set<std::string> files;    // every path the archive writes
  std::set<std::string> folders;  // every folder above one of them
  for (std::size_t i = 0; i < contents.files.size(); ++i) {
    const auto& file = contents.files[i];
    if (is_left_out_backup_path(file.path)) {
      left_out.push_back(file.path);
      continue;
    }
    auto relative = safe_relative_path(file.path);
    if (!relative || !is_restorable_backup_path(file.path)) {
      return fail(service_message("säkerhetskopian innehåller en fil som inte hör till en "
                                  "säkerhetskopia: «" + without_hidden_controls(file.path) + "»"));
    }
    relatives[i] = std::move(*relative);
    files.insert(relatives[i].generic_string());
    for (fs::path above = relatives[i].parent_path(); !above.empty(); above = above.parent_path()) {
      folders.insert(above.generic_string());
    }
    if (!step.take || step.take(file.path)) chosen.push_back(i);
  }
  // A path that is a file and a folder at once (media/x and media/x/y.jpg) can never be written whole.
  for (const auto& path : files) {
    if (folders.contains(path)) {
      return fail(service_message("säkerhetskopian har både filen och mappen «" + without_hidden_controls(path) +
                                  "», så inget återställdes"));
    }
  }

  RestoreReport report;
  report.dir = folder;
  report.left_out = std::move(left_out);
  // The keep folder is written into like every other path: never through a link.
  if (passes_a_link(folder, fs::path(kKeepFolderName))) return fail(link_refused());
  std::error_code ec;
  // Every file of the archive, also those a later step writes: a step that has written must
  // never be followed by one refused.
  for (std::size_t i = 0; i < relatives.size(); ++i) {
    if (relatives[i].empty()) continue;  // left out
    if (passes_a_link(folder, relatives[i])) return fail(link_refused());
    // What is on disk must take the file where it goes: no folder in its place, no file in place
    // of a folder above it.
    const fs::path target = folder / relatives[i];
    const auto status = fs::symlink_status(target, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) return fail(clash_on_disk(relatives[i]));
    for (fs::path above = relatives[i].parent_path(); !above.empty(); above = above.parent_path()) {
      const auto above_status = fs::symlink_status(folder / above, ec);
      if (fs::exists(above_status) && !fs::is_directory(above_status)) return fail(clash_on_disk(above));
    }
  }

  fs::create_directories(folder, ec);
  if (ec) return fail(io_failure(ec));

  // Only the latest restore's copies are kept: those of earlier ones go before this one copies
  // anything, so the keep folder holds at most what one restore replaces. Not while an earlier
  // restore that did not finish may still need its copies to roll back.
  if (step.keep_dir.empty() && step.begins && !fs::exists(fs::symlink_status(restore_marker_path(folder), ec))) {
    remove_earlier_copies(folder / kKeepFolderName);
  }

  // First pass: keep a copy of everything that will be replaced.
  for (const std::size_t i : chosen) {
    const fs::path target = folder / relatives[i];
    if (!fs::exists(fs::symlink_status(target, ec))) continue;
    if (!fs::is_regular_file(fs::symlink_status(target, ec))) return fail(clash_on_disk(relatives[i]));
    if (report.keep_dir.empty()) {
      report.keep_dir = step.keep_dir.empty() ? unused_keep_folder(folder, now) : step.keep_dir;
      if (passes_a_link(folder, fs::relative(report.keep_dir, folder, ec))) return fail(link_refused());
      fs::create_directories(report.keep_dir, ec);
      if (ec) return fail(io_failure(ec));
    }
    const fs::path kept = report.keep_dir / kept_copy_name(relatives[i].generic_string());
    fs::copy_file(target, kept, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(io_failure(ec));
    // The copy of a file with keys is as private as the file.
    if (restored_file_mode(contents.files[i].path) == kSecretFileMode) {
      fs::permissions(kept, kSecretFileMode, ec);
      if (ec) return fail(io_failure(ec));
    }
    report.saved_previous = true;
  }

  // The restore is known on disk from here until its last file is written: a start that finds
  // the marker rolls back from the copies made above.
  report.planned_keep_dir = !report.keep_dir.empty()  ? report.keep_dir
                            : !step.keep_dir.empty() ? step.keep_dir
                                                     : unused_keep_folder(folder, now);
  if (step.begins) {
    RestoreMarker marker{report.planned_keep_dir, {}};
    for (const auto& relative : relatives) {
      if (relative.empty()) continue;
      marker.files.emplace_back(relative.generic_string(), fs::exists(fs::symlink_status(folder / relative, ec)));
    }
    if (auto marked = write_restore_marker(folder, marker); !marked) return fail(marked.error());
  }

  // Second pass: write the archive's files. A write that fails puts back what the restore has
  // written so far (of every step), so the folder is as it was and the failure is the one told;
  // only a rollback that fails too leaves the marker for the next start.
  const auto rolled_back = [&folder](ServiceError error) -> Result<RestoreReport, ServiceError> {
    (void)recover_unfinished_restore(folder);
    return fail(std::move(error));
  };
  for (const std::size_t i : chosen) {
    const fs::path target = folder / relatives[i];
    fs::create_directories(target.parent_path(), ec);
    if (ec) return rolled_back(io_failure(ec));
    if (passes_a_link(folder, relatives[i].parent_path())) return rolled_back(link_refused());
    // A settings file is replaced under its savers' update lock, so a save never meets it half done.
    FileLock lock;
    if (is_locked_settings_file(contents.files[i].path)) {
      auto taken = lock_for_update(target);
      if (!taken) return rolled_back(service_message(lock_failure_text(target, taken.error())));
      lock = std::move(*taken);
    }
    const auto& file = contents.files[i];
    const auto mode = restored_file_mode(file.path);
    auto written = file.spooled.empty() ? write_atomic(target, file.bytes, mode)
                                        : write_atomic_copy(target, file.spooled, mode);
    if (!written) return rolled_back(io_failure(written.error().code));
    report.files.push_back(relatives[i].generic_string());
  }
  if (contents.files.empty()) report.files = contents.manifest.files;
  if (step.ends) {
    if (auto removed = remove_restore_marker(folder); !removed) return fail(removed.error());
  }
  return report;
}

Result<RestoreReport, ServiceError> restore_backup_files(std::string_view archive, const fs::path& folder,
                                                         std::int64_t now) {
  auto contents = read_backup(archive);
  if (!contents) return fail(contents.error());
  return restore_backup_contents(*contents, folder, now);
}

Result<TempDir, std::string> make_restore_spool_folder(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(display_text(IoError{ec}));
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().native().starts_with(kRestoreSpoolPrefix)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);  // a link is removed, never followed
  }
  auto folder = make_owned_dir_in(data_dir, kRestoreSpoolPrefix);
  if (!folder) return fail(display_text(folder.error()));
  return std::move(*folder);
}

namespace {

constexpr std::string_view kSettingsStagingPrefix = "zintrax-restore";
// A settings file larger than this is no settings file of ours.
constexpr std::uint64_t kLargestSettingsFile = 16 * 1024 * 1024;

// A settings file of the archive read by its reader, or why it does not read. `staging` is made
// when a reader of a file first needs it.
std::optional<std::string> settings_file_failure(std::optional<TempDir>& staging, const PackedFile& file,
                                                 const BackupSettingsReader& reader) {
  std::string spooled_text;
  if (!file.spooled.empty()) {
    auto read = read_file_capped(file.spooled, kLargestSettingsFile);
    if (!read) return display_text(read.error());
    if (read->size() > kLargestSettingsFile) return std::string("filen är för stor");
    spooled_text = std::move(*read);
  }
  const std::string_view text = file.spooled.empty() ? std::string_view(file.bytes) : std::string_view(spooled_text);
  if (!reader.from_file) {
    if (!is_valid_utf8(text)) return std::string("filen är inte giltig UTF-8-text");
    return reader.read(text, {});
  }
  if (!staging) {
    remove_stale_temp_dirs(kSettingsStagingPrefix);
    auto made = make_owned_temp_dir(kSettingsStagingPrefix);
    if (!made) return display_text(made.error());
    staging = std::move(*made);
  }
  const fs::path staged = staging->path() / file.path;
  if (auto written = write_atomic(staged, text, kSecretFileMode); !written) return display_text(written.error());
  auto failure = reader.read(text, staged);
  std::error_code ec;
  fs::remove(staged, ec);
  return failure;
}

}  // namespace

std::optional<std::string> check_backup_settings(const BackupContents& contents,
                                                 std::span<const BackupSettingsReader> readers) {
  std::optional<TempDir> staging;
  for (const auto& file : contents.files) {
    if (file.path.find('/') != std::string::npos || !is_restorable_backup_path(file.path)) continue;
    const auto reader = std::find_if(readers.begin(), readers.end(),
                                     [&](const BackupSettingsReader& r) { return r.path == file.path; });
    if (reader == readers.end()) continue;
    if (auto failure = settings_file_failure(staging, file, *reader)) {
      return "«" + file.path + "» i säkerhetskopian går inte att läsa: " + *failure;
    }
  }
  return std::nullopt;
}

}  // namespace zx::services
