/*
 * Keeps a store of settings and a log of used songs, held in memory and mirrored in two JSON files
 * of one folder. Opening or reloading reads both files; after that, a settings change goes to its
 * file first and to memory second, while a new log event goes to memory first and the whole log is
 * then rewritten. One mutex guards settings, log, keys and the remembered write error. Settings
 * changes also hold the update lock of their file, taken before the mutex. A generation counter,
 * readable without the mutex, advances on reloads, settings saves and failed log writes.
 */
#include "songs/ccli.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/file_lock.h"
#include "core/io_error.h"
#include "core/json/record.h"
#include "core/unicode.h"
#include "core/utc_time.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "songs/ccli_impl.h"
#include "songs/ccli_records.h"

namespace zx::songs {

namespace {

constexpr std::string_view kSettingsFile = "ccli.json";
constexpr std::string_view kUsageFile = "ccli-usage.json";
constexpr std::string_view kDefaultService = "Gudstjänst";

SongError io_error(const std::error_code& code) {
  return SongError{SongError::Kind::Io, swedish_reason(IoError{code})};
}
SongError io_error(const IoError& error) { return SongError{SongError::Kind::Io, zx::display_text(error)}; }

// The text of a file, or none when there is no regular file at the path.
Result<std::optional<std::string>, SongError> read_text_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::optional<std::string>{};
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return fail(io_error(std::error_code(errno, std::generic_category())));
  std::string text;
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
    text.append(buffer, n);
    // A short read means end of file or an error; ferror below tells which.
    if (n < sizeof buffer) break;
  }
  const bool failed = std::ferror(in) != 0;
  // Taken before fclose, which may overwrite errno.
  const int error = errno;
  std::fclose(in);
  if (failed) return fail(io_error(std::error_code(error, std::generic_category())));
  if (!is_valid_utf8(text)) return fail(SongError{SongError::Kind::Io, "filen är inte giltig UTF-8-text"});
  return std::optional<std::string>{std::move(text)};
}

// Reads a file of the store: missing or blank (after byte-order marks) gives T{}.
template <class T>
Result<T, SongError> load_json_file(const std::filesystem::path& file) {
  auto text = read_text_file(file);
  if (!text) return fail(text.error());
  if (!*text) return T{};
  // The view points into `text`, which must outlive the parsing below.
  const std::string_view body = trim_white_space(skip_utf8_boms(**text));
  if (body.empty()) return T{};
  auto read = json::read_record<T>(body);
  if (!read) return fail(SongError{SongError::Kind::Json, std::move(read.error().message)});
  return std::move(*read);
}

// Uses the injected clock if there is one, else the system's. Times before 1970 become 0, since
// record_song_use casts the result to an unsigned number: -5 would otherwise turn into a huge time
// stamp.
std::int64_t now(const CcliStore::Impl& impl) {
  const std::int64_t seconds = impl.clock ? impl.clock() : read_unix_seconds();
  return seconds < 0 ? 0 : seconds;
}

std::string event_key(const UsageEvent& e) { return make_usage_key(e.date, e.service, e.ccli, e.title, e.authors); }

// Swaps in a new list of events and rebuilds the keys from it, so that duplicates are judged
// against exactly the events held. The caller holds the mutex, or, as in open_ccli_store, an Impl
// no one else can reach yet.
void replace_log(CcliStore::Impl& impl, std::vector<UsageEvent> events) {
  impl.log.events = std::move(events);
  impl.keys.clear();
  for (const auto& e : impl.log.events) impl.keys.insert(event_key(e));
}

CcliSettings cleaned(CcliSettings settings) {
  return CcliSettings{trimmed_nonempty(settings.license), trimmed_nonempty(settings.church),
                      trimmed_nonempty(settings.report_url)};
}

// The update lock of "ccli.json", which the `ccli` command and a restore of a backup take too. It
// is taken before the store's own lock, so a wait for another process never holds up the log.
Result<FileLock, SongError> lock_settings_file(const CcliStore::Impl& impl) {
  const auto file = impl.dir / kSettingsFile;
  auto lock = lock_for_update(file);
  if (!lock) return fail(message_error(lock_failure_text(file, lock.error())));
  return std::move(*lock);
}

// Writes "ccli.json", then takes the settings; the caller holds the file's update lock and the
// store's lock.
Result<void, SongError> save_locked(CcliStore::Impl& impl, CcliSettings settings) {
  // Advanced under the mutex before anything changes: whoever sees the new number and then takes a
  // snapshot waits for the mutex and gets the outcome of this save. The number stays advanced when
  // the write fails.
  impl.generation.fetch_add(1, std::memory_order_acq_rel);
  // The report address may carry credentials: only the owner reads the file.
  if (auto written = write_atomic(impl.dir / kSettingsFile, ccli_settings_to_json(settings), kSecretFileMode); !written)
    return fail(io_error(written.error()));
  // Reached only after a successful write, so a failed save leaves the old settings in memory, in
  // step with the file.
  impl.settings = std::move(settings);
  return {};
}

