/*
 * Finds a Zintra song database behind a folder, a file or uploaded bytes and feeds its songs to
 * the library. find_song_source and resolve_import_database each yield a SongDatabaseSource; from
 * there read_whole gathers everything into one batch, while import_in_batches inserts batch by
 * batch. SQLite files and zips are told apart by their first bytes. A database from a zip or an
 * upload is first written to a temporary folder owned by the source, so the source must live until
 * reading ends. Archives with a backup manifest are refused before anything is written.
 */
#include "songs/song_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/io_error.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "songs/zintra_songs.h"

namespace zx::songs {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDbName = "songs.sqlite";
// Ranks from here up are not chosen: take_songs_db starts at this value and accepts a strictly
// lower rank, so the 1000 of rank_zip_entry is out and its 80 is in.
constexpr unsigned kNoCandidate = 100;
constexpr unsigned kSearchDepth = 7;

constexpr std::string_view kEmptyUpload = "tom fil";
constexpr std::string_view kBackupArchive =
    "det här är en zintrax-säkerhetskopia (.zinxbak) — använd Återställ, inte sångimport";
constexpr std::string_view kUploadNeither = "filen är varken Zintra:s songs.sqlite eller en zip som innehåller den";
constexpr std::string_view kFileNeither = "filen är varken en SQLite-databas eller en zip-backup från Zintra";
constexpr std::string_view kNotFound = "hittade inte filen ";
constexpr std::string_view kNoDbInZip =
    "hittade ingen songs.sqlite i zip-filen — packa upp Zintra-backupen och välj songs/songs.sqlite";
constexpr std::string_view kNoDbInFolder = "hittade ingen songs.sqlite i ";
constexpr std::string_view kNoDbInFolderEnd = " — packa upp Zintra-backupen och välj songs/songs.sqlite";
// The 512 MB is kSongZipBudget, 512 * 1024 * 1024 = 536'870'912 bytes, written out by hand; the
// two have to change together.
constexpr std::string_view kTooLarge = "Zintra-backupen är för stor att packa upp (max 512 MB)";

SongError source_io_failure(std::string text) { return SongError{SongError::Kind::Io, std::move(text)}; }
SongError source_io_failure(const IoError& error) { return source_io_failure(display_text(error)); }

SongError zip_failure(const ZipError& error) {
  return SongError{error.kind == ZipError::Kind::Io ? SongError::Kind::Io : SongError::Kind::Zip, error.cause};
}

std::string with_slashes(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The result is a view into `name`, so the caller must keep that string alive. A name that ends in
// a slash gives an empty part.
std::string_view last_part(std::string_view name) {
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool is_folder_entry(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The names of the entries that can be opened, by index; none for the others.
std::vector<std::optional<std::string>> entry_names(ZipReader& archive) {
  // A position in this list is the entry's index in the archive, so an entry that cannot be opened
  // still takes a place; take_songs_db passes these positions back to the archive.
  std::vector<std::optional<std::string>> names;
  const std::uint64_t count = archive.entry_count();
  names.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = archive.open_entry(i);
    names.push_back(entry ? std::optional<std::string>(entry->name()) : std::nullopt);
  }
  return names;
}

// True when an entry's last name part is the backup manifest "backup.json".
bool holds_backup_manifest(const std::vector<std::optional<std::string>>& names, bool ignore_case) {
  return std::any_of(names.begin(), names.end(), [&](const std::optional<std::string>& name) {
    if (!name) return false;
    const std::string slashed = with_slashes(*name);
    const std::string_view file = last_part(slashed);
    return ignore_case ? equal_ignoring_ascii_case(file, "backup.json") : file == "backup.json";
  });
}

// Writes `bytes` to a new file (never through a link).
Result<void, SongError> write_new_file(const fs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(source_io_failure(last_io_error()));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which can overwrite errno.
      const IoError error = last_io_error();
      ::close(fd);
      return fail(source_io_failure(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write first at close, so its result counts too.
  if (::close(fd) != 0) return fail(source_io_failure(last_io_error()));
  return {};
}

// Steps 3 to 7 of taking the database out of an archive: choose the best entry, write it and its
// companions into a new temporary folder.
Result<TempSongDb, SongError> take_songs_db(ZipReader& archive, const std::vector<std::optional<std::string>>& names,
                                            std::string_view prefix, std::uint64_t budget) {
  std::optional<std::uint64_t> chosen;
  unsigned best = kNoCandidate;
  for (std::uint64_t i = 0; i < names.size(); ++i) {
    if (!names[i] || is_folder_entry(*names[i])) continue;
    const unsigned rank = rank_zip_entry(*names[i]);
    // Strictly lower, so the first of equal ranks stays. With songs.sqlite (1) listed before
    // old/songs/songs.sqlite (0), the second is chosen.
    if (rank < best) {
      best = rank;
      chosen = i;
    }
  }
  if (!chosen) return fail(message_error(std::string(kNoDbInZip)));

  auto dir = make_owned_temp_dir(prefix);
  if (!dir) return fail(source_io_failure(dir.error()));
  // Braces evaluate left to right, so the path is read before the folder is moved from. On a
  // failure below, `db` is dropped and the folder goes with what was written.
  TempSongDb db{dir->path() / kDbName, std::move(*dir)};
  // One budget covers the database and its companions together: what the first uses up is missing
  // for the others.
  std::uint64_t budget_left = budget;
  if (auto written = extract_zip_entry(archive, *chosen, db.db_path, budget_left); !written) {
    return fail(written.error());
  }

  // Companions are looked for among all entries: one that cannot be opened fails the import.
  const std::string base = with_slashes(*names[*chosen]);
  for (std::uint64_t i = 0; i < names.size(); ++i) {
    // Asked from the archive, since `names` has nothing for an entry that cannot be opened. A
    // write-ahead log can hold committed changes absent from the main file, so passing over a
    // broken one could import old songs.
    auto entry_name = archive.entry_name(i);
    if (!entry_name) continue;
    const std::string name = with_slashes(*entry_name);
    for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
      // The length test leaves no room between base and suffix, so songs.sqlite.old-wal is not
      // taken for a companion of songs.sqlite.
      if (name.size() == base.size() + suffix.size() && name.starts_with(base) && name.ends_with(suffix)) {
        // SQLite looks for companions by the database's own file name, so library.sqlite-wal is
        // written as songs.sqlite-wal.
        fs::path companion = db.db_path;
        companion += std::string(suffix);
        if (auto written = extract_zip_entry(archive, i, companion, budget_left); !written) {
          return fail(written.error());
        }
      }
    }
  }
  return db;
}

Result<SongDatabaseSource, SongError> source_of(Result<TempSongDb, SongError> taken) {
  if (!taken) return fail(taken.error());
  return SongDatabaseSource{taken->db_path, std::make_shared<TempDir>(std::move(taken->temp_dir))};
}

// Every batch of the source gathered into one.
Result<SongImportBatch, SongError> read_whole(Result<SongDatabaseSource, SongError> source) {
  if (!source) return fail(source.error());
  // `source` is held by value, so a temporary folder is still there during the read and can go
  // once the songs are in memory.
  return read_zintra_song_file(source->db_path);
}

}  // namespace

// The first matching rule wins, on the lowercased name with forward slashes.
// Backup\Songs\Songs.SQLite gives 0, a songs.sqlite in another folder 1, mysongs.db 2, other.db 20
// and library.sqlite 80; songs.sqlite-wal has neither ending and gives 1000.
unsigned rank_zip_entry(std::string_view name) {
  const std::string lowered = to_lower(with_slashes(name));
  const std::string_view file = last_part(lowered);
  if (!file.ends_with(".sqlite") && !file.ends_with(".db")) return 1000;
  if (lowered == "songs/songs.sqlite" || lowered.ends_with("/songs/songs.sqlite")) return 0;
  if (file == kDbName) return 1;
  if (file.find("song") != std::string_view::npos) return 2;
  if (file == "library.sqlite") return 80;
  return 20;
}

Result<void, SongError> extract_zip_entry(ZipReader& archive, std::uint64_t index, const fs::path& destination,
                                          std::uint64_t& budget_left) {
  auto entry = archive.open_entry(index);
  if (!entry) return fail(SongError{SongError::Kind::Zip, entry.error().cause});
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(source_io_failure(last_io_error()));
  std::vector<char> chunk(1 << 16);
  // Asking for one byte over the budget tells a full budget from an exceeded one. With 10 bytes
  // left, 11 are asked for; getting 10 leaves 0, and the next read of 1 byte either finds the end
  // or trips the limit.
  for (;;) {
    // Never more than one byte past the budget is inflated.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), budget_left + 1));
    auto n = entry->read(chunk.data(), wanted);
    if (!n) {
      ::close(fd);
      return fail(SongError{SongError::Kind::Zip, n.error().cause});
    }
    if (*n == 0) break;
    // Checked before the subtraction, which would wrap around below zero, and before the chunk is
    // written.
    if (*n > budget_left) {
      ::close(fd);
      return fail(message_error(std::string(kTooLarge)));
    }
    budget_left -= *n;
    std::string_view rest(chunk.data(), *n);
    while (!rest.empty()) {
      const ssize_t written = ::write(fd, rest.data(), rest.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        const IoError error = last_io_error();
        ::close(fd);
        return fail(source_io_failure(error));
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  if (::close(fd) != 0) return fail(source_io_failure(last_io_error()));
  return {};
}

Result<TempSongDb, SongError> extract_songs_db_from_zip(const fs::path& file, std::uint64_t budget) {
  auto archive = ZipReader::open_file(file);
  if (!archive) return fail(zip_failure(archive.error()));
  const auto names = entry_names(*archive);
  // Runs before take_songs_db, so a backup that also holds a songs.sqlite is refused and no folder
  // is made.
  if (holds_backup_manifest(names, false)) return fail(message_error(std::string(kBackupArchive)));
  return take_songs_db(*archive, names, "zintra-songs-zip", budget);
}

std::optional<fs::path> search_songs_db(const fs::path& folder, unsigned depth) {
  if (depth >= kSearchDepth) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    entries.push_back(*it);
  }
  // Directory order is unspecified; sorting by name makes the choice repeatable. The comparison is
  // by bytes, so B comes before a.
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });

  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : entries) {
    // Leaving out links to folders also keeps a link that points upward from being walked round
    // and round.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      folders.push_back(entry.path());
      continue;
    }
    const std::string name = entry.path().filename().native();
    // Only a regular file can be the database: a FIFO or device of that name would block the read.
    if (name.size() == kDbName.size() && is_valid_utf8(name) && equal_ignoring_ascii_case(name, kDbName) &&
        entry.is_regular_file(ec)) {
      return entry.path();
    }
  }
  // One subfolder is finished before the next begins: a/x/songs.sqlite is found before
  // b/songs.sqlite, though it lies deeper.
  for (const fs::path& sub : folders) {
    if (auto found = search_songs_db(sub, depth + 1)) return found;
  }
  return std::nullopt;
}

Result<fs::path, SongError> find_songs_db_in_folder(const fs::path& folder) {
  // Tried in this order with exact spelling, ahead of the search; data and Data are different
  // folders where the file system distinguishes case.
  const fs::path fixed[] = {folder / kDbName, folder / "songs" / kDbName, folder / "data" / "songs" / kDbName,
                            folder / "Data" / "songs" / kDbName};
  for (const fs::path& candidate : fixed) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  if (auto found = search_songs_db(folder, 0)) return *found;
  return fail(message_error(std::string(kNoDbInFolder) + folder.string() + std::string(kNoDbInFolderEnd)));
}

Result<void, SongError> SongDatabaseSource::read(const SongBatchSink& sink) const {
  return read_zintra_song_file(db_path, sink);
}

Result<SongDatabaseSource, SongError> find_song_source(const fs::path& path) {
  // A failed status is not reported on its own: `status` is then neither a directory nor a regular
  // file and ends in the not-found message.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) {
    auto db = find_songs_db_in_folder(path);
    if (!db) return fail(db.error());
    // No temporary folder: the database is the user's own file and must stay.
    return SongDatabaseSource{*db, nullptr};
  }
  if (!fs::is_regular_file(status)) return fail(message_error(std::string(kNotFound) + path.string()));
  auto head = read_file_head(path);
  if (!head) return fail(head.error());
  if (is_sqlite_header(*head)) return SongDatabaseSource{path, nullptr};
  if (is_zip_header(*head)) return source_of(extract_songs_db_from_zip(path));
  return fail(message_error(std::string(kFileNeither)));
}

