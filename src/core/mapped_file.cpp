/*
 * Gives read access to a file's bytes, by mapping it where possible and by reading it into a
 * string otherwise. map_file picks the way and fills a MappedFile, which owns the result and
 * unmaps it on destruction. A non-null `mapping_` marks the mapped case.
 */
#include "core/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/descriptor.h"

namespace zx {
namespace {

#ifdef MAP_POPULATE
constexpr int kMapFlags = MAP_PRIVATE | MAP_POPULATE;
#else
constexpr int kMapFlags = MAP_PRIVATE;
#endif

}  // namespace

// The source is left with a null mapping, so its destructor does not unmap pages that now belong
// here.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      read_(std::move(other.read_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this check, assigning an object to itself would unmap its own bytes.
  if (this != &other) {
    release();
    mapping_ = std::exchange(other.mapping_, nullptr);
    size_ = std::exchange(other.size_, 0);
    read_ = std::move(other.read_);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() noexcept {
  if (mapping_ != nullptr) ::munmap(const_cast<char*>(mapping_), size_);
  mapping_ = nullptr;
  size_ = 0;
}

Result<MappedFile, IoError> map_file(const std::filesystem::path& file) {
  const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return fail(last_io_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(last_io_error());
  // Opening a folder read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(info.st_mode)) return fail(io_error_from_errno(EISDIR));

  MappedFile out;
  // mmap refuses a length of zero, and some special files report size 0 yet have content. Both go
  // to the read loop, as does a failed mapping.
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ, kMapFlags, fd.get(), 0);
    if (mapping != MAP_FAILED) {
      out.mapping_ = static_cast<const char*>(mapping);
      out.size_ = size;
      // The mapping outlives the descriptor, which is not needed from here on.
      return out;
    }
  }
  // Not mappable (a pipe, a device, an empty or a special file): read it to its end.
  constexpr std::size_t kChunk = 1 << 16;
  while (true) {
    const std::size_t had = out.read_.size();
    out.read_.resize(had + kChunk);
    const ssize_t n = ::read(fd.get(), out.read_.data() + had, kChunk);
    if (n < 0) {
      // errno is saved first because the resize may change it.
      const int error = errno;
      out.read_.resize(had);
      if (error == EINTR) continue;
      return fail(io_error_from_errno(error));
    }
    // Trims the unused room: a read of 3 bytes keeps 3 of the 65536 added. Short reads just loop
    // again; zero means the end.
    out.read_.resize(had + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return out;
}

}  // namespace zx
