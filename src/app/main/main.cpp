// The program entry: runs the command line and reports a failure on standard error, in the
// diagnostics log and in the error box; an internal failure that reaches here ends with 101.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/runner/run.h"
#include "core/diagnostics.h"
#include "core/message_box.h"
#include "core/panic.h"
#include "core/process_end.h"
#include "core/version.h"

int main(int argc, char** argv) {
  zx::install_terminate_handler();
  try {
    const std::vector<std::string> args(argv, argv + argc);
    auto result = zx::app::runner::run(args);
    if (result) zx::end_process(0);

    const std::string text = zx::app::display_text(result.error());
    const std::string line = "fel: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    zx::write_diagnostics("Programmet stoppades", text);
    zx::show_error_box(zx::program_name(), text);
    zx::end_process(1);
  } catch (...) {
    zx::report_escaped_exception(std::current_exception());
    zx::end_process(zx::kPanicExitCode);
  }
}
