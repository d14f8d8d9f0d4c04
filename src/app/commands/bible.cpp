#include "app/commands/bible.h"

#include "app/commands/output.h"
#include "app/commands/service_files.h"
#include "app/commands/song_printouts.h"
#include "bibles/module_file.h"
#include "bibles/passage_slides.h"
#include "services/song_slides.h"
#include "bibles/books.h"

namespace zx::app::commands {

std::string reference_display_text(const bibles::BibleReference& reference) {
  std::string text = std::string(reference.book->swedish_abbreviation) + " " + std::to_string(reference.chapter) +
                     ":" + std::to_string(reference.verse_start);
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
  auto module = bibles::load_bible_module(command.module);
  if (!module) return fail(app_error(module.error()));
  auto slides = bibles::build_bible_slides(*module, *reference);
  if (slides.empty()) return fail(app_error("hittade inga verser för " + reference_display_text(*reference)));
  print_slides(slides);
  return {};
}

Result<void, AppError> present(const cli::CliCommand::Present& command) {
  auto service = read_service_file(command.file);
  if (!service) return fail(app_error(service.error()));
  std::vector<model::Slide> slides;
  for (const model::Slide& slide : services::collect_service_slides(*service)) slides.push_back(slide);
  if (slides.empty()) return fail(app_error("tjänsten har inga slides"));
  print_slides(slides, command.slide);
  return {};
}

}  // namespace zx::app::commands
