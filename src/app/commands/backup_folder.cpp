/*
 * Puts the files of a backup archive back into a data folder and reports what was written and what
 * was kept. Every path in the archive is checked before the disk is touched, so one foreign file
 * refuses the whole archive. The paths are then checked for links below the folder, and two passes
 * follow: the first copies what is about to be replaced into a keep folder, the second writes the
 * new files. The order matters, since the second pass overwrites what the first one saves.
 */
#include "app/commands/backup_folder.h"

#include <algorithm>
#include <cstdio>

#include "core/io_error.h"
#include "core/paths.h"
#include "core/write_atomic.h"
#include "services/backup.h"

namespace zx::app::commands {
namespace {

namespace fs = std::filesystem;
using services::ServiceError;

ServiceError io_failure(std::error_code code) { return ServiceError{ServiceError::Kind::Io, display_text(IoError{code})}; }

// True when any part of `relative` below `folder` is a link already on disk.
bool passes_a_link(const fs::path& folder, const fs::path& relative) {
  fs::path current = folder;
  // Goes down one part at a time: for "media/bilder/a.jpg" it looks at media, then media/bilder,
  // then the file. The first part that is missing ends the walk, because nothing below it can
  // exist.
  for (const auto& part : relative) {
    current /= part;
    std::error_code ec;
    // symlink_status looks at the link itself; status would follow it and the check below would
    // never see one.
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
  // Fixed widths with leading zeros make the names sort by time.
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u_%02u%02u%02u", static_cast<long long>(t.year), t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

// Two restores within the same second get the same stamp, so the second takes the name with "-2"
// after it, the third "-3". A dangling link counts as taken too, since symlink_status does not
// follow it.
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

}  // namespace

// Flattens the path so the copies lie side by side and need no subfolders: "media/bilder/a.jpg"
// becomes "media_bilder_a.jpg".
std::string kept_copy_name(std::string_view relative_path) {
  std::string name(relative_path);
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

Result<RestoreReport, ServiceError> restore_data_backup(std::string_view archive, const fs::path& folder,
                                                         std::int64_t now) {
  auto contents = services::read_backup(archive);
  if (!contents) return fail(contents.error());

  // Only what a backup makes, each path a clean relative one.
  std::vector<fs::path> relatives;
  for (const auto& file : contents->files) {
    auto relative = safe_relative_path(file.path);
    if (!relative || !services::is_restorable_backup_path(file.path)) {
      return fail(services::service_message("säkerhetskopian innehåller en fil som inte hör till en "
                                            "säkerhetskopia: «" + file.path + "»"));
    }
    // Added in the order of contents->files; the second pass pairs path and bytes by index, so no
    // entry may be skipped here.
    relatives.push_back(std::move(*relative));
  }

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(io_failure(ec));

  RestoreReport report;
  report.dir = folder;
  // The keep folder is written into like every other path: never through a link.
  if (passes_a_link(folder, fs::path(kKeepFolderName))) {
    return fail(io_failure(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
  }
  for (const auto& relative : relatives) {
    if (passes_a_link(folder, relative)) return fail(io_failure(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
  }

  // First pass: keep a copy of everything that will be replaced.
  for (const auto& relative : relatives) {
    const fs::path target = folder / relative;
    if (!fs::exists(fs::symlink_status(target, ec))) continue;
    // A folder, or anything else that is not a regular file, in the place of a file stops the
    // restore while none of the archive's files has been written.
    if (!fs::is_regular_file(fs::symlink_status(target, ec))) {
      return fail(io_failure(std::make_error_code(std::errc::is_a_directory)));
    }
    // The keep folder is made at the first file that needs it, so a restore that replaces nothing
    // leaves no empty folder and keep_dir stays empty.
    if (report.keep_dir.empty()) {
      report.keep_dir = unused_keep_folder(folder, now);
      fs::create_directories(report.keep_dir, ec);
      if (ec) return fail(io_failure(ec));
    }
    fs::copy_file(target, report.keep_dir / kept_copy_name(relative.generic_string()),
                  fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(io_failure(ec));
    report.saved_previous = true;
  }

  // Second pass: write the archive's files.
  for (std::size_t i = 0; i < relatives.size(); ++i) {
    const fs::path target = folder / relatives[i];
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(io_failure(ec));
    // Looked at again now that the folders exist, so a link that has appeared since the first
    // check stops the write.
    if (passes_a_link(folder, relatives[i].parent_path())) {
      return fail(io_failure(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
    }
    auto written = write_atomic(target, contents->files[i].bytes);
    if (!written) return fail(io_failure(written.error().code));
    report.files.push_back(relatives[i].generic_string());
  }
  if (report.files.empty()) report.files = contents->manifest.files;
  return report;
}

}  // namespace zx::app::commands
