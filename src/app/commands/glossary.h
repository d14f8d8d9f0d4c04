#pragma once
// The `glossary` commands: the review sheet of the translation glossaries, out and back in.
#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"

namespace zx::app::commands {

// Writes the CSV of every unverified entry in the folder to `--out` or standard output.
Result<void, AppError> glossary_export_review(const cli::GlossarySubcommand::ExportReview& command);
// Applies a filled-in sheet to the glossary files and prints the counts and the notes.
Result<void, AppError> glossary_import_review(const cli::GlossarySubcommand::ImportReview& command);

}  // namespace zx::app::commands
