/*
 * Packs the files of a data folder into one zip archive with a JSON manifest, and reads such an
 * archive back. Writing first plans the whole list of entries, then tests it against the limits a
 * restore would meet, and only then creates the archive. Reading walks the entries once under a
 * shared byte budget and returns the files either as bytes in memory or as files in a scratch
 * folder. Which of the returned paths may be restored is decided by separate path checks that the
 * reader does not call.
 */
#include "services/backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/ascii.h"
#include "core/io_error.h"
#include "core/json/record.h"
#include "core/paths.h"
#include "core/temp_dir.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "services/zip_archives.h"
#include "services/zip_entry_names.h"
#include "services/zip_errors.h"

namespace zx::services {

// Only `format` must be present. A manifest without the time or the file list still parses, with
// those fields at their defaults.
inline auto json_record(json::Tag<BackupManifest>) {
  return json::record<BackupManifest>(json::required("format", &BackupManifest::format),
                                      json::defaulted("created_unix", &BackupManifest::created_unix),
                                      json::defaulted("files", &BackupManifest::files));
}

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNothingToBackUp = "inget att säkerhetskopiera (sångdatabas, bibel, media eller CCLI)";
constexpr std::string_view kNoManifest = "kopian saknar backup.json";
constexpr std::string_view kManifestNotText = "backup.json är inte giltig text";
// The figures in this text and the next are written out by hand, so a change of the unpack budget
// or of the entry cap needs new wording here as well.
constexpr std::string_view kTooLargeToRestore =
    "säkerhetskopian blir för stor att återställa (max 1 GB att packa upp) — flytta stora mediafiler "
    "ur mediamappen och försök igen";

constexpr std::string_view kTooManyToRestore =
    "säkerhetskopian får för många filer att återställa (max 50000) — flytta filer ur mediamappen och försök igen";

// One list with three uses: which files a backup collects, which entries the reader takes into
// memory even with a scratch folder, and which root names may be restored. A name added here takes
// effect in all three.
constexpr std::string_view kConfigFiles[] = {"ccli.json", "ccli-usage.json", "translate.json",
                                             "bible-display.json", "mixer.json"};

// The error_code overload makes a missing or unreachable path plain false instead of an exception.
// It follows links, so a library or settings file that is a link counts as a file here, unlike
// links found inside the media folder.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The file name as UTF-8 text, or `fallback` when there is none or it is not UTF-8.
std::string utf8_file_name(const fs::path& path, std::string_view fallback) {
  std::string name = path.filename().string();
  if (name.empty() || !zx::is_valid_utf8(name)) return std::string(fallback);
  return name;
}

// One file to put into the backup: its entry name as built (before sanitising) and its source.
struct PlannedEntry {
  std::string name;
  fs::path source;
};

// Walks the media folder: files of a folder before those of its subfolders, the subfolder
// listed last walked first. Links are neither followed nor backed up.
Result<void, ServiceError> plan_media(const fs::path& media_dir, std::vector<PlannedEntry>& out) {
  // Folders still to be walked. Taking from the back gives the order described above: with `a` and
  // `b` listed in that order, the files directly in the media folder come first, then those of
  // `b`, then those of `a`.
  std::vector<fs::path> stack{media_dir};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;  // a folder that cannot be listed is passed over
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& entry = *it;
      const std::string name = zx::decode_utf8_lossy(entry.path().filename().string());
      // Leaves out the folder of copies set aside by a restore, hidden names, and backup archives,
      // which would otherwise be packed into the next backup. The test comes before the type is
      // known, so a folder with such a name is skipped with all it holds, at any depth.
      if (name == "fore-aterstallning" || name.starts_with(".") || name.ends_with(".zinxbak")) continue;
      std::error_code type_ec;
      // symlink_status reports the link itself and not its target. A link therefore matches
      // neither branch below, which also keeps the walk from circling through a link to a parent
      // folder.
      const fs::file_type type = entry.symlink_status(type_ec).type();
      if (type_ec) continue;
      if (type == fs::file_type::directory) {
        stack.push_back(entry.path());
      } else if (type == fs::file_type::regular) {
        // Computed from the path text alone, without touching the disk: `a/b.jpg` below the media
        // folder becomes the entry `media/a/b.jpg`. The source keeps the real path, since the
        // decoded name may differ from the bytes on disk.
        std::string relative =
            with_forward_slashes(zx::decode_utf8_lossy(entry.path().lexically_relative(media_dir).string()));
        // Two dots anywhere in the relative path leave the file out, also within a name such as
        // `a..b.jpg`.
        if (relative.empty() || relative.find("..") != std::string::npos) continue;
        out.push_back(PlannedEntry{"media/" + relative, entry.path()});
      }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and the error
    // is still in `ec`. A listing that breaks off halfway fails the whole backup, whereas a folder
    // that could not be opened was merely passed over.
    if (ec) return zx::fail(service_io_error(swedish_reason(IoError{ec})));
  }
  return {};
}

