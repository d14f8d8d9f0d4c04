#pragma once
// The `backup` commands and the top-level `import-zintra`: a data folder's backup archives and
// the Zintra program's data brought into a data folder.
#include <filesystem>
#include <string>
#include <system_error>

#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/io_error.h"
#include "core/result.h"

namespace zx::app::commands {

// "«path»: «the system's message»".
std::string path_error_text(const std::filesystem::path& path, const IoError& error);

Result<void, AppError> backup_create(const cli::BackupSubcommand::Create& command);
Result<void, AppError> backup_restore(const cli::BackupSubcommand::Restore& command);

}  // namespace zx::app::commands
