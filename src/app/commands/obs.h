#pragma once
// The `obs` commands: print the obs-websocket message the OBS client would send; nothing connects.
#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"

namespace zx::app::commands {

Result<void, AppError> obs_identify(const cli::ObsSubcommand::Identify& command);
Result<void, AppError> obs_scene(const cli::ObsSubcommand::Scene& command);
Result<void, AppError> obs_start_record(const cli::ObsSubcommand::StartRecord& command);
Result<void, AppError> obs_stop_record(const cli::ObsSubcommand::StopRecord& command);

}  // namespace zx::app::commands
