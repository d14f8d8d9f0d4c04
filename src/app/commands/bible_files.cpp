/*
 * Turns the bytes of a bible file into a module whose id and name are settled. Both import
 * functions trim or default the given id and name, run the import and pass its result to one
 * shared helper, which fills in identity and rights. The overload that takes the bytes over moves
 * them into the import when the content starts like XML, and otherwise goes through the borrowing
 * one, because a module file is parsed a second time.
 */
#include "app/commands/bible_files.h"

#include "bibles/import.h"
#include "bibles/module_file.h"
#include "core/unicode.h"

namespace zx::app::commands {

namespace {

// The module made of an import of `content` (read again only for a module file).
Result<bibles::BibleModule, bibles::BibleError> module_from_import(
    Result<bibles::ImportedBible, bibles::BibleError> imported, std::string_view content, std::string_view id_to_use,
    std::string_view name_to_use, std::vector<std::string>* warnings) {
  if (!imported) return fail(imported.error());
  if (warnings != nullptr) *warnings = imported->warnings;
  // Noted before the next line moves the import away.
  const bool own_format = imported->format == bibles::BibleImportFormat::Json;
  bibles::BibleModule module = bibles::apply_import_options(std::move(*imported), bibles::BibleImportOptions{});
  module.show_copyright.reset();

  if (own_format) {
    // The content is decoded again, so it must still hold the whole file when the format is Json.
    const std::string text = bibles::decode_bible_text(content).text;
    if (auto own = bibles::module_from_json(trim_white_space(text))) {
      module.id = std::move(own->id);
      module.permissions = std::move(own->permissions);
      module.certified = own->certified;
      module.certified_at = std::move(own->certified_at);
      module.show_copyright = own->show_copyright;
    }
  }
  // An own id of "sfb" stays while one of "  " yields to the given id; other formats take the
  // given id outright.
  if (!own_format || is_blank(module.id)) module.id = id_to_use;
  if (!own_format || is_blank(module.name)) module.name = name_to_use;
  return module;
}

}  // namespace

Result<bibles::BibleModule, bibles::BibleError> import_bible_module(std::string_view content, std::string_view id,
                                                                    std::string_view name,
                                                                    std::vector<std::string>* warnings) {
  const std::string id_to_use = trim_or_default(id, "bibel");
  const std::string name_to_use = trim_or_default(name, "Importerad bibel");
  return module_from_import(bibles::import_bible_file(content, name_to_use), content, id_to_use, name_to_use, warnings);
}

Result<bibles::BibleModule, bibles::BibleError> import_bible_module(std::string&& content, std::string_view id,
                                                                    std::string_view name,
                                                                    std::vector<std::string>* warnings) {
  // Only XML is read inside the bytes; anything else (a module file is read twice) keeps them.
  std::string_view start = content;
  if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
  const std::size_t first = start.find_first_not_of(" \t\r\n");
  // The npos test comes first, since blank or empty content has no first character to index.
  if (first == std::string_view::npos || start[first] != '<') {
    return import_bible_module(std::string_view(content), id, name, warnings);
  }
  const std::string id_to_use = trim_or_default(id, "bibel");
  const std::string name_to_use = trim_or_default(name, "Importerad bibel");
  // The move gives the bytes up, so the helper gets an empty view.
  return module_from_import(bibles::import_bible_file(std::move(content), name_to_use), {}, id_to_use, name_to_use, warnings);
}

bibles::BibleModule set_module_language(bibles::BibleModule module, std::string_view language) {
  if (!is_blank(language)) module.lang = std::string(language);
  return module;
}

}  // namespace zx::app::commands