Result<SongImportBatch, SongError> open_song_source(const fs::path& path) { return read_whole(find_song_source(path)); }

Result<SongDatabaseSource, SongError> resolve_import_database(std::string_view bytes,
                                                              std::optional<std::string_view> file_name,
                                                              std::uint64_t budget) {
  if (bytes.empty()) return fail(message_error(std::string(kEmptyUpload)));
  if (file_name && ascii_lower(*file_name).ends_with(".zinxbak")) {
    return fail(message_error(std::string(kBackupArchive)));
  }
  // Whatever the bytes begin with: an archive that holds a backup manifest is a backup.
  auto archive = ZipReader::open(bytes);
  // A failed open is not an error yet, since a plain SQLite file is no archive; it is reported
  // below if the bytes begin like a zip.
  std::vector<std::optional<std::string>> names;
  if (archive) {
    names = entry_names(*archive);
    if (holds_backup_manifest(names, true)) return fail(message_error(std::string(kBackupArchive)));
  }

  if (is_sqlite_header(bytes)) {
    auto dir = make_owned_temp_dir("zintra-songs-bytes");
    if (!dir) return fail(source_io_failure(dir.error()));
    const fs::path file = dir->path() / kDbName;
    if (auto written = write_new_file(file, bytes); !written) return fail(written.error());
    return SongDatabaseSource{file, std::make_shared<TempDir>(std::move(*dir))};  // the folder goes with the last copy
  }
  if (is_zip_header(bytes)) {
    if (!archive) return fail(zip_failure(archive.error()));
    return source_of(take_songs_db(*archive, names, "zintra-songs-zip", budget));
  }
  return fail(message_error(std::string(kUploadNeither)));
}

