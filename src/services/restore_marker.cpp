/*
 * Records on disk which files a restore is about to replace, and rolls the data folder back at a
 * later start when that record is still there. Writing turns the marker into JSON through small
 * record structs; recovery reads the text back, checks its shape and then handles the files one by
 * one. A file that was there before comes back from its copy in the keep folder, and an added one
 * is removed. The marker is removed last, so a rollback that stops halfway can be run again from
 * the beginning.
 */
#include "services/restore_marker.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "core/io_error.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/paths.h"
#include "core/read_capped.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "services/backup.h"

namespace zx::services {
namespace {

namespace fs = std::filesystem;

// A marker names at most the files of one backup; anything larger is no marker of ours.
constexpr std::uint64_t kLargestMarker = 64ull * 1024 * 1024;

ServiceError marker_io_failure(std::error_code code) {
  return ServiceError{ServiceError::Kind::Io, display_text(IoError{code})};
}

std::string shown(const fs::path& path) { return without_hidden_controls(decode_utf8_lossy(path.native())); }

// One entry of the wrong shape refuses the whole marker, since a partial list would roll back only
// part of the folder. Paths are not judged here; roll_back_file does that. Afterwards keep_dir
// holds what the file says, a bare name and not a full path.
std::optional<RestoreMarker> parse_marker(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto keep = value->find("keep");
  const auto files = value->find("files");
  if (keep == value->end() || !keep->is_string() || files == value->end() || !files->is_array()) return std::nullopt;
  RestoreMarker marker;
  marker.keep_dir = keep->get<std::string>();
  for (const auto& file : *files) {
    // The contains calls must come first: indexing a const nlohmann object with a key it lacks is
    // undefined.
    if (!file.is_object() || !file.contains("path") || !file["path"].is_string() || !file.contains("existed") ||
        !file["existed"].is_boolean()) {
      return std::nullopt;
    }
    marker.files.emplace_back(file["path"].get<std::string>(), file["existed"].get<bool>());
  }
  return marker;
}

// The marker as written: the keep folder's name and each file with whether it was there before
// (its path borrowed from the marker).
struct MarkerEntry {
  std::string_view path;
  bool existed = false;
};

auto json_record(json::Tag<MarkerEntry>) {
  return json::record<MarkerEntry>(json::required("path", &MarkerEntry::path),
                                   json::required("existed", &MarkerEntry::existed));
}

struct MarkerFile {
  std::string keep;
  std::vector<MarkerEntry> files;
};

auto json_record(json::Tag<MarkerFile>) {
  return json::record<MarkerFile>(json::required("keep", &MarkerFile::keep),
                                  json::required("files", &MarkerFile::files));
}

// Puts one file back as it was before the restore; the text of the failure, if any.
std::optional<std::string> roll_back_file(const fs::path& folder, const fs::path& keep_dir, const std::string& path,
                                          bool existed) {
  auto relative = safe_relative_path(path);
  // The path comes from the marker's text, so it is checked before it is used below the folder. A
  // refused path counts as a failure, which leaves the marker in place.
  if (!relative || !is_restorable_backup_path(path)) return "ogiltig sökväg «" + without_hidden_controls(path) + "»";
  const fs::path target = folder / *relative;
  std::error_code ec;
  if (existed) {
    const fs::path kept = keep_dir / kept_copy_name(relative->generic_string());
    // symlink_status does not follow links, so a link in the copy's place does not count as a
    // copy.
    if (!fs::is_regular_file(fs::symlink_status(kept, ec))) return std::nullopt;  // never replaced
    if (auto written = write_atomic_copy(target, kept, restored_file_mode(path)); !written) {
      return shown(target) + ": " + display_text(written.error());
    }
    return std::nullopt;
  }
  const auto status = fs::symlink_status(target, ec);
  // A link or folder at the target stays. remove gives false without an error code when the file
  // is already gone, which counts as done.
  if (fs::is_regular_file(status) && !fs::remove(target, ec) && ec)
    return shown(target) + ": " + swedish_reason(IoError{ec});
  return std::nullopt;
}

}  // namespace

std::filesystem::perms restored_file_mode(std::string_view relative_path) {
  // The whole relative path must match: "ccli.json" gets the secret mode, "media/ccli.json" the
  // ordinary one.
  return relative_path == "translate.json" || relative_path == "ccli.json" ? kSecretFileMode : kOrdinaryFileMode;
}

// roll_back_file looks copies up by this same rule. If it changed, copies already on disk would be
// missed and their files taken as never replaced.
std::string kept_copy_name(std::string_view relative_path) {
  std::string name(relative_path);
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

fs::path restore_marker_path(const fs::path& folder) { return folder / kRestoreMarkerName; }

Result<void, ServiceError> write_restore_marker(const fs::path& folder, const RestoreMarker& marker) {
  // The keep folder by its name alone: the data folder may be named otherwise at the next start.
  MarkerFile file{decode_utf8_lossy(marker.keep_dir.filename().native()), {}};
  file.files.reserve(marker.files.size());
  // Each entry's path is a view into the marker's own strings, which stay alive until the text is
  // written below.
  for (const auto& [path, existed] : marker.files) file.files.push_back({path, existed});
  if (auto written = write_atomic(restore_marker_path(folder), json::write_record(file)); !written) {
    return fail(marker_io_failure(written.error().code));
  }
  return {};
}

Result<void, ServiceError> remove_restore_marker(const fs::path& folder) {
  std::error_code ec;
  if (!fs::remove(restore_marker_path(folder), ec) && ec) return fail(marker_io_failure(ec));
  return {};
}

std::optional<std::string> recover_unfinished_restore(const fs::path& folder) {
  const fs::path file = restore_marker_path(folder);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
  const std::string lead = "en återställning av en säkerhetskopia avbröts innan den var klar";
  auto text = read_file_capped(file, kLargestMarker);
  std::optional<RestoreMarker> marker;
  // A failed read, a text over the limit and a wrong shape all leave the marker empty and share
  // one message.
  if (text && text->size() <= kLargestMarker) marker = parse_marker(*text);
  if (!marker) {
    return lead + ", och «" + shown(file) + "» går inte att läsa — kontrollera datamappen; tidigare filer finns i «" +
           shown(folder / kKeepFolderName) + "»";
  }
  // The keep folder is one name below the data folder's own keep folder, or the marker is not ours.
  const std::string keep_name = marker->keep_dir.native();
  // With these checks "a/b" is refused for its slash and ".x" for its leading dot.
  if (!safe_relative_path(keep_name) || keep_name.find('/') != std::string::npos || keep_name.starts_with('.')) {
    return lead + ", och «" + shown(file) + "» pekar utanför datamappen — kontrollera datamappen";
  }
  const fs::path keep_dir = folder / kKeepFolderName / keep_name;
  for (const auto& [path, existed] : marker->files) {
    // The first failure ends the run. Starting over at the next start is harmless: the copies are
    // still in the keep folder, and files already removed count as done.
    if (auto failed = roll_back_file(folder, keep_dir, path, existed)) {
      return lead + ", och den kunde inte rullas tillbaka (" + *failed + ") — tidigare filer finns i «" + shown(keep_dir) +
             "»; nästa start försöker igen";
    }
  }
  if (auto removed = remove_restore_marker(folder); !removed) {
    return lead + "; datamappen är som före återställningen, men «" + shown(file) + "» gick inte att ta bort: " +
           display_text(removed.error());
  }
  return lead + " — datamappen är återställd till hur den var före (tidigare filer finns kvar i «" + shown(keep_dir) +
         "»)";
}

}  // namespace zx::services
