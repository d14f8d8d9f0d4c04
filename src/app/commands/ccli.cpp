/*
 * Each command finds the data folder, opens the CCLI store in it and hands the store to the songs
 * module for printing, reporting, sending or updating. Status, report and submit share
 * load_ccli_state and take no lock here. Setting the licence goes its own way, because the store
 * must be opened only after the lock on the settings file is held. Every failure is turned into an
 * AppError and returned at once, so a success line is printed only after the work is done.
 */
#include "app/commands/ccli.h"

#include "app/commands/output.h"
#include "app/commands/printouts.h"
#include "core/data_dir.h"
#include "core/file_lock.h"
#include "core/unicode.h"
#include "songs/ccli_report.h"
#include "songs/ccli_submit.h"

namespace zx::app::commands {

using cli::CcliSubcommand;

namespace {

// Two layers are opened here: the Result tells whether the lookup failed, the optional inside it
// whether a folder was named at all. Only the second case gives the hint, and the double
// dereference at the end relies on both checks.
Result<std::filesystem::path, AppError> ccli_dir(const std::optional<std::filesystem::path>& data,
                                                 const Environment& env) {
  auto dir = resolve_data_dir(data, env);
  if (!dir) return fail(app_error(dir.error()));
  if (!*dir) return fail(app_error("ange --data ./voved-data (eller ZINTRA_DATA) för CCLI-rapporten"));
  return std::move(**dir);
}

}  // namespace

Result<songs::CcliStore, AppError> load_ccli_state(const std::optional<std::filesystem::path>& data,
                                                   const Environment& env) {
  auto dir = ccli_dir(data, env);
  if (!dir) return fail(dir.error());
  auto store = songs::open_ccli_store(*dir);
  if (!store) return fail(app_error(store.error()));
  return std::move(*store);
}

Result<void, AppError> ccli_status(const CcliSubcommand::Status& command) {
  auto store = load_ccli_state(command.data, Environment::from_process());
  if (!store) return fail(store.error());
  print_ccli_status(*store);
  return {};
}

Result<void, AppError> ccli_report(const CcliSubcommand::Report& command) {
  auto store = load_ccli_state(command.data, Environment::from_process());
  if (!store) return fail(store.error());
  auto written = write_output(command.out, songs::write_ccli_report(*store));
  if (!written) return fail(app_error(written.error()));
  return {};
}

// On success the songs module returns the sentence to show, so only the line break is added here.
Result<void, AppError> ccli_submit(const CcliSubcommand::Submit& command) {
  auto store = load_ccli_state(command.data, Environment::from_process());
  if (!store) return fail(store.error());
  auto sent = songs::submit_ccli_report(*store);
  if (!sent) return fail(app_error(sent.error()));
  print_out(*sent + "\n");
  return {};
}

Result<void, AppError> ccli_set_license(const CcliSubcommand::SetLicense& command) {
  // A blank number would leave the stored licence as it is; saying it was saved would be false.
  if (zx::is_blank(command.number)) {
    return fail(app_error("ange ett CCLI-licensnummer — NUMMER får inte vara tomt"));
  }
  const Environment env = Environment::from_process();
  auto dir = ccli_dir(command.data, env);
  if (!dir) return fail(dir.error());
  // The settings are read, changed and written back under the lock of "ccli.json", so another
  // writer of the same file never loses its change or has it lost.
  std::error_code ec;
  // The first licence may be saved to a folder that does not exist yet. For a folder already there
  // create_directories reports no error.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(app_error(IoError{ec}));
  const auto settings_file = *dir / "ccli.json";
  auto lock = lock_for_update(settings_file);
  if (!lock) return fail(app_error(lock_failure_text(settings_file, lock.error())));
  // load_ccli_state is not used here, since it would read the settings without regard to the lock.
  // Opened earlier, the store could hold values that another writer has since replaced.
  auto store = songs::open_ccli_store(*dir);
  if (!store) return fail(app_error(store.error()));
  // An option counts as given even when it is blank, so `--church "  "` still hides the
  // environment variable. With neither present an empty optional is passed on, and the stored
  // value is kept.
  std::optional<std::string> church = command.church ? command.church : env.get_text("ZINTRA_CCLI_CHURCH");
  std::optional<std::string> report_url =
      command.report_url ? command.report_url : env.get_text("ZINTRA_CCLI_REPORT_URL");
  auto updated = songs::update_ccli_settings(*store, *lock, command.number, std::move(church), std::move(report_url));
  if (!updated) return fail(app_error(updated.error()));
  print_out("sparade CCLI-licens " + command.number + " i " + display_path(songs::ccli_store_dir(*store)) + "\n");
  return {};
}

}  // namespace zx::app::commands
