/*
 * Opens a hidden lock file for a target path and polls a non-blocking flock on it until it is
 * granted or the wait runs out. A FileLock owns the descriptor from the moment it is open, so each
 * failing return after that also closes it. Failures travel as IoError, and the EWOULDBLOCK code
 * alone tells a busy lock from the rest.
 */
#include "core/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/utf8.h"

namespace zx {
namespace {

constexpr std::chrono::milliseconds kRetryPeriod{10};

}  // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileLock::release() noexcept {
  if (fd_ < 0) return;
  // Closing the last descriptor of the open file ends the flock.
  ::close(fd_);
  fd_ = -1;
}

std::filesystem::path file_lock_path(const std::filesystem::path& target) {
  // Trailing slashes are cut first: "/data/x/" becomes "/data/x" and gives "/data/.x.lock".
  std::filesystem::path trimmed = target;
  while (!trimmed.empty() && !trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
  const std::string name = trimmed.filename().native();
  if (name.empty() || name == "." || name == "..") return target / ".file.lock";
  return trimmed.parent_path() / ("." + name + ".lock");
}

Result<FileLock, IoError> lock_for_update(const std::filesystem::path& target, std::chrono::milliseconds wait) {
  const auto path = file_lock_path(target);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return fail(last_io_error());
  FileLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    // Returning moves the descriptor out, which leaves -1 behind, so the local destructor does not
    // end the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) return fail(io_error_from_errno(error));
    // Checked after an attempt, so a wait of zero still tries once.
    if (std::chrono::steady_clock::now() >= deadline) return fail(io_error_from_errno(EWOULDBLOCK));
    std::this_thread::sleep_for(kRetryPeriod);
  }
}

bool is_lock_busy(const IoError& error) {
  return error.code == std::error_code(EWOULDBLOCK, std::generic_category());
}

std::string lock_failure_text(const std::filesystem::path& target, const IoError& error) {
  const std::string name = decode_utf8_lossy(target.native());
  if (is_lock_busy(error)) {
    return "«" + name + "» ändras just nu av ett annat kommando — försök igen om en stund";
  }
  return "kunde inte låsa «" + name + "» för ändring: " + display_text(error);
}

}  // namespace zx