// Writes the whole log; remembers a failure so the next call tries again. The caller holds the lock.
Result<void, SongError> write_log_locked(CcliStore::Impl& impl) {
  if (auto written = write_atomic(impl.dir / kUsageFile, usage_file_to_json(impl.log)); !written) {
    SongError error = io_error(written.error());
    impl.usage_log_error = display_text(error);
    // The new error text is a visible change too, so readers that compare generations must notice
    // it.
    impl.generation.fetch_add(1, std::memory_order_acq_rel);
    return fail(std::move(error));
  }
  impl.usage_log_error.reset();
  return {};
}

}  // namespace

// The special members are defined here because destroying the unique_ptr needs the complete Impl
// from ccli_impl.h. A moved-from store has no Impl and must not be passed to the functions below,
// which dereference it unchecked.
CcliStore::CcliStore() = default;
CcliStore::CcliStore(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}
CcliStore::CcliStore(CcliStore&&) noexcept = default;
CcliStore& CcliStore::operator=(CcliStore&&) noexcept = default;
CcliStore::~CcliStore() = default;

// Two uses with the same key count as one. A number outranks title and authors: date 2024-03-10,
// service " Gudstjänst " and number "123" give "2024-03-10|gudstjänst|n:123" whatever the title.
// Without a number, title "Min Sång" and authors "Trad." give "2024-03-10|gudstjänst|t:min
// sång|a:trad.". Changing the format changes which uses count as repeats, but needs no conversion
// of files, as keys are rebuilt on loading.
std::string make_usage_key(std::string_view date, std::string_view service, const std::optional<std::string>& ccli,
                           std::string_view title, std::string_view authors) {
  std::string key(trim_white_space(date));
  key += '|';
  key += to_lower(trim_white_space(service));
  key += '|';
  // A blank number counts as none, so such songs are told apart by title and authors instead of
  // all sharing an empty number.
  const std::string_view number = ccli ? trim_white_space(*ccli) : std::string_view();
  if (!number.empty()) {
    key += "n:";
    key += number;
  } else {
    key += "t:";
    key += to_lower(trim_white_space(title));
    key += "|a:";
    key += to_lower(trim_white_space(authors));
  }
  return key;
}

std::string ccli_settings_to_json(const CcliSettings& settings) {
  return json::write_record(settings, json::JsonStyle::Pretty);
}

std::string usage_file_to_json(const UsageFile& log) { return json::write_record(log, json::JsonStyle::Pretty); }

// Hands the text straight to the parser; the skipping of byte-order marks and the defaults for
// blank text belong to load_ccli_settings_file.
Result<CcliSettings, json::ReadError> read_ccli_settings(std::string_view text) {
  return json::read_record<CcliSettings>(text);
}

Result<UsageFile, json::ReadError> read_usage_file(std::string_view text) { return json::read_record<UsageFile>(text); }

Result<CcliSettings, SongError> load_ccli_settings_file(const std::filesystem::path& file) {
  return load_json_file<CcliSettings>(file);
}

Result<std::vector<UsageEvent>, SongError> load_usage_file(const std::filesystem::path& file) {
  auto log = load_json_file<UsageFile>(file);
  if (!log) return fail(log.error());
  return std::move(log->events);
}

// Creates the folder if needed and loads both files before a store exists. A file that cannot be
// read or parsed fails the opening instead of counting as empty; otherwise the next write would
// replace its contents.
Result<CcliStore, SongError> open_ccli_store(const std::filesystem::path& dir, UnixClock clock) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(io_error(ec));
  auto settings = load_ccli_settings_file(dir / kSettingsFile);
  if (!settings) return fail(settings.error());
  auto events = load_usage_file(dir / kUsageFile);
  if (!events) return fail(events.error());
  auto impl = std::make_unique<CcliStore::Impl>();
  impl->dir = dir;
  impl->clock = std::move(clock);
  impl->settings = std::move(*settings);
  replace_log(*impl, std::move(*events));
  return CcliStore(std::move(impl));
}

// The reference points into the store's Impl and is valid only as long as that lives.
const std::filesystem::path& ccli_store_dir(const CcliStore& store) { return store.impl->dir; }

std::array<std::filesystem::path, 2> ccli_file_paths(const CcliStore& store) {
  return {store.impl->dir / kSettingsFile, store.impl->dir / kUsageFile};
}

