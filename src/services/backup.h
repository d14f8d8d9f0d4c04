#pragma once
// The backup ".zinxbak": one zip file with a church's data (the song library, the bible
// modules, the media folder and the settings files that belong in a backup), beside the
// manifest "backup.json" and the read-me "LASMIG.txt". Built, recognised and read here; the
// restores write the files of read_backup, and only paths is_restorable_backup_path accepts.
//
// Entries in order: "backup.json", "LASMIG.txt", "library.sqlite", the bible modules
// ("bibel.json" or "bibles/<name>"), "media/<path>" for each media file, the settings files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/utc_time.h"
#include "services/package.h"
#include "services/service_error.h"

namespace zx::services {

inline constexpr std::string_view kBackupFormat = "zintrax.backup.v1";

// What a backup is to hold. Paths that are missing, or are not files (folders for media_dir),
// are left out without a word.
struct BackupSources {
  std::vector<std::filesystem::path> bibles;       // in the order written
  std::vector<std::filesystem::path> extra_files;  // settings files, in the order written
  std::optional<std::filesystem::path> library;    // a snapshot copy of the song library
  std::optional<std::filesystem::path> media_dir;  // backed up with all its subfolders

  bool operator==(const BackupSources&) const = default;
};

// "backup.json".
struct BackupManifest {
  std::string format;              // "zintrax.backup.v1"
  std::uint64_t created_unix = 0;  // seconds since 1970
  std::vector<std::string> files;  // entry names of the backed-up files, in archive order

  bool operator==(const BackupManifest&) const = default;
};

struct BackupContents {
  BackupManifest manifest;
  std::vector<PackedFile> files;  // every other file, sanitised paths, in archive order
  // Link entries below "media/" (an archiver's "zip -y"): never written, named to the user (as
  // the archive spells them), in archive order. A backup we write holds none; a link anywhere else refuses the archive.
  std::vector<std::string> links;

  bool operator==(const BackupContents&) const = default;
};

// True for a zip archive holding an entry named "backup.json" in any folder. Never fails.
bool is_backup_zip(std::string_view bytes);
// The same for an archive on disk, from its directory alone.
bool is_backup_zip_file(const std::filesystem::path& file);

// "sakerhetskopia-<seconds since 1970>.zinxbak".
std::string make_backup_file_name(std::int64_t unix_seconds = zx::read_unix_seconds());

// The text of "LASMIG.txt".
std::string make_backup_readme();

// The settings files of a data folder that a backup holds, those that exist, in this order:
// ccli.json, ccli-usage.json, translate.json, bible-display.json, mixer.json.
std::vector<std::filesystem::path> list_existing_config_files(const std::filesystem::path& folder);

// "bibel.json" of the folder and the "*.json" files directly in its "bibles" folder, sorted by
// path. Never fails: what cannot be listed is left out.
std::vector<std::filesystem::path> find_bible_module_files(const std::filesystem::path& folder);

// The sources of a data folder. Callers replace `library` by a snapshot copy of the live file.
BackupSources backup_sources_of(const std::filesystem::path& data_folder);

// The manifest as pretty JSON (two-space indent): "format", "created_unix", "files".
std::string serialize_backup_manifest(const BackupManifest& manifest);
// Reads a manifest (object or array form; unknown keys skipped). Failure: Json.
Result<BackupManifest, ServiceError> parse_backup_manifest_json(std::string_view text);

// The backup as zip bytes, every source read whole first. A backup that read_backup could not
// read back (more than `budget` bytes to unpack) is refused before anything is compressed.
// `now` is the manifest's time; `budget` is the unpack budget (only tests pass others).
Result<std::string, ServiceError> write_backup(const BackupSources& sources,
                                               std::int64_t now = zx::read_unix_seconds(),
                                               std::uint64_t budget = kUnpackBudget);

// The same archive written straight into `target` (through a temporary file beside it and a
// rename), each source read while it is compressed, so memory stays small.
Result<void, ServiceError> write_backup_file(const BackupSources& sources, const std::filesystem::path& target,
                                             std::int64_t now = zx::read_unix_seconds(),
                                             std::uint64_t budget = kUnpackBudget);

// The manifest and every file of a backup, within the unpack budget. Paths are sanitised. The
// archive is refused from its declared sizes before anything is inflated. With `spool_folder`
// (an empty private folder of the caller's), every file but the settings files (read whole
// wherever they are restored) is inflated into a file there (PackedFile::spooled), one chunk in
// memory at a time, instead of memory.
Result<BackupContents, ServiceError> read_backup(std::string_view bytes, std::uint64_t budget = kUnpackBudget,
                                                 const std::filesystem::path& spool_folder = {});
// read_backup for an archive on disk.
Result<BackupContents, ServiceError> read_backup_file(const std::filesystem::path& archive,
                                                      std::uint64_t budget = kUnpackBudget,
                                                      const std::filesystem::path& spool_folder = {});

// True for a path that a backup makes and a restore may write: "library.sqlite", "bibel.json",
// "bibles/<name>.json", "media/…" (no part beginning with "."), and the settings files of
// list_existing_config_files. Never "operator-token.txt" or any other file.
bool is_restorable_backup_path(std::string_view path);

// A "media/…" path below the media folder that a restore leaves out (and says so) instead of
// refusing the archive: one of its parts is no name the program stores (safe_file_name: a
// control character, a bidirectional override), such as a file another program put into the
// media folder before it was backed up. Hidden parts still refuse the archive.
bool is_left_out_backup_path(std::string_view path);

// A failure of reading or restoring a backup in words that fit a backup: "säkerhetskopians fil
// gick inte att läsa eller återställa: …" for Io, "ogiltig UTF-8 i säkerhetskopian" for Utf8, display_text otherwise.
std::string backup_error_text(const ServiceError& error);

}  // namespace zx::services
