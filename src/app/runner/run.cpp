#include "app/runner/run.h"

#include <cstdio>

#include "app/runner/command_table.h"
#include "app/runner/live.h"
#include "core/data_dir.h"
#include "core/process_end.h"

namespace zx::app::runner {
namespace {

void write_all(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

Result<void, AppError> run_window_mode(std::uint16_t port) {
  // The window is loaded first: its error box shows the start-up's failures too, and a missing
  // module fails before anything starts.
  auto window = WindowModule::load_beside_executable();
  if (!window) return fail(app_error(std::move(window.error())));
  window->install_error_box();
  const auto data_dir = default_data_dir();
  // The folder's hardware.json is made by the live start-up once it holds the folder, so a
  // second program refused there writes nothing into it.
  write_all(stderr, std::string(kWindowModeLine) + "\n");
  return run_live(window_mode_options(data_dir, port), &*window);
}

}  // namespace

cli::LiveOptions window_mode_options(const std::filesystem::path& data_dir, std::uint16_t port) {
  cli::LiveOptions options;
  options.port = port;
  options.bind = cli::kDefaultBind;
  options.target = cli::kDefaultTarget;
  options.source = cli::kDefaultSource;
  options.data = data_dir;
  options.require_token = false;
  return options;
}

Result<void, AppError> run(const std::vector<std::string>& args) {
  auto parsed = cli::parse_command_line(args);
  if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
    write_all(stdout, exit->out);
    write_all(stderr, exit->err);
    end_process(exit->code);
  }
  const auto& line = std::get<cli::Cli>(parsed);
  if (!line.command) return run_window_mode(line.window_port.value_or(cli::kDefaultPort));
  return dispatch(*line.command);
}

}  // namespace zx::app::runner
