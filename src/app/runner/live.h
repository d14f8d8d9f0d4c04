#pragma once
// The live side: the HTTP server with its pages, the devices and the background threads, run by
// window mode (with the control window) and by `live` (with the console operator loop).
#include <filesystem>
#include <string>

#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"
#include "live/translate_settings.h"

namespace zx::app::runner {

// Returns when the window closes (`window`) or the console loop ends.
Result<void, AppError> run_live(const cli::LiveOptions& options, bool window);

// The data folder (created when missing) and its "translate.json": a missing or blank file gives
// the defaults; the error is the system's or the reader's text.
Result<live::TranslateSettings, std::string> load_translate_settings(const std::filesystem::path& data_dir);

}  // namespace zx::app::runner
