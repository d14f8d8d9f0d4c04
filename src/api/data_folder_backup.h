#pragma once
// Backups of the live program's data folder, below the routes of "/api/backup": what a backup
// takes, the restore of an archive into the data folder with the swap of the stores it replaced
// (without a restart; the check of an archive's settings files and its spool folder are
// services/backup_restore.h's, shared with the offline restore), and the clean-up at start.
//
// One backup or restore runs at a time. A restore checks the archive, its settings files, the song
// library and the bible modules it holds before it writes anything; it writes the media while
// requests go on, then closes the store gate (context.gate) for the settings, the bibles, the
// library file, their reading and the swap of every store, so each request sees the old stores or
// the new ones. From its start to its end the saves of what it replaces are refused
// (StoreGate::save_pass), and the swap moves every setting's version (StoreGate::restores).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/context.h"
#include "core/result.h"
#include "core/temp_dir.h"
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
// library and its bible modules all read. A media file of the archive whose place is a file the
// running order `live` stores or shows, the theme's picture, or a file of the media folder's
// record is written beside it under a name of its own (keep_restored_media_apart): the restore
// never changes what is shown, and "files" names where each file went.
Result<services::RestoreReport, std::string> handle_backup_restore(const BroadcastContext& context,
                                                                   std::string_view archive,
                                                                   const SharedPresenter* live = nullptr);
// The same for an archive on disk (an upload the server kept there), read entry by entry.
Result<services::RestoreReport, std::string> handle_backup_restore_file(const BroadcastContext& context,
                                                                        const std::filesystem::path& archive,
                                                                        const SharedPresenter* live = nullptr);

// What a restore that wrote `files` (archive paths) replaced, in the operator's words and in this
// order, each once: "sångdatabasen", "biblarna", "media", "CCLI-licensen", "CCLI-användningen",
// "översättningsinställningarna", "biblarna som visas", "mixerns kanalnamn".
std::vector<std::string> restored_parts(const std::vector<std::string>& files);

}  // namespace zx::api