Result<SongImportBatch, SongError> resolve_import_source(std::string_view bytes,
                                                         std::optional<std::string_view> file_name,
                                                         std::uint64_t budget) {
  return read_whole(resolve_import_database(bytes, file_name, budget));
}

namespace {

// Every batch of the source inserted as it is read, so memory holds one batch, never the database.
Result<SongImportReport, SongError> import_in_batches(SongLibrary& library,
                                                      Result<SongDatabaseSource, SongError> source) {
  if (!source) return fail(source.error());
  // Sums the reports of the batches so far. After a failure the caller gets the error alone, even
  // when earlier batches are already in the library.
  SongImportReport total;
  auto read = source->read([&](SongImportBatch batch) -> Result<void, SongError> {
    auto part = import_stored_songs(library, std::move(batch));
    if (!part) return fail(part.error());
    add_import_report(total, std::move(*part));
    return {};
  });
  if (!read) return fail(read.error());
  return total;
}

}  // namespace

Result<SongImportReport, SongError> import_song_source(SongLibrary& library, const std::filesystem::path& source) {
  return import_in_batches(library, find_song_source(source));
}

Result<SongImportReport, SongError> import_song_bytes(SongLibrary& library, std::string_view bytes,
                                                      std::optional<std::string_view> file_name) {
  // Passes no budget, so kSongZipBudget applies.
  return import_in_batches(library, resolve_import_database(bytes, file_name));
}

}  // namespace zx::songs
