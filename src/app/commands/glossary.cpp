/*
 * Moves the review sheet between the glossary folder and a CSV file. Export builds the whole text
 * before any output is opened, so a folder with nothing to review leaves no file behind. Import
 * checks the sheet's size and encoding before the glossary files are touched, then prints what the
 * translation module reports.
 */
#include "app/commands/glossary.h"

#include "app/commands/output.h"
#include "core/read_capped.h"
#include "core/utf8.h"
#include "translation/glossary_review.h"

namespace zx::app::commands {
namespace {

// A review sheet is a few hundred kilobytes; nothing larger is read.
constexpr std::uint64_t kReviewSheetLimit = 64 * 1024 * 1024;

// Puts the path first, as in "latin1.csv: filen är inte giltig UTF-8-text", since the reason alone
// does not say which file it is about.
std::string glossary_path_error(const std::filesystem::path& path, std::string_view error) {
  return display_path(path) + ": " + std::string(error);
}

}  // namespace

Result<void, AppError> glossary_export_review(const cli::GlossarySubcommand::ExportReview& command) {
  auto csv = translation::export_review_csv(command.dir);
  if (!csv) return fail(app_error(std::move(csv.error())));
  auto written = write_output(command.out, *csv);
  if (!written) return fail(app_error(written.error()));
  return {};
}

Result<void, AppError> glossary_import_review(const cli::GlossarySubcommand::ImportReview& command) {
  auto bytes = read_file_capped(command.csv, kReviewSheetLimit);
  if (!bytes) return fail(app_error(glossary_path_error(command.csv, swedish_reason(bytes.error()))));
  // A sheet of exactly 67,108,864 bytes is accepted and one byte more is refused. This is a check
  // of its own because a read that succeeded may still have gone past the limit.
  if (bytes->size() > kReviewSheetLimit) {
    return fail(app_error(glossary_path_error(command.csv, "filen är större än 64 MiB")));
  }
  if (!is_valid_utf8(*bytes))
    return fail(app_error(glossary_path_error(command.csv, "filen är inte giltig UTF-8-text")));
  auto summary = translation::import_review_csv(command.dir, *bytes);
  if (!summary) return fail(app_error(std::move(summary.error())));
  print_out(std::to_string(summary->confirmed) + " poster bekräftade (verified = true), " +
            std::to_string(summary->unchanged) + " oförändrade, " + std::to_string(summary->skipped) +
            " rader hoppades över\n");
  // Notes go to standard error, apart from the counts, and do not make the command fail.
  for (const auto& message : summary->messages) print_err(message + "\n");
  return {};
}

}  // namespace zx::app::commands
