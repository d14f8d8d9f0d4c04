/*
 * Keeps a body's bytes in a nameless file on disk, so the data vanishes with its descriptor unless
 * it is given a name. create_spooled_body opens that file, append grows it at size_, and read_all,
 * copy_into and save_as work from the same descriptor and size_. Reads and writes on the spool
 * pass explicit offsets, so they don't depend on its file position. Failures carry errno text,
 * except in append, which returns the raw code.
 */
#include "http/spooled_body.h"
#include "core/io_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zx::http {
namespace {

namespace fs = std::filesystem;

std::string system_text(int code) { return swedish_reason(io_error_from_errno(code)); }

// The process's umask, read without changing it (umask() would, for every thread at once).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is octal text after the six characters of the label; strtoul skips the whitespace
    // between them.
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

// With a umask of 022 this gives 0666 & ~022 = 0644. It is needed because the spool and temp files
// start out as 0600.
mode_t ordinary_mode() { return static_cast<mode_t>(0666 & ~current_umask()); }

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Copies `count` bytes of `from` (from its start) onto the end of `to`, inside the kernel where
// the file systems allow it, else through a buffer.
bool copy_content(int from, int to, std::uint64_t count) {
  loff_t in = 0;
  while (count > 0) {
    const auto n = ::copy_file_range(from, &in, to, nullptr, count, 0);
    if (n < 0 && errno == EINTR) continue;
    // These codes mean the kernel can't do this pair of files, not that the data is bad. `in` and
    // `count` already reflect what was copied, so the buffered loop resumes there: after 4096 of
    // 10000 bytes it reads from 4096 with 5904 left.
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    if (n <= 0) return false;
    count -= static_cast<std::uint64_t>(n);
  }
  std::string chunk(std::size_t{1} << 16, '\0');
  while (count > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), count));
    const auto n = ::pread(from, chunk.data(), want, in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file sets no errno, so one is supplied for the caller's message.
      if (n == 0) errno = EIO;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const auto w = ::write(to, chunk.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = EIO;
        return false;
      }
      done += w;
    }
    in += n;
    count -= static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

SpooledBody::SpooledBody(int fd, bool linkable, std::function<void()> on_end)
    : fd_(fd), linkable_(linkable), on_end_(std::move(on_end)) {}

SpooledBody::~SpooledBody() {
  if (fd_ >= 0) ::close(fd_);
  if (on_end_) on_end_();
}

Result<void, int> SpooledBody::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // A short write advances size_ by what was stored and loops for the rest. After a failure,
    // size_ still counts the bytes that did get written.
    const auto n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) return fail(EIO);
    size_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string, std::string> SpooledBody::read_all(std::uint64_t cap) const {
  // Checked before the allocation, so the cap also bounds memory; a body of exactly `cap` bytes is
  // accepted.
  if (size_ > cap) return fail(std::string("filen är för stor"));
  std::string out(static_cast<std::size_t>(size_), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const auto n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_text(errno));
    if (n == 0) return fail(std::string("uppladdningen blev kortare på disken"));
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// The path works only while this object holds the descriptor open, and "self" ties it to this
// process.
std::filesystem::path SpooledBody::content_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

Result<void, std::string> SpooledBody::copy_into(int out) const {
  // Cleared so that a copy that stops without setting errno is reported as EIO, not as some older
  // error.
  errno = 0;
  if (!copy_content(fd_, out, size_)) return fail(system_text(errno ? errno : EIO));
  return {};
}

Result<void, std::string> SpooledBody::save_as(const fs::path& target) const {
  const auto folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // Content is flushed before any name points to it; the folder is synced after linking so the
  // name itself lasts.
  if (::fsync(fd_) != 0) return fail(target.string() + ": " + system_text(errno));
  if (linkable_) {
    // The unnamed file gets its name directly: the content is whole already, and an existing
    // target is never replaced.
    ::fchmod(fd_, ordinary_mode());
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // On success the target and fd_ are the same file, so a later append would show up in the
    // target.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      sync_folder(folder);
      return {};
    }
    if (errno == EEXIST) return fail(target.string() + ": " + system_text(EEXIST));
    // Another file system, or no /proc: copy.
  }
  // Placed in the target's folder because link() can't cross file systems. The 4 passed below is
  // the length of ".tmp".
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX.tmp")).string();
  const int out = ::mkostemps(temp.data(), 4, O_CLOEXEC);
  if (out < 0) return fail(target.string() + ": " + system_text(errno));
  const auto give_up = [&](int code) {
    ::close(out);
    ::unlink(temp.c_str());
    return fail(target.string() + ": " + system_text(code));
  };
  if (!copy_content(fd_, out, size_)) return give_up(errno ? errno : EIO);
  if (::fchmod(out, ordinary_mode()) != 0 || ::fsync(out) != 0) return give_up(errno);
  ::close(out);
  // link + unlink rather than rename: a target that appeared meanwhile is kept, not replaced.
  if (::link(temp.c_str(), target.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int code = errno;
    ::unlink(temp.c_str());
    return fail(target.string() + ": " + system_text(code));
  }
  ::unlink(temp.c_str());
  sync_folder(folder);
  return {};
}

Result<std::unique_ptr<SpooledBody>, std::string> create_spooled_body(const fs::path& folder,
                                                                      std::function<void()> on_end) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  bool linkable = fd >= 0;
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = (folder / ".uppladdning.XXXXXX.tmp").string();
    fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) {
      const int code = errno;
      // No body exists to call on_end from its destructor, so it runs here.
      if (on_end) on_end();
      return fail(folder.string() + ": " + system_text(code));
    }
    ::unlink(name.c_str());
    // A file whose last name was removed can't be linked again, so save_as must copy.
    linkable = false;
  }
  return std::make_unique<SpooledBody>(fd, linkable, std::move(on_end));
}

std::optional<std::uint64_t> free_disk_bytes(const fs::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // Blocks available to unprivileged users times the fragment size: 1000 * 4096 = 4096000 bytes.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace zx::http
