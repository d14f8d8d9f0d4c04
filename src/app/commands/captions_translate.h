#pragma once
// `captions translate`: a service's slides as SRT captions in another language.
#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"

namespace zx::app::commands {

// With `--dry-run` prints the request of every line and sends nothing; with a placeholder `--api`
// uses the built-in demo glossary; otherwise the translation service at `--api` (key from
// ZINTRA_TRANSLATE_KEY). The SRT goes to `--out` or standard output.
Result<void, AppError> captions_translate(const cli::CaptionsSubcommand::Translate& command);

}  // namespace zx::app::commands