// Every file the backup will hold, in archive order.
Result<std::vector<PlannedEntry>, ServiceError> plan_backup(const BackupSources& sources) {
  std::vector<PlannedEntry> entries;
  // Each source is tested again here, and one that is not there is left out without an error.
  if (sources.library && is_file(*sources.library)) entries.push_back({"library.sqlite", *sources.library});
  for (const auto& bible : sources.bibles) {
    if (!is_file(bible)) continue;
    std::string name = utf8_file_name(bible, "bibel.json");
    const bool in_bibles_folder = bible.parent_path().filename() == "bibles";
    // A module keeps the root name only if it is `bibel.json` outside a `bibles` folder. So
    // `data/bibel.json` stays `bibel.json`, `data/bibles/bibel.json` becomes `bibles/bibel.json`,
    // and `x/kjv.json` becomes `bibles/kjv.json`.
    entries.push_back({(in_bibles_folder || name != "bibel.json") ? "bibles/" + name : name, bible});
  }
  if (sources.media_dir && is_folder(*sources.media_dir)) {
    if (auto walked = plan_media(*sources.media_dir, entries); !walked) return zx::fail(walked.error());
  }
  for (const auto& extra : sources.extra_files) {
    if (is_file(extra)) entries.push_back({utf8_file_name(extra, "extra.bin"), extra});
  }
  // Judged after all sources, so a single settings file is enough for a backup.
  if (entries.empty()) return zx::fail(service_message(std::string(kNothingToBackUp)));
  return entries;
}

// The time is stored unsigned; a negative clock is set to 0, since the cast would turn it into a
// huge number. The list holds the planned names in archive order, without the manifest itself.
BackupManifest manifest_of(const std::vector<PlannedEntry>& entries, std::int64_t now) {
  BackupManifest manifest{std::string(kBackupFormat), now < 0 ? 0 : static_cast<std::uint64_t>(now), {}};
  for (const auto& entry : entries) manifest.files.push_back(entry.name);
  return manifest;
}

// Refuses a backup whose files and manifest would not fit the unpack budget of a restore.
Result<void, ServiceError> check_restorable_size(std::uint64_t total, std::uint64_t budget) {
  // A total exactly equal to the budget still fits.
  if (total > budget) return zx::fail(service_message(std::string(kTooLargeToRestore)));
  return {};
}

Result<std::string, ServiceError> read_whole_file(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return zx::fail(service_io_error(swedish_reason(last_io_error())));
  std::string bytes;
  std::error_code ec;
  // The size is just a hint that avoids repeated growth. If it cannot be read, the loop below
  // still collects every byte.
  if (auto size = fs::file_size(path, ec); !ec) bytes.reserve(static_cast<std::size_t>(size));
  char chunk[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  // fread returns 0 both at the end and on an error, and ferror tells them apart. errno is copied
  // before fclose, which may change it.
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) return zx::fail(service_io_error(swedish_reason(io_error_from_errno(error))));
  return bytes;
}

}  // namespace

