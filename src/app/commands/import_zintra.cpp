#include "app/commands/import_zintra.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "app/commands/backup.h"
#include "app/commands/output.h"
#include "services/zintra_import.h"
#include "songs/library.h"

namespace zx::app::commands {

namespace fs = std::filesystem;

Result<services::ZintraImportReport, AppError> import_zintra_path(const fs::path& path, const fs::path& data_dir,
                                                                  songs::SongLibrary& library) {
  const services::ZintraImportContext context{data_dir, library};
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) {
    auto report = services::import_zintra_folder(path, context);
    if (!report) return fail(app_error(report.error()));
    return std::move(*report);
  }
  if (!fs::exists(status)) {
    return fail(app_error(path_error_text(path, IoError{ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)})));
  }
  // The import refuses anything larger; such a file is not read into memory at all.
  const auto size = fs::file_size(path, ec);
  if (!ec && size > services::kZintraMaxInput) return fail(app_error("filen är större än 256 MB"));

  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(app_error(path_error_text(path, last_io_error())));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(app_error(path_error_text(path, last_io_error())));

  const std::string name = path.filename().string();
  auto report = services::import_zintra_data(bytes, name, context);
  if (!report) return fail(app_error(report.error()));
  return std::move(*report);
}

Result<void, AppError> import_zintra(const cli::CliCommand::ImportZintra& command) {
  std::error_code ec;
  fs::create_directories(command.data, ec);
  if (ec) return fail(app_error(path_error_text(command.data, IoError{ec})));
  auto library = songs::open_song_library(command.data / "library.sqlite");
  if (!library) return fail(app_error(library.error()));

  auto report = import_zintra_path(command.file, command.data, *library);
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
  print_err(err);
  return {};
}

}  // namespace zx::app::commands
