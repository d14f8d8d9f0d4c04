#include "core/read_capped.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/descriptor.h"

namespace zx {
namespace {

constexpr std::size_t kChunk = 1 << 16;

}  // namespace

Result<std::string, IoError> read_file_capped(const std::filesystem::path& file, std::uint64_t cap) {
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return fail(last_io_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(last_io_error());
  if (S_ISDIR(info.st_mode)) return fail(io_error_from_errno(EISDIR));

  const std::uint64_t limit = cap == std::numeric_limits<std::uint64_t>::max() ? cap : cap + 1;
  std::string bytes;
  // A regular file's size is only a hint (it may grow or shrink while it is read).
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size) + 1, limit)));
  }
  while (bytes.size() < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - bytes.size()));
    const std::size_t old_size = bytes.size();
    bytes.resize(old_size + want);
    const ssize_t n = ::read(fd.get(), bytes.data() + old_size, want);
    if (n < 0) {
      const int error = errno;
      bytes.resize(old_size);
      if (error == EINTR) continue;
      return fail(io_error_from_errno(error));
    }
    bytes.resize(old_size + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return bytes;
}

}  // namespace zx
