#include "app/commands/backup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "api/backup_settings.h"
#include "app/commands/output.h"
#include "app/commands/service.h"
#include "core/data_dir.h"
#include "core/environment.h"
#include "core/paths.h"
#include "core/read_capped.h"
#include "core/temp_dir.h"
#include "presenter/media_owners.h"
#include "services/backup.h"
#include "services/backup_restore.h"
#include "services/package.h"
#include "services/restore_marker.h"
#include "songs/library.h"

namespace zx::app::commands {

namespace fs = std::filesystem;
using cli::BackupSubcommand;

std::string path_error_text(const fs::path& path, const IoError& error) {
  return display_path(path) + ": " + swedish_reason(error);
}

namespace {

// The library's snapshot lives in a private folder of its own, removed on every way out; one
// left by a run that was killed is removed by the next run.
constexpr std::string_view kSnapshotPrefix = "zintrax-cli-snap";
// Where a restore into a folder that is not there yet keeps the archive's files while it reads.
constexpr std::string_view kRestoreSpoolPrefix = "zintrax-cli-aterstallning";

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
  // Read from the file entry by entry, every file but the settings into a private folder beside
  // the data it replaces: memory holds one chunk of a file, whatever the archive holds.
  if (auto readable = read_file_capped(command.file, 0); !readable) {
    return fail(app_error(path_error_text(command.file, readable.error())));
  }
  // A folder not there yet is made only once the archive has read (by the restore).
  std::error_code ec;
  Result<TempDir, std::string> spool = fail(std::string());
  if (fs::is_directory(command.dir, ec)) {
    spool = services::make_restore_spool_folder(command.dir);
  } else {
    remove_stale_temp_dirs(kRestoreSpoolPrefix);
    auto temp = make_owned_temp_dir(kRestoreSpoolPrefix);
    if (temp) {
      spool = std::move(*temp);
    } else {
      spool = fail(display_text(temp.error()));
    }
  }
  if (!spool) return fail(app_error(std::move(spool.error())));
  auto contents = services::read_backup_file(command.file, services::kUnpackBudget, spool->path());
  if (!contents) return fail(app_error(services::backup_error_text(contents.error())));
  // A settings file that does not read would stop the next start: nothing is written then.
  if (auto refused = services::check_backup_settings(*contents, api::backup_settings_readers())) {
    return fail(app_error(std::move(*refused)));
  }
  // A restored file never takes the place of a file the last run's running order stored.
  if (auto apart = presenter::keep_restored_media_apart(*contents, command.dir,
                                                        presenter::recorded_media_files(command.dir / "media"));
      !apart) {
    return fail(app_error(std::move(apart.error())));
  }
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
