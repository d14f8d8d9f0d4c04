#pragma once
// The one way a stored file is replaced: a reader sees the old content or the whole new one.
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/io_error.h"
#include "core/result.h"

namespace zx {

// Ordinary files get 0666 less the umask; files that hold keys or tokens get 0600.
inline constexpr std::filesystem::perms kOrdinaryFileMode = std::filesystem::perms(0666);
inline constexpr std::filesystem::perms kSecretFileMode = std::filesystem::perms(0600);

// When a write is forced to disk: at once (file and folder), or later, once for a whole batch of
// files, by sync_file_system (a thousand files would otherwise cost two thousand waits).
enum class FileSync { Now, Batched };

// Forces everything written on the file system that holds `folder` to disk, in one call (the
// end of a batch of FileSync::Batched writes).
Result<void, IoError> sync_file_system(const std::filesystem::path& folder);

// A private temporary file beside a target, open for writing: created exclusively (never through
// a link) under a name of its own, ".<name>.XXXXXX.tmp", with mode 0600. It is removed when dropped
// unless it was put in place under its target's name. Several saves of one target can each have
// their own.
class TempFileBeside {
 public:
  // The file beside `target` (in the target's folder, which must exist).
  static Result<TempFileBeside, IoError> create(const std::filesystem::path& target);
  TempFileBeside(TempFileBeside&& other) noexcept;
  TempFileBeside& operator=(TempFileBeside&& other) noexcept;
  TempFileBeside(const TempFileBeside&) = delete;
  TempFileBeside& operator=(const TempFileBeside&) = delete;
  ~TempFileBeside();

  const std::filesystem::path& path() const { return path_; }
  // The open file, for content copied in by other means (the caller writes at its end).
  int fd() const { return fd_; }
  // Appends all of `bytes`.
  Result<void, IoError> write(std::string_view bytes);
  // Forces what was written to disk now, so that the rename later (perhaps under a lock) does not
  // wait for it; replace and place_new then force only what was written since.
  Result<void, IoError> sync();
  // Leaves forcing to disk to the caller (sync_file_system after a batch): replace and place_new
  // then only set the mode and rename.
  void defer_sync() { deferred_ = true; }
  // Gives the file `mode` (less the umask), forces it to disk, renames it over `target` and syncs
  // the folder. On failure the temporary stays (and goes when dropped); the target is unchanged.
  Result<void, IoError> replace(const std::filesystem::path& target, std::filesystem::perms mode = kOrdinaryFileMode);
  // As replace, but only when nothing is called `target` yet: an existing entry (also a link)
  // fails with the system's "file exists" code and is left alone, and the temporary stays so the
  // caller may try another name.
  Result<void, IoError> place_new(const std::filesystem::path& target, std::filesystem::perms mode = kOrdinaryFileMode);

 private:
  TempFileBeside(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  Result<void, IoError> finish_contents(std::filesystem::perms mode);
  void discard() noexcept;

  std::filesystem::path path_;
  int fd_ = -1;
  bool synced_ = false;
  bool deferred_ = false;
};

// Writes `bytes` to a temporary file of its own beside `target` (TempFileBeside), gives it `mode`
// once whole, forces it to disk, renames it over the target and syncs the folder. Creates no
// folders. On failure the temporary file is removed and the error of the failing step is
// returned unchanged. Saves of one target may overlap: the last rename wins, none fails.
Result<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                   std::filesystem::perms mode = kOrdinaryFileMode, FileSync sync = FileSync::Now);

// write_atomic with content made while it is written, so a large file is never held whole:
// `fill` writes it into the temporary file (TempFileBeside::write, in as many pieces as it likes)
// and returns the first failure, which ends the save as write_atomic's failures do (the temporary
// removed, the target unchanged).
Result<void, IoError> write_atomic_streamed(const std::filesystem::path& target,
                                            const std::function<Result<void, IoError>(TempFileBeside&)>& fill,
                                            std::filesystem::perms mode = kOrdinaryFileMode,
                                            FileSync sync = FileSync::Now);

// write_atomic with the content of the file `source`, read in chunks, so memory stays small
// whatever its size. A source that cannot be read fails with the system's error.
Result<void, IoError> write_atomic_copy(const std::filesystem::path& target, const std::filesystem::path& source,
                                        std::filesystem::perms mode = kOrdinaryFileMode);

// Creates `target` as a new file with `bytes`: they are written beside it first, and the file
// appears under its name only when whole (never through a link). An existing entry fails with
// the system's "file exists" code and is left alone; nothing is left behind on failure.
Result<void, IoError> write_new_file(const std::filesystem::path& target, std::string_view bytes,
                                     std::filesystem::perms mode = kOrdinaryFileMode, FileSync sync = FileSync::Now);

// Puts the whole file `source` (a private file of the caller's, such as an inflated archive entry)
// in place as `target` when nothing has that name yet: given `mode` less the umask, forced to
// disk, renamed without replacing (on another file system: copied beside the target first), the
// folder synced. An existing entry fails with the system's "file exists" code and `source` stays.
Result<void, IoError> place_file_new(const std::filesystem::path& source, const std::filesystem::path& target,
                                     std::filesystem::perms mode = kOrdinaryFileMode, FileSync sync = FileSync::Now);

// The last step of a save whose temporary file someone else wrote (SQLite, libzip): forces
// `temp` to disk, renames it over `target` and syncs the folder. On failure nothing is renamed,
// the failing step's error is returned unchanged, and removing the temporary is the caller's.
Result<void, IoError> sync_and_rename(const std::filesystem::path& temp, const std::filesystem::path& target);

// Tests only: while one lives, TempFileBeside::create on this thread uses the fixed name
// atomic_temp_path(target) instead of a unique one, so a test can put something in its way.
class FixedTempNameForTesting {
 public:
  FixedTempNameForTesting();
  ~FixedTempNameForTesting();
  FixedTempNameForTesting(const FixedTempNameForTesting&) = delete;
  FixedTempNameForTesting& operator=(const FixedTempNameForTesting&) = delete;
};

// Gives `from` the name `to` only when nothing is there: 0, EEXIST when something is, or the
// system's error. Never replaces (on a file system without RENAME_NOREPLACE: a hard link, then
// the old name removed).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// ".<name>.tmp" beside `target`: the fixed temporary name of archives written with libzip (whose
// own temporaries are beside it), and what earlier versions of write_atomic left after a crash.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

}  // namespace zx
