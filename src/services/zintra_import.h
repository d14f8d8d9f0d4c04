#pragma once
// Bringing a church's Zintra data over: the song database alone, a bible database alone, or the
// program's whole data folder (on disk or zipped). Songs go into the song library, bibles become
// module files in "bibles", custom slides texts in "media", media and documents are copied into
// "media", service files into "services"; themes are only counted. Runs on the caller's thread;
// the caller gives the import sole use of the library for the whole call.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "services/service_error.h"
#include "services/zintra_import_report.h"

namespace zx::songs {
struct SongLibrary;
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
// The system's own backups are refused.
Result<ZintraImportReport, ServiceError> import_zintra_data(std::string_view bytes,
                                                            std::optional<std::string_view> file_name,
                                                            const ZintraImportContext& context);

// Writes a zip's file entries below `folder` (made by the caller), each name with "\" read as
// "/". Folder entries and unsafe names (".." anywhere, a leading "/", a drive, NUL, anything that
// would land outside the folder) are skipped without a trace. More than `budget` decompressed
// bytes in total fail with Message "Zintra-backupen är för stor att packa upp (max 512 MB)".
Result<void, ServiceError> unpack_zintra_zip(std::string_view bytes, const std::filesystem::path& folder,
                                             std::uint64_t budget = kZintraUnpackBudget);

// A Zintra data folder, or a folder above one.
Result<ZintraImportReport, ServiceError> import_zintra_folder(const std::filesystem::path& folder,
                                                              const ZintraImportContext& context);

}  // namespace zx::services
