#pragma once
// The `record` commands: show the sermon recording's `ffmpeg` line and the mixer probe packet;
// nothing is started, created or sent.
#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"

namespace zx::app::commands {

Result<void, AppError> record_plan(const cli::RecordSubcommand::Plan& command);
Result<void, AppError> record_x32_ping(const cli::RecordSubcommand::X32Ping& command);

}  // namespace zx::app::commands
