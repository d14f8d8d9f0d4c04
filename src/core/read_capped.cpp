#include "core/read_capped.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/descriptor.h"
#include "core/platform.h"

namespace zx {
namespace {

constexpr std::size_t kChunk = 1 << 16;

// Reads up to `want` bytes from `fd` straight onto the end of `bytes` (which has the room
// reserved), with no zero-fill of the part about to be read (this file is compiled as C++23
// where the compiler can, for resize_and_overwrite). The read's result.
ssize_t read_onto_end(std::string& bytes, int fd, std::size_t want) {
  const std::size_t old_size = bytes.size();
  ssize_t result = 0;
#if defined(__cpp_lib_string_resize_and_overwrite)
  bytes.resize_and_overwrite(old_size + want, [&](char* data, std::size_t) {
    result = ::read(fd, data + old_size, want);
    return old_size + static_cast<std::size_t>(std::max<ssize_t>(result, 0));
  });
#else
  bytes.resize(old_size + want);
  result = ::read(fd, bytes.data() + old_size, want);
  bytes.resize(old_size + static_cast<std::size_t>(std::max<ssize_t>(result, 0)));
#endif
  return result;
}

}  // namespace

Result<std::string, IoError> read_file_capped(const std::filesystem::path& file, std::uint64_t cap) {
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return fail(last_io_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(last_io_error());
  if (S_ISDIR(info.st_mode)) return fail(io_error_from_errno(EISDIR));

  const std::uint64_t limit = cap == std::numeric_limits<std::uint64_t>::max() ? cap : cap + 1;
  std::string bytes;
  // A regular file's size is only a hint (it may grow or shrink while it is read): its bytes and
  // the one that would show it grew are read into the final buffer in one go; anything beyond
  // is read in chunks, the buffer growing by doubling.
  std::size_t hint = 0;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    hint = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size) + 1, limit));
    bytes.reserve(hint);
    // A large file fills fresh memory: a few huge pages cost far fewer faults than 4 KiB ones.
    platform::advise_huge_pages(bytes.data(), bytes.capacity());
  }
  while (bytes.size() < limit) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(bytes.size() < hint ? hint - bytes.size() : kChunk, limit - bytes.size()));
    if (bytes.capacity() - bytes.size() < want) bytes.reserve(std::max(bytes.size() + want, 2 * bytes.capacity()));
    const ssize_t n = read_onto_end(bytes, fd.get(), want);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return fail(io_error_from_errno(error));
    }
    if (n == 0) break;
  }
  return bytes;
}

}  // namespace zx
