#include "app/commands/import_zintra.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/backup.h"
#include "app/commands/output.h"
#include "core/io_error.h"
#include "core/utf8.h"
#include "services/zintra_import.h"
#include "songs/library.h"

namespace zx::app::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNothingToImport = "hittade inga sånger, biblar, text eller media i Zintra-backupen";

// What a path names, found before anything is created: a folder, or a file (read from disk as
// the import goes, never whole into memory).
struct ZintraSource {
  bool folder = false;
  std::optional<std::string> name;  // the file's name when it is valid text
};

Result<ZintraSource, AppError> read_zintra_source(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) {
    // A folder with nothing in it has nothing to import.
    if (fs::is_empty(path, ec) && !ec) return fail(app_error(std::string(kNothingToImport)));
    return ZintraSource{true, std::nullopt};
  }
  if (!fs::exists(status)) return fail(app_error("hittade inte filen " + display_path(path)));
  // The import refuses anything larger.
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(app_error(path_error_text(path, IoError{ec})));
  if (size == 0) return fail(app_error("tom fil"));
  if (size > services::kZintraMaxInput) return fail(app_error("filen är större än 256 MB"));
  std::optional<std::string> name;
  if (const std::string file_name = path.filename().native(); is_valid_utf8(file_name)) name = file_name;
  return ZintraSource{false, std::move(name)};
}

Result<services::ZintraImportReport, AppError> import_zintra_source(const fs::path& path, const ZintraSource& source,
                                                                    const fs::path& data_dir,
                                                                    songs::SongLibrary& library) {
  const services::ZintraImportContext context{data_dir, library};
  if (source.folder) {
    auto report = services::import_zintra_folder(path, context);
    if (!report) return fail(app_error(report.error()));
    return std::move(*report);
  }
  // The songs go in batch by batch, like every other import.
  auto prepared = services::prepare_zintra_file(path, source.name, data_dir);
  if (!prepared) return fail(app_error(prepared.error()));
  auto report = services::finish_zintra_import(std::move(*prepared), library);
  if (!report) return fail(app_error(report.error()));
  return std::move(*report);
}

}  // namespace

Result<void, AppError> import_zintra(const cli::CliCommand::ImportZintra& command) {
  // A missing or empty source creates nothing: the data folder and the library come after it.
  auto source = read_zintra_source(command.file);
  if (!source) return fail(source.error());
  std::error_code ec;
  fs::create_directories(command.data, ec);
  if (ec) return fail(app_error(path_error_text(command.data, IoError{ec})));
  auto library = songs::open_song_library(command.data / "library.sqlite");
  if (!library) return fail(app_error(library.error()));

  auto report = import_zintra_source(command.file, *source, command.data, *library);
  if (!report) return fail(report.error());

  std::string out = services::zintra_import_summary(*report) + "\n";
  if (report->songs.skipped_temporary != 0) {
    out += "hoppade över " + std::to_string(report->songs.skipped_temporary) + " tillfälliga sånger\n";
  }
  print_out(out);
  std::string err;
  for (const auto& note : report->notes) err += note + "\n";
  for (const auto& [id, message] : report->songs.failed) {
    err += "sång " + std::to_string(id) + ": " + message + "\n";
  }
  if (report->songs.failures_left_out != 0) {
    err += "… och " + std::to_string(report->songs.failures_left_out) + " sånger till gick inte att importera\n";
  }
  print_err(err);
  return {};
}

}  // namespace zx::app::commands
