/*
 * Saves content by writing it to a temporary file in the target's own folder and renaming that
 * file, so both names lie on one file system. TempFileBeside owns the descriptor and the temporary
 * name until the file is placed, and dropping it earlier removes the file. The order matters:
 * contents, mode, fsync, rename, then fsync of the folder; a batched save leaves both syncs to one
 * later sync_file_system. Two functions start instead from a file that is already written, and
 * force it to disk before they rename it.
 */
#include "core/write_atomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/utf8.h"

namespace zx {
namespace {

// Longest part of the target's name kept in a temporary name, so the temporary's name stays
// within the system's limit whatever the target's.
constexpr std::size_t kLongestNameInTemp = 200;

// Counts the FixedTempNameForTesting objects alive on this thread, so they may nest; the fixed
// name is used while it is above 0.
thread_local int fixed_temp_names = 0;

// The target without trailing separators: "folder/name/" names "name", as "folder/name" does.
std::filesystem::path without_trailing_separators(std::filesystem::path target) {
  // "folder/name/" has an empty filename and its parent_path is "folder/name", where the loop
  // ends. "/" is its own parent, so without the has_relative_path test the loop would never end.
  while (!target.empty() && !target.has_filename() && target.has_relative_path()) {
    target = target.parent_path();
  }
  return target;
}

// The folder and the name to put between "." and the temporary's own suffix; the name "file"
// for a root or a path ending in "..".
std::pair<std::filesystem::path, std::string> temp_place(const std::filesystem::path& target) {
  const auto trimmed = without_trailing_separators(target);
  const std::string name = trimmed.filename().native();
  // The whole target serves as the folder here, so ".." gets its temporary at "../.file.tmp" and
  // "/" at "/.file.tmp".
  if (name.empty() || name == "." || name == "..") return {target, "file"};
  return {trimmed.parent_path(), decode_utf8_lossy(name)};
}

Result<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than offered: of 10 bytes with 4 taken, the next round offers
    // the other 6. EINTR means nothing was taken, so the same bytes are offered again.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_io_error());
    }
    // A result of 0 sets no errno and would keep the loop turning without progress, so it ends as
    // an I/O error.
    if (n == 0) return fail(IoError{std::make_error_code(std::errc::io_error)});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The new name is an entry in the folder, so it needs an fsync of the folder to survive a crash;
// syncing the file does not cover it. Failures are not reported, since callers get here only after
// the rename has succeeded. An empty path, the parent of a bare "name", means the current folder.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void, IoError> sync_file_system(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_io_error());
  const int synced = ::syncfs(fd);
  // Kept before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (synced != 0) return fail(io_error_from_errno(error));
  return {};
}

namespace {

// The process's umask, read without changing it (umask(2) would race with other threads).
mode_t process_umask() {
  // Read once, at the first call, and kept for the life of the process, so a later change of the
  // umask is not seen. If the file or its Umask line cannot be read, 022 stands.
  static const mode_t mask = [] {
    mode_t found = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
          found = static_cast<mode_t>(value & 0777);
          break;
        }
      }
      std::fclose(status);
    }
    return found;
  }();
  return mask;
}

}  // namespace

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes are taken to mean that the call or its flag is not supported; others, such as
  // EEXIST and EXDEV, go to the caller. In the fallback the file has both names between the link
  // and the unlink.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link refuses an existing name just as well.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// "data/set.json" gives "data/.set.json.tmp". The name is not shortened here, as it is for the
// unique names.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  const auto [folder, name] = temp_place(target);
  return folder / ("." + name + ".tmp");
}

FixedTempNameForTesting::FixedTempNameForTesting() { ++fixed_temp_names; }
FixedTempNameForTesting::~FixedTempNameForTesting() { --fixed_temp_names; }

