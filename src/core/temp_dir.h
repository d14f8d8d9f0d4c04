#pragma once
// Private working folders in the system's temporary folder, removed by their owner.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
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

// The same, inside `parent` (which must exist) rather than the system's temporary folder.
Result<std::filesystem::path, IoError> make_temp_dir_in(const std::filesystem::path& parent, std::string_view prefix);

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

// A new private folder (mode 0700) inside `folder` (which must exist), named `prefix` and six
// random characters, as mkdtemp makes it; owned. For work that ends in a rename into `folder`
// (the same file system). Give it a prefix beginning with "." so nothing lists it.
Result<TempDir, IoError> make_owned_dir_in(const std::filesystem::path& folder, std::string_view prefix);

// What writes that were killed leave behind, removed at start when last changed more than
// `older_than` ago (a save still running elsewhere keeps changing its file): the hidden
// temporaries of saves and uploads (".<name>.XXXXXX.tmp", and ".<name>.tmp" of earlier
// versions) and private working folders whose names begin with one of `folder_prefixes`. Links
// are removed, never followed; with `recursive` the subfolders are walked too (never through a
// link). Failures are ignored. Gives how many entries were removed.
inline constexpr std::chrono::minutes kStaleAfter{10};
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, bool recursive,
                                     std::initializer_list<std::string_view> folder_prefixes = {},
                                     std::chrono::seconds older_than = kStaleAfter);

}  // namespace zx
