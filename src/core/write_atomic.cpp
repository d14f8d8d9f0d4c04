#include "core/write_atomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/utf8.h"

namespace zx {
namespace {

// The target without trailing separators: "folder/name/" names "name", as "folder/name" does.
std::filesystem::path without_trailing_separators(std::filesystem::path target) {
  while (!target.empty() && !target.has_filename() && target.has_relative_path()) {
    target = target.parent_path();
  }
  return target;
}

Result<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_io_error());
    }
    if (n == 0) return fail(IoError{std::make_error_code(std::errc::io_error)});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  const auto trimmed = without_trailing_separators(target);
  const std::string name = trimmed.filename().native();
  // A root or a path ending in ".." has no name of its own.
  if (name.empty() || name == "." || name == "..") return target / ".file.tmp";
  return trimmed.parent_path() / ("." + decode_utf8_lossy(name) + ".tmp");
}

Result<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                   std::filesystem::perms mode) {
  const auto temp = atomic_temp_path(target);
  // A leftover of an interrupted save (or anything planted under that name) goes first, so the
  // exclusive create below never writes through a link; when the unlink fails, the create
  // reports what is wrong with the place.
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return fail(last_io_error());

  auto abandon = [&](IoError error) -> Result<void, IoError> {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  if (auto written = write_all(fd, bytes); !written) return abandon(written.error());
  if (::fsync(fd) != 0) return abandon(last_io_error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(last_io_error());
  ::close(fd);
  sync_folder(temp.parent_path());
  return {};
}

Result<void, IoError> write_new_file(const std::filesystem::path& target, std::string_view bytes,
                                     std::filesystem::perms mode) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return fail(last_io_error());
  auto abandon = [&](IoError error) -> Result<void, IoError> {
    ::close(fd);
    ::unlink(target.c_str());
    return fail(std::move(error));
  };
  if (auto written = write_all(fd, bytes); !written) return abandon(written.error());
  if (::fsync(fd) != 0) return abandon(last_io_error());
  if (::close(fd) != 0) {
    const IoError error = last_io_error();
    ::unlink(target.c_str());
    return fail(error);
  }
  return {};
}

Result<void, IoError> sync_and_rename(const std::filesystem::path& temp, const std::filesystem::path& target) {
  const int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(last_io_error());
  if (::fsync(fd) != 0) {
    const IoError error = last_io_error();
    ::close(fd);
    return fail(error);
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_io_error());
  sync_folder(temp.parent_path());
  return {};
}

}  // namespace zx
