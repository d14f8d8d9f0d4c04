#pragma once
// The `song` commands: song files and the song library.
#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"

namespace zx::app::commands {

Result<void, AppError> song_parse(const cli::SongSubcommand::Parse& command);
Result<void, AppError> song_slides(const cli::SongSubcommand::Slides& command);
Result<void, AppError> song_import_zintra(const cli::SongSubcommand::ImportZintra& command);
Result<void, AppError> song_search(const cli::SongSubcommand::Search& command);
Result<void, AppError> song_show(const cli::SongSubcommand::Show& command);

// "ingen sång med id <id>".
AppError no_song_with_id(std::int64_t id);

}  // namespace zx::app::commands
