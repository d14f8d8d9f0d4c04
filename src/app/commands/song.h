#pragma once
// The `song` commands: song files and the song library.
#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"

namespace zx::app::commands {

Result<void, AppError> song_search(const cli::SongSubcommand::Search& command);

}  // namespace zx::app::commands
