#pragma once
// The program under the entry: reads the command line, then runs window mode or one command.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"

namespace zx::app::runner {

inline constexpr std::string_view kWindowModeLine =
    "zintrax — kontrollen öppnas i ett programfönster. Stäng fönstret för att avsluta.";

// The live options of window mode: every field at its default, bound to all IPv4 interfaces,
// with `data_dir` as the data folder.
cli::LiveOptions window_mode_options(const std::filesystem::path& data_dir, std::uint16_t port = cli::kDefaultPort);

// Parses `args` (the program's own arguments, its name first). Help, version and usage errors
// end the process here with the parser's status (0 or 2). Without a command, window mode;
// otherwise the command, on this thread. Returns the result of the work.
Result<void, AppError> run(const std::vector<std::string>& args);

}  // namespace zx::app::runner
