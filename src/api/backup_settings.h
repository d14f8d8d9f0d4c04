#pragma once
// How the program reads each settings file a backup archive may hold, as it reads it at start:
// for the check of an archive before a restore writes anything (services::check_backup_settings),
// by the restore route and the offline `backup restore` alike.
#include <span>

#include "services/backup_restore.h"

namespace zx::api {

// "ccli.json", "ccli-usage.json", "translate.json", "bible-display.json", "mixer.json".
std::span<const services::BackupSettingsReader> backup_settings_readers();

}  // namespace zx::api
