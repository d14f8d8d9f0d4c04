/*
 * Writes text by its length, so zero bytes pass through unchanged, and sends it to a file instead
 * when a path is given.
 */
#include "app/commands/output.h"

#include <cstdio>

#include "core/utf8.h"
#include "core/write_atomic.h"

namespace zx::app::commands {

void print_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void print_err(std::string_view text) {
  // Standard output may be buffered; flushing it first keeps the two streams in order when they
  // share a terminal.
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string display_path(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

Result<void, IoError> write_output(const std::optional<std::filesystem::path>& out, std::string_view text) {
  if (!out) {
    print_out(text);
    return {};
  }
  auto written = write_atomic(*out, text);
  if (!written) return fail(written.error());
  print_out("skrev " + display_path(*out) + "\n");
  return {};
}

}  // namespace zx::app::commands
