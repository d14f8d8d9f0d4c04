#pragma once
// Bringing a church's Zintra data over: the song database alone, a bible database alone, or the
// program's whole data folder (on disk or zipped). Songs go into the song library, bibles become
// module files in "bibles", custom slides texts in "media", media and documents are copied into
// "media", service files into "services"; themes are only counted. Media names that are no name
// the program stores (core's safe_file_name) are left out and listed. Runs on the caller's
// thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "services/service_error.h"
#include "services/zintra_import_report.h"
#include "songs/song_source.h"

namespace zx::songs {
struct SongLibrary;
}
namespace zx {
class ZipReader;
}

namespace zx::services {

struct ZintraImportContext {
  std::filesystem::path data_dir;  // everything the import writes goes below it
  songs::SongLibrary& library;     // receives the songs
};

// The largest input, and the most a zip may unpack to.
inline constexpr std::uint64_t kZintraMaxInput = 268'435'456;
inline constexpr std::uint64_t kZintraUnpackBudget = 536'870'912;

// The bytes of one uploaded or named file: a bible database, a song database or a zip of a
// data folder (unpacked into a private temporary folder that is removed on every way out).
// The system's own backups are refused. prepare_zintra_data, then finish_zintra_import.
Result<ZintraImportReport, ServiceError> import_zintra_data(std::string_view bytes,
                                                            std::optional<std::string_view> file_name,
                                                            const ZintraImportContext& context);

// An import in two steps, so the song library is held only while its songs go in: the prepare
// step unpacks, reads and parses everything (each bible text within the bible budget,
// bibles::kLargestBibleEntry) and saves the bibles, texts, media and service files below the
// data folder; the songs it read wait in `songs` for finish_zintra_import, which inserts them
// and completes the report.
struct PreparedZintraImport {
  ZintraImportReport report;
  // The song database found, read only by finish_zintra_import; none: the source held none.
  std::optional<songs::SongDatabaseSource> songs;
  bool folder = false;                          // a data folder (or a zip of one): its song
                                                // failures are notes, and it must hold something
};

Result<PreparedZintraImport, ServiceError> prepare_zintra_data(std::string_view bytes,
                                                               std::optional<std::string_view> file_name,
                                                               const std::filesystem::path& data_dir);
// The same for an upload on disk (the server's spooled body): nothing of it is read into memory
// but a bible database's verses and the songs of a song database.
Result<PreparedZintraImport, ServiceError> prepare_zintra_file(const std::filesystem::path& file,
                                                               std::optional<std::string_view> file_name,
                                                               const std::filesystem::path& data_dir);
Result<PreparedZintraImport, ServiceError> prepare_zintra_folder(const std::filesystem::path& folder,
                                                                 const std::filesystem::path& data_dir);
// Runs `work` with the song library held; false when there is no library.
using WithSongLibrary = std::function<bool(const std::function<void(songs::SongLibrary&)>& work)>;

// Reads the prepared song database batch by batch (songs::kSongBatchSongs, kSongBatchBytes) and
// inserts each batch with the library held for that batch only, so slide control and song
// requests go on between batches. Failures are listed up to songs::kMostListedFailures and
// counted beyond. When the read fails after songs went in, those stay and the failure becomes
// a note of the report.
Result<ZintraImportReport, ServiceError> finish_zintra_import(PreparedZintraImport prepared,
                                                              const WithSongLibrary& with_library);
// The same for a library the caller holds throughout.
Result<ZintraImportReport, ServiceError> finish_zintra_import(PreparedZintraImport prepared,
                                                              songs::SongLibrary& library);

// Writes a zip's file entries below `folder` (made by the caller), each name with "\" read as
// "/". Folder entries and unsafe names (".." anywhere, a leading "/", a drive, NUL, anything that
// would land outside the folder) are skipped without a trace; an entry with a part longer than
// a file name may be (kLongestFileName) is skipped and its name returned, in archive order. More
// than `budget` decompressed bytes in total fail with Message "Zintra-backupen är för stor att
// packa upp (max 512 MB)".
Result<std::vector<std::string>, ServiceError> unpack_zintra_zip(std::string_view bytes,
                                                                 const std::filesystem::path& folder,
                                                                 std::uint64_t budget = kZintraUnpackBudget);
// The same for an archive on disk.
Result<std::vector<std::string>, ServiceError> unpack_zintra_zip_file(const std::filesystem::path& archive,
                                                                      const std::filesystem::path& folder,
                                                                      std::uint64_t budget = kZintraUnpackBudget);

// A Zintra data folder, or a folder above one.
Result<ZintraImportReport, ServiceError> import_zintra_folder(const std::filesystem::path& folder,
                                                              const ZintraImportContext& context);

}  // namespace zx::services
