#pragma once
// The live side: the HTTP server with its pages, the devices and the background threads, run by
// window mode (with the control window) and by `live` (with the console operator loop).
#include <filesystem>
#include <string>

#include "app/app_error.h"
#include "app/cli/cli.h"
#include "app/runner/window_module.h"
#include "core/result.h"
#include "translation/translate_settings.h"

namespace zx::app::runner {

// With a `window`, the control window is the operator's (window mode) and its closing ends the
// live side; without one, the console loop is. Returns when either ends.
Result<void, AppError> run_live(const cli::LiveOptions& options, const WindowModule* window);

// The data folder (created when missing) and its "translate.json": a missing or blank file gives
// the defaults; the error is the system's or the reader's text.
Result<translation::TranslateSettings, std::string> load_translate_settings(const std::filesystem::path& data_dir);

}  // namespace zx::app::runner
