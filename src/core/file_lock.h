#pragma once
// An exclusive lock for a read-modify-write of one stored file, shared by every process and
// thread that changes it: take it before reading, keep it until the new file has been renamed
// into place, so two writers never lose each other's change.
//
//   auto lock = lock_for_update(service_file);
//   if (!lock) return fail(message(lock_failure_text(service_file, lock.error())));
//   read, change, write_atomic ... (the lock ends when `lock` is dropped)
//
// The lock is `flock` on the hidden file ".<name>.lock" beside the target; the lock file stays.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "core/io_error.h"
#include "core/result.h"

namespace zx {

// How long a second writer waits before it gives up.
inline constexpr std::chrono::milliseconds kFileLockWait{10000};

// Holds the lock until dropped.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  bool held() const { return fd_ >= 0; }
  // The open lock file (-1 when none is held).
  int descriptor() const { return fd_; }
  void release() noexcept;

 private:
  int fd_ = -1;
};

// ".<name>.lock" in the target's folder.
std::filesystem::path file_lock_path(const std::filesystem::path& target);

// Takes the lock of `target`, waiting at most `wait` for another holder. A lock still held after
// the wait fails with EWOULDBLOCK (is_lock_busy); a lock file that cannot be opened fails with the
// system's error. The lock file is never opened through a link.
Result<FileLock, IoError> lock_for_update(const std::filesystem::path& target,
                                          std::chrono::milliseconds wait = kFileLockWait);

// True for the error of a lock another writer kept for the whole wait.
bool is_lock_busy(const IoError& error);

// The Swedish text for a failed lock_for_update of `target`, naming the file.
std::string lock_failure_text(const std::filesystem::path& target, const IoError& error);

}  // namespace zx
