#pragma once
// The live side: the HTTP server with its pages, the devices and the background threads, run by
// window mode (with the control window) and by `live` (with the console operator loop).
#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"

namespace zx::app::runner {

// Returns when the window closes (`window`) or the console loop ends.
Result<void, AppError> run_live(const cli::LiveOptions& options, bool window);

}  // namespace zx::app::runner