bool is_backup_zip(std::string_view bytes) { return is_zip_holding(bytes, kBackupManifestName); }

// Looks at entry names alone and inflates nothing. The manifest is recognised by the last part of
// its path, in any folder, and an entry whose name cannot be read is skipped. True therefore does
// not promise that read_backup_file will accept the archive.
bool is_backup_zip_file(const fs::path& file) {
  auto reader = ZipReader::open_file(file);
  if (!reader) return false;
  for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
    auto name = reader->entry_name(i);
    if (name && file_name_of(with_forward_slashes(*name)) == kBackupManifestName) return true;
  }
  return false;
}

// A negative time counts as 0 and gives `sakerhetskopia-0.zinxbak`. The ending is the one
// plan_media skips, so a backup kept among the media is not packed again.
std::string make_backup_file_name(std::int64_t unix_seconds) {
  return "sakerhetskopia-" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + ".zinxbak";
}

std::string make_backup_readme() {
  return "zintrax säkerhetskopia\n"
         "\n"
         "Zip med sångdatabas (library.sqlite), bibelmoduler, mediafiler, CCLI-rapport och översättningsnycklar.\n"
         "\n"
         "Återställ:\n"
         "zintrax backup restore den-har-filen.zinxbak --dir ./data\n"
         "eller i operatören: Återställ säkerhetskopia.\n"
         "\n"
         "En kopia av det som fanns innan läggs i mappen fore-aterstallning/.\n"
         "Stora filer: USB eller nätverksshare, inte e-post.\n";
}

// The result follows the order of kConfigFiles, and files that do not exist are left out.
std::vector<fs::path> list_existing_config_files(const fs::path& folder) {
  std::vector<fs::path> files;
  for (std::string_view name : kConfigFiles) {
    fs::path path = folder / name;
    if (is_file(path)) files.push_back(std::move(path));
  }
  return files;
}

// Gathers `bibel.json` and the `.json` files directly in `bibles`. A missing `bibles` folder is no
// error, and a listing that breaks off keeps what was found so far. Sorting makes the result
// independent of the order in which the system lists the folder.
std::vector<fs::path> find_bible_module_files(const fs::path& folder) {
  std::vector<fs::path> files;
  if (is_file(folder / "bibel.json")) files.push_back(folder / "bibel.json");
  std::error_code ec;
  fs::directory_iterator it(folder / "bibles", ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      // The last dot decides the ending, which must be `json` in lower case. A dot at position 0
      // is a hidden file without a stem, such as `.json`, and is not a module.
      const std::size_t dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
      if (is_file(path)) files.push_back(path);
    }
  }
  // fs::path compares part by part, each part by its bytes on POSIX.
  std::sort(files.begin(), files.end());
  return files;
}

// `library` and `media_dir` stay unset when nothing is there, which plan_backup reads as nothing
// to pack.
BackupSources backup_sources_of(const fs::path& data_folder) {
  BackupSources sources;
  sources.bibles = find_bible_module_files(data_folder);
  sources.extra_files = list_existing_config_files(data_folder);
  if (is_file(data_folder / "library.sqlite")) sources.library = data_folder / "library.sqlite";
  if (is_folder(data_folder / "media")) sources.media_dir = data_folder / "media";
  return sources;
}

std::string serialize_backup_manifest(const BackupManifest& manifest) {
  return json::write_record(manifest, json::JsonStyle::Pretty);
}

// Checks the JSON and its field types only. Whether `format` is the expected one is tested by
// read_backup_from, which also removes a byte-order mark before calling this.
Result<BackupManifest, ServiceError> parse_backup_manifest_json(std::string_view text) {
  auto manifest = json::read_record<BackupManifest>(text);
  if (!manifest) return zx::fail(ServiceError{ServiceError::Kind::Json, manifest.error().message});
  return std::move(*manifest);
}

