/*
 * Carries out the bible commands and the one that shows a service's slides: each reads its input,
 * hands the work to the bibles and services code, and prints the result or returns the first error
 * as the command's own. Import does the most: it tells the kind of file from its first bytes,
 * reads it into a module, applies language, identity and rights in turn, and writes the module
 * last. A failure before that leaves the output file unwritten.
 */
#include "app/commands/bible.h"

#include <filesystem>
#include <system_error>

#include "app/commands/bible_files.h"
#include "app/commands/output.h"
#include "app/commands/service_files.h"
#include "app/commands/song_printouts.h"
#include "bibles/module_file.h"
#include "bibles/module_query.h"
#include "bibles/passage_slides.h"
#include "services/song_slides.h"
#include "bibles/books.h"
#include "bibles/import.h"
#include "bibles/zintra_bible.h"
#include "core/io_error.h"
#include "core/read_capped.h"
#include "core/utf8.h"

namespace zx::app::commands {

std::string reference_display_text(const bibles::BibleReference& reference) {
  std::string text = std::string(reference.book->swedish_abbreviation) + " " + std::to_string(reference.chapter) +
                     ":" + std::to_string(reference.verse_start);
  // A single verse is shown without a range: start and end 16 give "Joh 3:16", start 16 and end 18
  // give "Joh 3:16-18".
  if (reference.verse_end != reference.verse_start) text += "-" + std::to_string(reference.verse_end);
  return text;
}

Result<void, AppError> bible_parse_ref(const cli::BibleSubcommand::ParseRef& command) {
  auto reference = bibles::parse_reference(command.reference);
  if (!reference) return fail(app_error(reference.error()));
  print_out(reference_display_text(*reference) + " (" + std::string(reference->book->english_name) + ")\n");
  return {};
}

Result<void, AppError> bible_lookup(const cli::BibleSubcommand::Lookup& command) {
  auto reference = bibles::parse_reference(command.reference);
  if (!reference) return fail(app_error(reference.error()));
  // Asks for the one book the reference names, so the reference has to be parsed first.
  auto module = bibles::load_bible_module_book(command.module, reference->book->id);
  if (!module) return fail(app_error(module.error()));
  auto slides = bibles::build_bible_slides(*module, *reference);
  // A reference can be well formed and still point at verses the module does not have; that is an
  // error, not empty output.
  if (slides.empty()) return fail(app_error("hittade inga verser för " + reference_display_text(*reference)));
  print_slides(slides);
  return {};
}

namespace {

// An id or name equal to these counts as not given, even when the user typed it; bible_import then
// leaves that part of the identity to the module.
constexpr std::string_view kDefaultImportId = "imported";
constexpr std::string_view kDefaultImportName = "Importerad bibel";

// The first mark opens a zip that has entries, the second one that is empty.
bool is_zip_archive(std::string_view bytes) {
  return bytes.size() >= 4 && (bytes.starts_with(std::string_view("PK\x03\x04", 4)) ||
                               bytes.starts_with(std::string_view("PK\x05\x06", 4)));
}

bool is_sqlite_header(std::string_view bytes) { return bytes.starts_with("SQLite format 3"); }

}  // namespace

Result<void, AppError> bible_import(const cli::BibleSubcommand::Import& command) {
  // At most one byte more than the largest bible file is read: a larger file (or a device that
  // never ends) is refused by the import below with its own text, never read whole.
  auto bytes = read_file_capped(command.file, bibles::kLargestBibleFile);
  if (!bytes) return fail(app_error(file_error_text(command.file, bytes.error())));
  // Asked before anything is parsed, so a zip gets advice on the right command instead of a parse
  // error.
  if (is_zip_archive(*bytes)) {
    return fail(app_error(
        "det här är en Zintra-backup (zip) — använd: zintrax import-zintra FIL --data DIR (sånger och biblar kommer "
        "in utan intyg)"));
  }
  // A Zintra bible database is read whole, named after the file when it names itself nowhere;
  // it keeps its own identity unless the command gives one and is always certified. One over
  // the size cap goes to the import, which refuses it.
  const bool database = is_sqlite_header(*bytes) && bytes->size() <= bibles::kLargestBibleFile;
  // Filled by the text import only, so a database import prints no warnings.
  std::vector<std::string> warnings;
  auto module = [&]() -> Result<bibles::BibleModule, bibles::BibleError> {
    // The bytes are moved away here, which is fine because the kind of file was settled above and
    // nothing reads them afterwards.
    if (!database) return import_bible_module(std::move(*bytes), command.id, command.name, &warnings);
    const std::string file_name = command.file.filename().string();
    // A file name that is not valid UTF-8 is left out, since it could end up as the module's name.
    return bibles::import_zintra_bible_db(
        *bytes, is_valid_utf8(file_name) ? std::optional<std::string_view>(file_name) : std::nullopt);
  }();
  if (!module) return fail(app_error(module.error()));
  for (const std::string& warning : warnings) print_err("varning: " + warning + "\n");
  // The setters take the module by value and hand it back, so it is moved in and assigned again
  // rather than copied.
  if (command.lang) *module = set_module_language(std::move(*module), *command.lang);
  const bool default_identity = command.id == kDefaultImportId && command.name == kDefaultImportName;
  // Skipped only for a database with both defaults. With --id x and the default name, a database
  // gets the id "x" and an empty optional for the name.
  if (!(database && default_identity)) {
    *module = bibles::set_module_identity(
        std::move(*module), command.id == kDefaultImportId ? std::nullopt : std::optional<std::string>(command.id),
        command.name == kDefaultImportName ? std::nullopt : std::optional<std::string>(command.name));
  }
  *module = bibles::set_module_rights(std::move(*module), command.copyright, command.permissions,
                                      database || command.certified);
  // The folders of the output are made, so the first import into a fresh data folder works.
  if (const auto folder = command.out.parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(app_error("kunde inte skapa mappen «" + display_path(folder) + "»: " + swedish_reason(IoError{ec})));
  }
  auto written = bibles::write_bible_module(*module, command.out);
  if (!written) return fail(app_error(written.error()));
  print_out("importerade " + std::to_string(module->verses.size()) + " verser (" + module->name + ") till " +
            display_path(command.out) + "\n");
  return {};
}

Result<void, AppError> present(const cli::CliCommand::Present& command) {
  auto service = read_service_file(command.file);
  if (!service) return fail(app_error(service.error()));
  std::vector<model::Slide> slides;
  // Collected into a vector first, so an empty service can be refused before anything is printed.
  for (const model::Slide& slide : services::collect_service_slides(*service)) slides.push_back(slide);
  if (slides.empty()) return fail(app_error("tjänsten har inga slides"));
  print_slides(slides, command.slide);
  return {};
}

}  // namespace zx::app::commands
