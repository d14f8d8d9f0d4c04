/*
 * Reads the start of a file with plain system calls and compares it with the signatures of SQLite
 * databases and zip archives, so a file's kind is judged by its bytes and not by its name.
 */
#include "songs/file_head.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/io_error.h"

namespace zx::songs {
namespace {

SongError io_failure(const IoError& error) { return SongError{SongError::Kind::Io, display_text(error)}; }

}  // namespace

// The length is checked first, so a shorter or empty file is simply no match.
bool is_sqlite_header(std::string_view bytes) {
  return bytes.size() >= 15 && bytes.substr(0, 15) == "SQLite format 3";
}

bool is_zip_header(std::string_view bytes) {
  return bytes.size() >= 4 && (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4) ||
                               bytes.substr(0, 4) == std::string_view("PK\x05\x06", 4));
}

Result<std::string, SongError> read_file_head(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(SongError{SongError::Kind::Io, file_error_text(file, last_io_error())});
  std::array<char, 16> buffer{};
  ssize_t n = 0;
  do {
    n = ::read(fd, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  // Taken before close, which may overwrite errno.
  const IoError error = last_io_error();
  ::close(fd);
  if (n < 0) return fail(io_failure(error));
  // May be shorter than 16 bytes, and is empty for an empty file.
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace zx::songs