Result<std::string, ServiceError> write_backup(const BackupSources& sources, std::int64_t now,
                                               std::uint64_t budget) {
  // Built in a private temporary folder and read back whole: the archive is the only large
  // thing held in memory, never the sources beside it.
  auto folder = make_owned_dir_in(fs::temp_directory_path(), "zintrax-backup-");
  if (!folder) return zx::fail(service_io_error(display_text(folder.error())));
  const fs::path archive = folder->path() / "kopia.zinxbak";
  if (auto written = write_backup_file(sources, archive, now, budget); !written) return zx::fail(written.error());
  // The return value is complete before `folder` goes out of scope, so the archive is read while
  // its temporary folder still exists.
  return read_whole_file(archive);
}

Result<void, ServiceError> write_backup_file(const BackupSources& sources, const fs::path& target,
                                             std::int64_t now, std::uint64_t budget) {
  auto entries = plan_backup(sources);
  if (!entries) return zx::fail(entries.error());
  // Serialised before the checks because its length counts towards the total that a restore has to
  // unpack.
  const std::string manifest = serialize_backup_manifest(manifest_of(*entries, now));

  // Every source is sized and opened before anything is written: a backup that a restore could
  // not unpack, or a source that cannot be read, fails here.
  if (entries->size() + 2 > kMostArchiveEntries) return zx::fail(service_message(std::string(kTooManyToRestore)));
  {
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (const auto& entry : *entries) names.push_back(entry.name);
    // Tests the names as a set, before any file is opened. The cause goes into the message with
    // advice to move folders, since the media tree is where deep or clashing paths come from.
    if (auto fits = check_archive_paths(names); !fits) {
      return zx::fail(service_message("säkerhetskopian går inte att återställa: " + fits.error().cause +
                                      " — flytta mappar ur mediamappen och försök igen"));
    }
  }
  // Starts with the manifest and grows file by file. With a budget of 100, a manifest of 10 and
  // two files of 50, the total is 60 after the first and 110 after the second, which is refused
  // before that file is opened.
  std::uint64_t total = manifest.size();
  for (const auto& entry : *entries) {
    std::error_code ec;
    const auto size = fs::file_size(entry.source, ec);
    if (ec) return zx::fail(service_io_error(swedish_reason(IoError{ec})));
    total += size;
    if (auto fits = check_restorable_size(total, budget); !fits) return zx::fail(fits.error());
    // Opened and closed at once, just to learn whether it can be read. The contents are read
    // later, when the writer reaches the entry.
    std::FILE* file = std::fopen(entry.source.c_str(), "rb");
    if (!file) return zx::fail(service_io_error(swedish_reason(last_io_error())));
    std::fclose(file);
  }

  // The index ties each name to its source. The adding callback writes under the name it is handed
  // and uses `i` only to find the file, because that name need not be the planned one.
  return write_zip_file(target, [&](ZipWriter& writer) {
    return add_archive_entries(
        writer, kBackupManifestName, manifest, make_backup_readme(), entries->size(),
        [&](std::size_t i) -> const std::string& { return (*entries)[i].name; },
        [&](ZipWriter& w, const std::string& name, std::size_t i) { return w.add_file(name, (*entries)[i].source); });
  });
}

