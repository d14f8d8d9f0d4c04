/*
 * Appends timestamped entries to a log file and moves the log aside once it outgrows a limit. The
 * two-argument write_diagnostics picks the folder and reads the clock, then hands over to the
 * four-argument one, which creates the folder, rotates, formats and appends. The folder override
 * is the state shared between calls, guarded by folder_mutex.
 */
#include "core/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "core/data_dir.h"
#include "core/utc_time.h"

namespace zx {
namespace {

std::mutex folder_mutex;
// Built on first use; callers hold folder_mutex while they touch the returned reference.
std::optional<std::filesystem::path>& folder_override() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

void append_all(const std::filesystem::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // write may take only part of the bytes, so the rest is offered again; a signal retries, and
  // another failure leaves the entry cut short.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace

std::string diagnostics_entry(std::int64_t unix_seconds, std::string_view title, std::string_view text) {
  std::string entry;
  entry.reserve(title.size() + text.size() + 40);
  entry += '[';
  entry += format_utc_stamp(unix_seconds);
  entry += "] ";
  entry += title;
  entry += "\r\n";
  entry += text;
  entry += "\r\n\r\n";
  return entry;
}

void write_diagnostics(const std::filesystem::path& folder, std::string_view title,
                       std::string_view text, std::int64_t unix_seconds) {
  try {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto log = folder / "diagnos.txt";
    auto size = std::filesystem::file_size(log, ec);
    // A missing log sets ec, which skips the rotation. The rename replaces an earlier gammal.txt.
    if (!ec && size > kDiagnosticsRotateSize) {
      std::filesystem::rename(log, folder / "gammal.txt", ec);
    }
    append_all(log, diagnostics_entry(unix_seconds, title, text));
  } catch (...) {
    // The log is the last resort; nothing may escape from writing it.
  }
}

void write_diagnostics(std::string_view title, std::string_view text) {
  try {
    write_diagnostics(diagnostics_folder(), title, text, read_unix_seconds());
  } catch (...) {
  }
}

std::filesystem::path diagnostics_folder() {
  {
    std::lock_guard lock(folder_mutex);
    // The path is copied out before the lock is released.
    if (folder_override()) return *folder_override();
  }
  return default_data_dir();
}

void set_diagnostics_folder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(folder_mutex);
  folder_override() = std::move(folder);
}

}  // namespace zx
