#pragma once
// The diagnostics log: `diagnos.txt` (and the previous one, `gammal.txt`) in the default data
// folder, written only on a fatal error or an internal failure.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zx {

// A log larger than this is moved to `gammal.txt` before the next entry.
inline constexpr std::uintmax_t kDiagnosticsRotateSize = 262144;

// Appends "[<stamp>] <title>\r\n<text>\r\n\r\n" to the log in diagnostics_folder(), now.
// Never fails: every file-system failure is ignored. Takes no lock.
void write_diagnostics(std::string_view title, std::string_view text);
// The same in `folder` with the clock read as `unix_seconds`.
void write_diagnostics(const std::filesystem::path& folder, std::string_view title,
                       std::string_view text, std::int64_t unix_seconds);

// One entry's bytes.
std::string diagnostics_entry(std::int64_t unix_seconds, std::string_view title, std::string_view text);

// The folder of the log: default_data_dir(), whatever data folder a command names. Test
// programs point it elsewhere with set_diagnostics_folder (none restores the default).
std::filesystem::path diagnostics_folder();
void set_diagnostics_folder(std::optional<std::filesystem::path> folder);

}  // namespace zx
