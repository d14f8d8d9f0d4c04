#include "app/commands/bible.h"

#include "app/commands/output.h"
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

}  // namespace zx::app::commands
