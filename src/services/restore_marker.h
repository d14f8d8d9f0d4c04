#pragma once
// A restore that has begun to replace the files of a data folder is known on disk until it has
// written them all: the marker "<folder>/aterstallning-pagar.json" names the
// restore's keep folder and every file it writes, with whether that file was there before. It is
// written after the copies of what will be replaced are whole and before the first file is
// replaced, and removed when the last one is written. A start that finds it rolls the folder back.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "services/service_error.h"

namespace zx::services {

inline constexpr std::string_view kRestoreMarkerName = "aterstallning-pagar.json";
// The folder of a data folder where a restore keeps copies of the files it replaces.
inline constexpr std::string_view kKeepFolderName = "fore-aterstallning";

// The mode the file's own saver gives it: owner-only for "translate.json" (it holds keys) and
// "ccli.json" (its report address may carry credentials), the
// ordinary mode for every other file.
std::filesystem::perms restored_file_mode(std::string_view relative_path);

// "media/bilder/a.jpg" becomes "media_bilder_a.jpg": the name of a kept copy.
std::string kept_copy_name(std::string_view relative_path);

struct RestoreMarker {
  std::filesystem::path keep_dir;                   // where the replaced files' copies are (its name is kept)
  std::vector<std::pair<std::string, bool>> files;  // relative path, there before the restore
};

std::filesystem::path restore_marker_path(const std::filesystem::path& folder);

// Written through a temporary file and a rename into the existing data folder.
Result<void, ServiceError> write_restore_marker(const std::filesystem::path& folder, const RestoreMarker& marker);
// Removes the marker; one that is not there is no failure.
Result<void, ServiceError> remove_restore_marker(const std::filesystem::path& folder);

// What a start does about a restore that did not finish. None when the folder holds no marker.
// Otherwise the folder is rolled back to how it was before that restore: each file that was
// there is written back from its copy in the keep folder (one without a copy was never
// replaced and stays), each file the restore added goes; then the marker goes. The text tells
// the operator so, in Swedish. When the rollback fails, the marker stays (the next start tries
// again) and the text names what failed. A marker that does not read is kept and named.
std::optional<std::string> recover_unfinished_restore(const std::filesystem::path& folder);

}  // namespace zx::services