namespace {

// Compares the whole path, so `ccli.json` at the root matches and `media/ccli.json` does not.
bool is_settings_file(std::string_view path) {
  return std::find(std::begin(kConfigFiles), std::end(kConfigFiles), path) != std::end(kConfigFiles);
}

// Shared by both public readers. The order of the tests matters: folders, links, read-mes and the
// manifest are dealt with before a path is sanitised and its contents stored. Any failure ends the
// read with an error instead of a partial result.
Result<BackupContents, ServiceError> read_backup_from(ZipReader& reader, std::uint64_t budget,
                                                      const fs::path& spool_folder) {
  // The sizes the archive declares are checked before anything is inflated, so one that admits to
  // being too large costs no unpacking.
  if (auto fits = check_declared_sizes(reader, budget, /*media_readmes_read=*/true); !fits) return zx::fail(fits.error());
  // One running allowance for the whole archive, handed to every call that inflates an entry.
  // Declared sizes can be untrue, so the bytes that really come out are limited as well.
  std::uint64_t remaining = budget;
  // Optional, so that a manifest that is absent can be told from one that is empty; the empty one
  // goes on to the JSON parser and fails there.
  std::optional<std::string> manifest_bytes;
  std::vector<PackedFile> files;
  std::vector<std::string> links;
  for (std::uint64_t i = 0; i < reader.entry_count(); ++i) {
    auto entry = reader.open_entry(i);
    if (!entry) return zx::fail(service_error_from_zip(entry.error()));
    const std::string path = with_forward_slashes(entry->name());
    // A trailing slash marks a folder entry. It has no contents, and the paths of the files
    // already name their folders.
    if (!path.empty() && path.back() == '/') continue;
    if (reader.entry_is_link(i)) {
      // A link is never made from an archive: one among the media is left out, any other refuses
      // the archive before anything is written.
      if (!path.starts_with("media/")) {
        return zx::fail(service_message("säkerhetskopian innehåller en länk: «" + zx::without_hidden_controls(path) + "»"));
      }
      links.push_back(path);
      continue;
    }
    const std::string_view name = file_name_of(path);
    // The archive's read-mes are passed over; a "readme.txt" of the media folder is a file like
    // any other there.
    if (!path.starts_with("media/") &&
        (equal_ignoring_ascii_case(name, "LASMIG.txt") || equal_ignoring_ascii_case(name, "README.txt"))) {
      continue;
    }
    // Matched by the last part of the path, just as is_backup_zip_file does it. The manifest is
    // kept apart and never appears among the returned files.
    if (name == kBackupManifestName) {
      auto read = read_small_entry(*entry, remaining, small_entry_too_large(kBackupManifestName, "säkerhetskopian"));
      if (!read) return zx::fail(read.error());
      if (!zx::is_valid_utf8(*read)) return zx::fail(service_message(std::string(kManifestNotText)));
      manifest_bytes = std::move(*read);  // the last one in archive order wins
      continue;
    }
    // One path that cannot be made clean refuses the whole archive; it is not skipped.
    auto clean = sanitize_package_path(path, "säkerhetskopian");
    if (!clean) return zx::fail(clean.error());
    // Comes before the scratch folder branch, so callers find these files as bytes in memory
    // however the archive is read.
    if (is_settings_file(*clean)) {
      // Settings files are read whole wherever they are restored.
      auto read = read_small_entry(*entry, remaining, small_entry_too_large(*clean, "säkerhetskopian"));
      if (!read) return zx::fail(read.error());
      files.push_back(PackedFile{std::move(*clean), std::move(*read), {}});
      continue;
    }
    if (!spool_folder.empty()) {
      // The file is named after the entry's index, so entry 7 becomes `7`. That keeps names unique
      // and keeps text from the archive out of the scratch path; the real path travels in the
      // PackedFile. The spooled files are left in the caller's folder.
      fs::path spooled = spool_folder / std::to_string(i);
      if (auto inflated = inflate_entry_to_file(*entry, remaining, spooled); !inflated) {
        return zx::fail(inflated.error());
      }
      files.push_back(PackedFile{std::move(*clean), {}, std::move(spooled)});
      continue;
    }
    // Without a scratch folder the contents stay in memory, drawn from the same allowance.
    auto read = read_entry_within_budget(*entry, remaining);
    if (!read) return zx::fail(read.error());
    files.push_back(PackedFile{std::move(*clean), std::move(*read), {}});
  }
  // Known only after the loop, because the manifest may stand anywhere in the archive. By then
  // other entries may already have been written to the scratch folder.
  if (!manifest_bytes) return zx::fail(service_message(std::string(kNoManifest)));
  auto manifest = parse_backup_manifest_json(zx::skip_utf8_boms(*manifest_bytes));
  if (!manifest) return zx::fail(manifest.error());
  if (manifest->format != kBackupFormat) {
    // Carries the format that was found, so the error can say what the archive claims to be.
    return zx::fail(ServiceError{ServiceError::Kind::BadFormat, std::move(manifest->format)});
  }
  // The paths are sanitised but not yet matched against is_restorable_backup_path; whoever
  // restores the files has to do that.
  return BackupContents{std::move(*manifest), std::move(files), std::move(links)};
}

}  // namespace

