#pragma once
// The `captions` commands: a service file's slides as timed subtitles.
#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"

namespace zx::app::commands {

// `captions srt` and `captions vtt`: one cue of `seconds` per slide, 0.05 s apart, to `--out`
// (through a temporary file) or standard output.
Result<void, AppError> captions_srt(const cli::CaptionsSubcommand::Srt& command);
Result<void, AppError> captions_vtt(const cli::CaptionsSubcommand::Vtt& command);

}  // namespace zx::app::commands
