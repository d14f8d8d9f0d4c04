#pragma once
// The one way a stored file is replaced: a reader sees the old content or the whole new one.
#include <filesystem>
#include <string_view>

#include "core/io_error.h"
#include "core/result.h"

namespace zx {

// Ordinary files get 0666 less the umask; files that hold keys or tokens get 0600.
inline constexpr std::filesystem::perms kOrdinaryFileMode = std::filesystem::perms(0666);
inline constexpr std::filesystem::perms kSecretFileMode = std::filesystem::perms(0600);

// Writes `bytes` to the temporary file ".<name>.tmp" beside `target` (a leftover is removed
// first; the new one is created exclusively, never through a link, with `mode`), forces it to
// disk, renames it over the target and syncs the folder. Creates no folders. On failure the
// temporary file is removed and the error of the failing step is returned unchanged.
// Two saves of one target must not overlap (they share the temporary name).
Result<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                   std::filesystem::perms mode = kOrdinaryFileMode);

// Creates `target` as a new file (exclusively, never through a link, with `mode`), writes
// `bytes`, forces them to disk and closes it. An existing entry fails with the system's
// "file exists" code and is left alone; a failure after the create removes the partial file.
Result<void, IoError> write_new_file(const std::filesystem::path& target, std::string_view bytes,
                                     std::filesystem::perms mode = kOrdinaryFileMode);

// The last step of a save whose temporary file someone else wrote (SQLite, libzip): forces
// `temp` to disk, renames it over `target` and syncs the folder. On failure nothing is renamed,
// the failing step's error is returned unchanged, and removing the temporary is the caller's.
Result<void, IoError> sync_and_rename(const std::filesystem::path& temp, const std::filesystem::path& target);

// The temporary path write_atomic uses for `target`.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

}  // namespace zx