// An empty `spool_folder` keeps all contents in memory. With a folder, only the manifest and the
// settings files are held there.
Result<BackupContents, ServiceError> read_backup(std::string_view bytes, std::uint64_t budget,
                                                 const fs::path& spool_folder) {
  auto reader = ZipReader::open(bytes);
  if (!reader) return zx::fail(service_error_from_zip(reader.error()));
  return read_backup_from(*reader, budget, spool_folder);
}

Result<BackupContents, ServiceError> read_backup_file(const fs::path& archive, std::uint64_t budget,
                                                      const fs::path& spool_folder) {
  auto reader = ZipReader::open_file(archive);
  if (!reader) return zx::fail(service_error_from_zip(reader.error()));
  return read_backup_from(*reader, budget, spool_folder);
}

// Separates media that a restore may skip from paths that make the archive unacceptable. True
// means a well-formed path below `media/` with a part that fails the file name rule; false covers
// both restorable paths and those to refuse, so callers need is_restorable_backup_path as well.
bool is_left_out_backup_path(std::string_view path) {
  if (!path.starts_with("media/") || !zx::safe_relative_path(path.substr(6))) return false;
  // Hidden parts and empty ones are no media file of a backup at all: those refuse the archive.
  for (std::size_t start = 6; start <= path.size();) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // In `media/.x/a.jpg` the first part starts with a dot, so the answer is false. The loop also
    // runs when `start` equals the length, which lets it see the empty part after a trailing
    // slash.
    if (part.empty() || part.starts_with('.')) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return !is_restorable_backup_path(path);
}

// Rewords the two kinds whose general text would not mention a backup; every other kind keeps the
// shared wording.
std::string backup_error_text(const ServiceError& error) {
  switch (error.kind) {
    case ServiceError::Kind::Io: return "säkerhetskopians fil gick inte att läsa eller återställa: " + error.cause;
    case ServiceError::Kind::Utf8: return "ogiltig UTF-8 i säkerhetskopian";
    default: return display_text(error);
  }
}

// A list of what is allowed: the library, the root module, the settings files, modules in
// `bibles/` and media. The root names must match exactly, including letter case.
bool is_restorable_backup_path(std::string_view path) {
  if (path == "library.sqlite" || path == "bibel.json") return true;
  for (std::string_view name : kConfigFiles) {
    if (path == name) return true;
  }
  if (path.starts_with("bibles/")) {
    // Skips the seven characters of `bibles/`; the rest must be a permitted file name ending in
    // lower-case `.json`.
    std::string_view name = path.substr(7);
    return name.ends_with(".json") && zx::safe_file_name(name).has_value();
  }
  if (path.starts_with("media/")) {
    std::string_view rest = path.substr(6);
    if (!zx::safe_relative_path(rest)) return false;
    // Every part one safe name: the walk never backs up hidden files or folders.
    for (std::size_t start = 0; start <= rest.size();) {
      // For `media/a/b.jpg` the rest is `a/b.jpg`: the slash at 1 gives the part `a`, the next
      // start is 2, and with no further slash `b.jpg` is the last part. One refused part refuses
      // the path.
      std::size_t slash = rest.find('/', start);
      std::string_view part = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      // The one name rule of every stored name (a part with a line feed or a bidirectional
      // override never becomes a file).
      if (!zx::safe_file_name(part)) return false;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    return true;
  }
  // Anything not named above is refused, so a new kind of backup file has to be added here before
  // it can be restored.
  return false;
}

}  // namespace zx::services
