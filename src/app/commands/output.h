#pragma once
// What the offline commands print: text on standard output or standard error, paths as shown to
// the user, and output that may go to a file instead (`--out`).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/io_error.h"
#include "core/result.h"

namespace zx::app::commands {

// Writes the text as it is, with no line feed added; errors of the stream are not reported.
void print_out(std::string_view text);
void print_err(std::string_view text);

// A path as the user reads it: its bytes as UTF-8, invalid sequences replaced.
std::string display_path(const std::filesystem::path& path);

// Without a path the text goes to standard output exactly. With one it replaces that file
// (through a temporary file and a rename) and "skrev <path>" is printed; on failure the
// system's error is returned and nothing is printed.
Result<void, IoError> write_output(const std::optional<std::filesystem::path>& out, std::string_view text);

}  // namespace zx::app::commands