Result<TempFileBeside, IoError> TempFileBeside::create(const std::filesystem::path& target) {
  if (fixed_temp_names > 0) {
    const auto path = atomic_temp_path(target);
    // O_EXCL makes the open fail with EEXIST when something already has the fixed name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(last_io_error());
    return TempFileBeside(path, fd);
  }
  auto [folder, name] = temp_place(target);
  // The cut counts bytes and may fall inside a character, so the piece is decoded again. 200 bytes
  // with "." and ".XXXXXX.tmp" around them make 212, under the 255 that common Linux file systems
  // allow.
  if (name.size() > kLongestNameInTemp) name = decode_utf8_lossy(std::string_view(name).substr(0, kLongestNameInTemp));
  // mkostemps creates the file exclusively (so never through a link) with mode 0600, under a
  // suffix no other save has.
  std::string pattern = (folder / ("." + name + ".XXXXXX.tmp")).native();
  // 4 is the length of ".tmp", which follows the six X. mkostemps writes the chosen letters into
  // pattern itself, so pattern holds the real name afterwards.
  int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
  if (fd < 0) return fail(last_io_error());
  return TempFileBeside(std::filesystem::path(std::move(pattern)), fd);
}

TempFileBeside::TempFileBeside(TempFileBeside&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      synced_(other.synced_),
      deferred_(other.deferred_) {
  // A moved-from path may still hold its text, and the destructor of `other` would then unlink the
  // file this object now owns.
  other.path_.clear();
}

TempFileBeside& TempFileBeside::operator=(TempFileBeside&& other) noexcept {
  if (this != &other) {
    // Removes the file held so far if it was not placed; a placed one has already left path_ empty
    // and fd_ at -1.
    discard();
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::exchange(other.fd_, -1);
    synced_ = other.synced_;
    deferred_ = other.deferred_;
  }
  return *this;
}

TempFileBeside::~TempFileBeside() { discard(); }

// Resets each field it acts on, so a second call does nothing, nor does a call after the file was
// placed or moved away.
void TempFileBeside::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<void, IoError> TempFileBeside::write(std::string_view bytes) {
  // Cleared before the write, since even a failed one may have added bytes that the earlier sync
  // did not cover.
  synced_ = false;
  return write_all(fd_, bytes);
}

Result<void, IoError> TempFileBeside::sync() {
  // Only write clears this mark, so content added through fd() belongs before the first sync.
  if (!synced_) {
    if (::fsync(fd_) != 0) return fail(last_io_error());
    synced_ = true;
  }
  return {};
}

Result<void, IoError> TempFileBeside::finish_contents(std::filesystem::perms mode) {
  // fchmod does not apply the umask as open does, so it is taken off here: 0666 with a umask of
  // 022 gives 0644. Until now the file has kept the 0600 of its creation.
  if (::fchmod(fd_, static_cast<mode_t>(mode) & ~process_umask() & 07777) != 0) return fail(last_io_error());
  if (deferred_) return {};
  return sync();
}

Result<void, IoError> TempFileBeside::replace(const std::filesystem::path& target, std::filesystem::perms mode) {
  if (auto done = finish_contents(mode); !done) return done;
  if (::rename(path_.c_str(), target.c_str()) != 0) return fail(last_io_error());
  // Taken before path_ is cleared. The temporary was made in the target's folder, so this is the
  // folder whose entries changed.
  const auto folder = path_.parent_path();
  path_.clear();  // it is the target now
  ::close(std::exchange(fd_, -1));
  if (!deferred_) sync_folder(folder);
  return {};
}

Result<void, IoError> TempFileBeside::place_new(const std::filesystem::path& target, std::filesystem::perms mode) {
  if (auto done = finish_contents(mode); !done) return done;
  // After a failure path_ and fd_ are untouched, so the caller may call again with another target
  // without writing the bytes anew; synced_ then also spares the second fsync.
  if (int error = rename_no_replace(path_, target); error != 0) return fail(io_error_from_errno(error));
  const auto folder = path_.parent_path();
  path_.clear();
  ::close(std::exchange(fd_, -1));
  if (!deferred_) sync_folder(folder);
  return {};
}

Result<void, IoError> write_atomic_streamed(const std::filesystem::path& target,
                                            const std::function<Result<void, IoError>(TempFileBeside&)>& fill,
                                            std::filesystem::perms mode, FileSync sync) {
  // What an interrupted save of an earlier version left under the old fixed name goes: no save
  // uses that name any more.
  if (fixed_temp_names == 0) ::unlink(atomic_temp_path(target).c_str());
  auto temp = TempFileBeside::create(target);
  if (!temp) return fail(temp.error());
  if (sync == FileSync::Batched) temp->defer_sync();
  // Leaving here destroys temp, which closes and removes its file; the target has not been touched
  // yet.
  if (auto written = fill(*temp); !written) return written;
  return temp->replace(target, mode);
}

Result<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                   std::filesystem::perms mode, FileSync sync) {
  return write_atomic_streamed(
      target, [bytes](TempFileBeside& temp) { return temp.write(bytes); }, mode, sync);
}