// Both files are read before memory is touched, so a failure in either leaves the store as it was,
// and the mutex is not held during the reading. Events that never reached the file are gone
// afterwards, since memory takes over the file's contents.
Result<void, SongError> reload_ccli_store(CcliStore& store) {
  auto& impl = *store.impl;
  auto settings = load_ccli_settings_file(impl.dir / kSettingsFile);
  if (!settings) return fail(settings.error());
  auto events = load_usage_file(impl.dir / kUsageFile);
  if (!events) return fail(events.error());
  std::lock_guard lock(impl.mutex);
  impl.generation.fetch_add(1, std::memory_order_acq_rel);
  impl.settings = std::move(*settings);
  replace_log(impl, std::move(*events));
  impl.usage_log_error.reset();  // the files now hold what memory holds
  return {};
}

std::uint64_t ccli_view_generation(const CcliStore& store) {
  return store.impl->generation.load(std::memory_order_acquire);
}

std::int64_t ccli_clock_seconds(const CcliStore& store) { return now(*store.impl); }

// Returns a copy made under the mutex, so the caller can use it while others save.
CcliSettings snapshot_ccli_settings(const CcliStore& store) {
  std::lock_guard lock(store.impl->mutex);
  return store.impl->settings;
}

// Replaces all three settings; one left blank is cleared, unlike in update_ccli_settings, which
// keeps the present value.
Result<void, SongError> save_ccli_settings(CcliStore& store, CcliSettings settings) {
  auto& impl = *store.impl;
  CcliSettings clean = cleaned(std::move(settings));
  auto file_lock = lock_settings_file(impl);
  if (!file_lock) return fail(file_lock.error());
  std::lock_guard lock(impl.mutex);
  return save_locked(impl, std::move(clean));
}

namespace {

// The store's part of an update; the caller holds the update lock of "ccli.json".
Result<void, SongError> update_held(CcliStore::Impl& impl, std::optional<std::string> license,
                                    std::optional<std::string> church, std::optional<std::string> report_url) {
  // Held from the copy to the save, so two updates in this process cannot overwrite each other's
  // fields.
  std::lock_guard lock(impl.mutex);
  CcliSettings next = impl.settings;
  if (auto value = trimmed_nonempty(license)) next.license = std::move(value);
  if (auto value = trimmed_nonempty(church)) next.church = std::move(value);
  if (auto value = trimmed_nonempty(report_url)) next.report_url = std::move(value);
  return save_locked(impl, cleaned(std::move(next)));
}

}  // namespace

Result<void, SongError> update_ccli_settings(CcliStore& store, std::optional<std::string> license,
                                             std::optional<std::string> church,
                                             std::optional<std::string> report_url) {
  auto file_lock = lock_settings_file(*store.impl);
  if (!file_lock) return fail(file_lock.error());
  return update_held(*store.impl, std::move(license), std::move(church), std::move(report_url));
}

// For a caller that already holds the update lock of "ccli.json" and must not take it again. The
// lock is passed only as a token of that; nothing here checks which file it belongs to.
Result<void, SongError> update_ccli_settings(CcliStore& store, const FileLock& /*held*/,
                                             std::optional<std::string> license, std::optional<std::string> church,
                                             std::optional<std::string> report_url) {
  return update_held(*store.impl, std::move(license), std::move(church), std::move(report_url));
}

// Gives true for a newly logged use, false for a blank title or a repeat, and an error when the
// log could not be written.
Result<bool, SongError> record_song_use(CcliStore& store, SongUse use) {
  auto& impl = *store.impl;
  const std::string_view title = trim_white_space(use.title);
  if (title.empty()) return false;
  // Read once, so the time stamp and the date cannot fall on different sides of midnight.
  const std::int64_t seconds = now(impl);

  UsageEvent event;
  event.unix = static_cast<std::uint64_t>(seconds);
  event.date = format_utc_date(seconds);
  event.service = trim_or_default(use.service, kDefaultService);
  event.title = std::string(title);
  event.authors = std::string(trim_white_space(use.authors));
  event.copyright = trimmed_nonempty(use.copyright);
  event.ccli = trimmed_nonempty(use.ccli);
  // Built from the finished event, with its trimmed fields and default service, so it equals the
  // key replace_log makes when the event is loaded again.
  std::string key = event_key(event);

  std::lock_guard lock(impl.mutex);
  if (impl.keys.contains(key)) {
    // Already logged; only a log that is behind its file is written again.
    if (impl.usage_log_error) {
      if (auto written = write_log_locked(impl); !written) return fail(written.error());
    }
    return false;
  }
  // Event and key stay in memory even if the write below fails. Repeating the same use then finds
  // the key, retries the write and returns false on success; a different new use writes the whole
  // log, the earlier event included.
  impl.log.events.push_back(std::move(event));
  impl.keys.insert(std::move(key));
  if (auto written = write_log_locked(impl); !written) return fail(written.error());
  return true;
}

}  // namespace zx::songs
