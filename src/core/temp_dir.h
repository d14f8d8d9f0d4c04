#pragma once
// Private working folders in the system's temporary folder, removed by their owner.
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/io_error.h"
#include "core/result.h"

namespace zx {

// A new folder (mode 0700) in the system's temporary folder, named by the prefix, the process
// id, the nanoseconds since 1970-01-01 UTC, a process-wide counter and six random characters,
// joined by "-" (as mkdtemp makes it, so a name planted beforehand is never reused). The
// temporary folder itself is created when it is missing.
Result<std::filesystem::path, IoError> make_temp_dir(std::string_view prefix);

// Owns a folder and removes it with everything in it when dropped; a failure to remove it is
// ignored. An empty owner removes nothing.
class TempDir {
 public:
  TempDir() = default;
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now; the owner is empty afterwards.
  void remove() noexcept;

 private:
  std::filesystem::path path_;
};

// Removes the folders that make_temp_dir made with this prefix for processes that have ended
// (a run that was killed leaves its folder behind). Only folders of this user, never links, and
// never a folder whose process still runs. Failures are ignored.
void remove_stale_temp_dirs(std::string_view prefix);

// make_temp_dir, owned.
Result<TempDir, IoError> make_owned_temp_dir(std::string_view prefix);

}  // namespace zx