// Appends what is left to read of `in` to `temp`, in chunks.
static Result<void, IoError> append_rest_of(int in, TempFileBeside& temp) {
  // One buffer of 65536 bytes serves the whole copy: with full reads, 150000 bytes go over as
  // 65536, 65536 and 18928. Reading starts at the current offset of `in`.
  std::string chunk(std::size_t{1} << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_io_error());
    if (n == 0) return {};
    if (auto written = temp.write(std::string_view(chunk.data(), static_cast<std::size_t>(n))); !written) {
      return written;
    }
  }
}

Result<void, IoError> write_atomic_copy(const std::filesystem::path& target, const std::filesystem::path& source,
                                        std::filesystem::perms mode) {
  // Opened first, so a source that cannot be opened fails before anything beside the target is
  // touched.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(last_io_error());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  if (fixed_temp_names == 0) ::unlink(atomic_temp_path(target).c_str());
  auto temp = TempFileBeside::create(target);
  if (!temp) return fail(temp.error());
  if (auto copied = append_rest_of(in, *temp); !copied) return copied;
  return temp->replace(target, mode);
}

Result<void, IoError> write_new_file(const std::filesystem::path& target, std::string_view bytes,
                                     std::filesystem::perms mode, FileSync sync) {
  auto temp = TempFileBeside::create(target);
  if (!temp) return fail(temp.error());
  if (sync == FileSync::Batched) temp->defer_sync();
  if (auto written = temp->write(bytes); !written) return written;
  // An existing target is noticed only here, by the rename itself; a test made earlier could be
  // overtaken by another process.
  return temp->place_new(target, mode);
}

Result<void, IoError> place_file_new(const std::filesystem::path& source, const std::filesystem::path& target,
                                     std::filesystem::perms mode, FileSync sync) {
  const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return fail(last_io_error());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  // Mode and sync are applied to the source itself before the rename, so the file appears as
  // `target` already complete. If the rename then fails, the source keeps its new mode.
  if (::fchmod(in, static_cast<mode_t>(mode) & ~process_umask() & 07777) != 0) return fail(last_io_error());
  if (sync == FileSync::Now && ::fsync(in) != 0) return fail(last_io_error());
  const int error = rename_no_replace(source, target);
  if (error == 0) {
    if (sync == FileSync::Now) sync_folder(target.parent_path());
    return {};
  }
  // EXDEV means the names are on different file systems, where a rename cannot work. Nothing has
  // been read from `in` yet, so the copy below starts at the first byte.
  if (error != EXDEV) return fail(io_error_from_errno(error));
  auto temp = TempFileBeside::create(target);
  if (!temp) return fail(temp.error());
  if (sync == FileSync::Batched) temp->defer_sync();
  if (auto copied = append_rest_of(in, *temp); !copied) return copied;
  // The source is removed only once its copy is in place; the failures before that leave it where
  // it is.
  if (auto placed = temp->place_new(target, mode); !placed) return placed;
  ::unlink(source.c_str());
  return {};
}

Result<void, IoError> sync_and_rename(const std::filesystem::path& temp, const std::filesystem::path& target) {
  // fsync acts on the file and not on one descriptor's writes, so a descriptor opened here for
  // reading also flushes what another writer left unsynced.
  const int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(last_io_error());
  if (::fsync(fd) != 0) {
    const IoError error = last_io_error();
    ::close(fd);
    return fail(error);
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_io_error());
  // Only the folder of `temp` is synced, so `temp` and `target` belong in the same one.
  sync_folder(temp.parent_path());
  return {};
}

}  // namespace zx
