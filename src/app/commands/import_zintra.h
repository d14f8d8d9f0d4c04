#pragma once
// The top-level `import-zintra`: the Zintra program's data (its data folder, a zip of it, or
// one of its databases) brought into a data folder and its song library.
#include <filesystem>

#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"
#include "services/zintra_import_report.h"

namespace zx::songs {
struct SongLibrary;
}

namespace zx::app::commands {

Result<void, AppError> import_zintra(const cli::CliCommand::ImportZintra& command);

}  // namespace zx::app::commands
