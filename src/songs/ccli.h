#pragma once
// The CCLI settings and usage log of one data folder: "ccli.json" and "ccli-usage.json", mirrored
// in memory by a CcliStore. Every song shown live is logged at most once per song, service and
// UTC day; the log only grows. The records and the store's handle are in ccli_types.h.
//
// A CcliStore is safe to share between threads: one lock of its own guards the settings, the log
// and the writing of both files, so an older state can never overwrite a newer one on disk. A
// settings save also holds the update lock of "ccli.json" (core/file_lock.h), as every other writer
// of that file does (the `ccli` command, a restore of a backup), taken before the store's lock;
// after a wait of kFileLockWait for it the save fails and writes nothing.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/result.h"
#include "songs/ccli_types.h"
#include "songs/song_error.h"

namespace zx {
class FileLock;  // core/file_lock.h
}

namespace zx::songs {

// Creates the folder if needed and reads both files (missing files read as empty); writes nothing.
// `clock` gives the time of logged uses (the system clock when empty).
Result<CcliStore, SongError> open_ccli_store(const std::filesystem::path& dir, UnixClock clock = {});
const std::filesystem::path& ccli_store_dir(const CcliStore& store);
// The folder joined with "ccli.json" and with "ccli-usage.json".
std::array<std::filesystem::path, 2> ccli_file_paths(const CcliStore& store);
// Reads both files again and replaces settings and log; on failure the store is unchanged.
Result<void, SongError> reload_ccli_store(CcliStore& store);

CcliSettings snapshot_ccli_settings(const CcliStore& store);
// Trims each value (blank becomes absent), writes "ccli.json", then takes the values.
Result<void, SongError> save_ccli_settings(CcliStore& store, CcliSettings settings);
// Replaces only the values given and not blank, keeps the others, and saves.
Result<void, SongError> update_ccli_settings(CcliStore& store, std::optional<std::string> license,
                                             std::optional<std::string> church,
                                             std::optional<std::string> report_url);
// The same for a caller that took the update lock of "ccli.json" itself before it opened the
// store, so its whole read, change and write is under that lock (the lock is not taken twice).
Result<void, SongError> update_ccli_settings(CcliStore& store, const FileLock& held,
                                             std::optional<std::string> license, std::optional<std::string> church,
                                             std::optional<std::string> report_url);

// Logs the use unless its title is blank or it is already logged today for this service (then
// false). A log whose last write failed is written again on the next call, so no event is lost.
Result<bool, SongError> record_song_use(CcliStore& store, SongUse use);

// For views built from the store and kept until it changes (the live state), read without the
// store's lock: a count that grows with every change of the settings (a save, an update, a
// reload; tried or done) and with every failed write of the usage log (a later view must log
// again, so the write is retried), and the store's clock now, whose UTC day is in every key.
std::uint64_t ccli_view_generation(const CcliStore& store);
std::int64_t ccli_clock_seconds(const CcliStore& store);

// The two forms from JSON text (the settings request's body; the files after their byte-order marks).
Result<CcliSettings, json::ReadError> read_ccli_settings(std::string_view text);
Result<UsageFile, json::ReadError> read_usage_file(std::string_view text);

Result<CcliSettings, SongError> load_ccli_settings_file(const std::filesystem::path& file);
Result<std::vector<UsageEvent>, SongError> load_usage_file(const std::filesystem::path& file);

// The de-duplication key: date|service|n:<ccli>, or date|service|t:<title>|a:<authors> without a
// CCLI number (service, title and authors lower-cased; everything trimmed).
std::string make_usage_key(std::string_view date, std::string_view service, const std::optional<std::string>& ccli,
                           std::string_view title, std::string_view authors);

// File forms (pretty, absent values left out) and the event object of the status and of the
// report submission (compact or pretty, as the writer is).
std::string ccli_settings_to_json(const CcliSettings& settings);
std::string usage_file_to_json(const UsageFile& log);

}  // namespace zx::songs
