#pragma once
// The `ccli` commands: the CCLI licence, usage log and report of a data folder.
#include <filesystem>
#include <optional>

#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/environment.h"
#include "core/result.h"
#include "songs/ccli.h"

namespace zx::app::commands {

// The CCLI store of the data folder: `data`, else `ZINTRA_DATA`; without either a hint to give one.
Result<songs::CcliStore, AppError> load_ccli_state(const std::optional<std::filesystem::path>& data,
                                                   const Environment& env);

Result<void, AppError> ccli_status(const cli::CcliSubcommand::Status& command);
Result<void, AppError> ccli_report(const cli::CcliSubcommand::Report& command);
// Sends the usage report to the stored report address and prints where it went.
Result<void, AppError> ccli_submit(const cli::CcliSubcommand::Submit& command);
Result<void, AppError> ccli_set_license(const cli::CcliSubcommand::SetLicense& command);

}  // namespace zx::app::commands
