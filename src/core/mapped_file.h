#pragma once
// A file's bytes for reading once, straight from the system's file cache.
//
//   auto file = map_file(path);            // Result<MappedFile, IoError>
//   if (!file) return fail(file.error());
//   parse(file->bytes());                  // valid while `file` lives
//
// A regular file is mapped read-only and its pages are brought in with the mapping, so a large
// file costs neither a copy nor fresh memory (on a busy machine each fresh page is dear). Other
// files (pipes, devices) are read to their end. A regular file that another program cuts short
// while it is mapped ends this process (SIGBUS): use it for the system's own files, which are
// only ever replaced by a rename (write_atomic), never rewritten in place.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/io_error.h"
#include "core/result.h"

namespace zx {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return mapping_ != nullptr ? std::string_view(mapping_, size_) : read_; }

 private:
  friend Result<MappedFile, IoError> map_file(const std::filesystem::path& file);
  void release() noexcept;

  const char* mapping_ = nullptr;
  std::size_t size_ = 0;
  std::string read_;  // what was read of a file that is not mapped
};

// The file's bytes; a folder fails with EISDIR.
Result<MappedFile, IoError> map_file(const std::filesystem::path& file);

}  // namespace zx
