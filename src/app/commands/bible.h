#pragma once
// The `bible` commands and the bible texts the commands show.
#include <string>

#include "app/app_error.h"
#include "app/cli/cli.h"
#include "bibles/reference.h"
#include "core/result.h"

namespace zx::app::commands {

// The reference as the commands show it: the book's Swedish abbreviation, a blank, chapter,
// ":" and the first verse, then "-" and the last verse when they differ ("Joh 3:1-65535" for
// a whole chapter).
std::string reference_display_text(const bibles::BibleReference& reference);

Result<void, AppError> bible_parse_ref(const cli::BibleSubcommand::ParseRef& command);
Result<void, AppError> bible_lookup(const cli::BibleSubcommand::Lookup& command);
Result<void, AppError> bible_import(const cli::BibleSubcommand::Import& command);

// `present`: the slides of a service file.
Result<void, AppError> present(const cli::CliCommand::Present& command);

}  // namespace zx::app::commands
