#include "app/commands/backup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "api/data_folder_backup.h"
#include "app/commands/output.h"
#include "app/commands/service.h"
#include "core/data_dir.h"
#include "core/environment.h"
#include "core/paths.h"
#include "core/read_capped.h"
#include "core/temp_dir.h"
#include "services/backup.h"
#include "services/backup_restore.h"
#include "services/restore_marker.h"
#include "services/package.h"
#include "songs/library.h"

namespace zx::app::commands {

namespace fs = std::filesystem;
using cli::BackupSubcommand;

std::string path_error_text(const fs::path& path, const IoError& error) {
  return display_path(path) + ": " + swedish_reason(error);
}

namespace {

// A backup larger than the restore may unpack could never be restored; no more is read.
Result<std::string, AppError> read_backup_bytes(const fs::path& path) {
  auto bytes = read_file_capped(path, services::kUnpackBudget);
  if (!bytes) return fail(app_error(path_error_text(path, bytes.error())));
  if (bytes->size() > services::kUnpackBudget) return fail(app_error("filen är för stor (max 1 GB)"));
  return std::move(*bytes);
}

// The library's snapshot lives in a private folder of its own, removed on every way out; one
// left by a run that was killed is removed by the next run.
constexpr std::string_view kSnapshotPrefix = "zintrax-cli-snap";

}  // namespace

Result<void, AppError> backup_create(const BackupSubcommand::Create& command) {
  const Environment env = Environment::from_process();
  auto data = resolve_data_dir(command.data, env);
  if (!data) return fail(app_error(data.error()));

  services::BackupSources sources = *data ? services::backup_sources_of(**data) : services::BackupSources{};

  std::optional<fs::path> library = command.library;
  if (!library) {
    if (auto value = env.get("ZINTRA_LIBRARY")) library = fs::path(*value);
  }
  if (!library) library = sources.library;

  std::optional<fs::path> bible = command.bible;
  if (!bible) {
    if (auto value = env.get("ZINTRA_BIBLE")) bible = fs::path(*value);
  }
  if (bible && std::find(sources.bibles.begin(), sources.bibles.end(), *bible) == sources.bibles.end()) {
    sources.bibles.push_back(*bible);
  }

  if (command.media) {
    sources.media_dir = command.media;
  } else if (!sources.media_dir && *data) {
    sources.media_dir = **data / "media";
  }

  // The live library may be written while the backup runs: back up a consistent copy of it.
  remove_stale_temp_dirs(kSnapshotPrefix);
  TempDir snapshot;
  sources.library = library;
  std::error_code ec;
  if (library && fs::is_regular_file(*library, ec)) {
    if (auto opened = songs::open_song_library(*library)) {
      auto folder = make_owned_temp_dir(kSnapshotPrefix);
      if (!folder) return fail(app_error(folder.error()));
      snapshot = std::move(*folder);
      const fs::path target = snapshot.path() / "library.sqlite";
      auto copied = songs::backup_song_library(*opened, target);
      if (!copied) return fail(app_error(copied.error()));
      sources.library = target;
    }
  }

  const fs::path target = command.out ? *command.out : fs::path(services::make_backup_file_name());
  auto written = services::write_backup_file(sources, target);
  if (!written) return fail(app_error(written.error()));
  const auto size = fs::file_size(target, ec);
  if (ec) return fail(app_error(path_error_text(target, IoError{ec})));

  print_out("skrev " + display_path(target) + " (" + std::to_string(size) + " byte)\n");
  if (size > kMailSizeLimit) {
    print_err("varning: filen är större än ~25 MB — mejla den inte. USB, share eller moln.\n");
  }
  return {};
}

Result<void, AppError> backup_restore(const BackupSubcommand::Restore& command) {
  // An earlier restore into the folder that did not finish is rolled back first; one that cannot
  // be stops this one, so its copies are never taken for the files before it.
  if (auto recovered = services::recover_unfinished_restore(command.dir)) {
    print_err("obs: " + *recovered + "\n");
    if (fs::exists(services::restore_marker_path(command.dir))) return fail(app_error(std::move(*recovered)));
  }
  auto bytes = read_backup_bytes(command.file);
  if (!bytes) return fail(bytes.error());
  auto contents = services::read_backup(*bytes);
  if (!contents) return fail(app_error(services::backup_error_text(contents.error())));
  // A settings file that does not read would stop the next start: nothing is written then.
  if (auto refused = api::check_backup_settings(*contents)) return fail(app_error(std::move(*refused)));
  auto report = services::restore_backup_contents(*contents, command.dir);
  if (!report) return fail(app_error(services::backup_error_text(report.error())));
  print_out("återställde " + std::to_string(report->files.size()) + " filer till " + display_path(command.dir) +
            "\n");
  if (report->saved_previous) print_out("tidigare filer finns i " + display_path(report->keep_dir) + "\n");
  for (const auto& path : report->left_out) {
    print_out("utelämnade «" + zx::without_hidden_controls(path) + "»: namnet går inte att spara\n");
  }
  return {};
}

}  // namespace zx::app::commands
