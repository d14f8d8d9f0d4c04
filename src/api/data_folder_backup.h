#pragma once
// Backups of the live program's data folder, below the routes of "/api/backup": what a backup
// takes, the restore of an archive into the data folder with the swap of the stores it replaced
// (without a restart), the check of an archive's settings files, and the clean-up at start.
//
// One backup or restore runs at a time. A restore checks the archive, its settings files, the song
// library and the bible modules it holds before it writes anything; it writes the media, bibles and settings
// first while requests go on, then closes the store gate (context.gate) for the library file and
// the swap of every store, so each request sees the old stores or the new ones.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/context.h"
#include "core/result.h"
#include "services/backup.h"
#include "services/backup_restore.h"

namespace zx::api {

// What a backup of the running program takes: the data folder's sources, or without one the
// library, bible and media paths in use; then the bible in use and the CCLI files when missing.
services::BackupSources data_folder_backup_sources(const StoragePaths& paths,
                                                   const std::shared_ptr<songs::CcliStore>& ccli);

// What saves, uploads, package imports and restores that were killed left in the data folder,
// removed at start (remove_stale_temporaries): in the folder itself (with restores' spool
// folders), "bibles", "bibles/backup", and "media" with its subfolders (with package imports'
// spool folders).
void remove_stale_data_temporaries(const std::filesystem::path& data_dir);

// The report, or the Swedish reason (400). Nothing is written unless the archive, its song
// library and its bible modules all read.
Result<services::RestoreReport, std::string> handle_backup_restore(const BroadcastContext& context,
                                                                   std::string_view archive);
// The same for an archive on disk (an upload the server kept there), read entry by entry.
Result<services::RestoreReport, std::string> handle_backup_restore_file(const BroadcastContext& context,
                                                                        const std::filesystem::path& archive);

// Every settings file of the archive ("ccli.json", "ccli-usage.json", "translate.json",
// "bible-display.json", "mixer.json") read as the program reads it: none, or the Swedish reason
// naming the first file that does not read. Nothing is written outside a private folder.
std::optional<std::string> check_backup_settings(const services::BackupContents& contents);

}  // namespace zx::api
