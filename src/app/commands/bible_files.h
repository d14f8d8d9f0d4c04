#pragma once
// Bible module files made from the bible files a user names on the command line.
#include <string>
#include <string_view>
#include <vector>

#include "bibles/bible_error.h"
#include "bibles/module.h"
#include "core/result.h"

namespace zx::app::commands {

// The bible file's bytes as a module carrying the given id and name (trimmed; "bibel" and
// "Importerad bibel" when blank). A module file read back keeps its own id and name when they
// are not blank, and its permissions, certification and copyright display; any other format
// leaves the copyright display absent. The import's errors are returned unchanged; its warnings
// for the user (verses skipped or cut, books outside the 66, a guessed encoding) go to
// `warnings` when given.
Result<bibles::BibleModule, bibles::BibleError> import_bible_module(std::string_view content, std::string_view id,
                                                                    std::string_view name,
                                                                    std::vector<std::string>* warnings = nullptr);
// The same with the bytes handed over: an XML file is read inside them, so a large bible is not
// held twice while it is imported. The bytes are used up.
Result<bibles::BibleModule, bibles::BibleError> import_bible_module(std::string&& content, std::string_view id,
                                                                    std::string_view name,
                                                                    std::vector<std::string>* warnings = nullptr);
inline Result<bibles::BibleModule, bibles::BibleError> import_bible_module(const char* content, std::string_view id,
                                                                           std::string_view name,
                                                                           std::vector<std::string>* warnings = nullptr) {
  return import_bible_module(std::string_view(content), id, name, warnings);
}

// The module with `lang` set to the language exactly as given, when it is not blank.
bibles::BibleModule set_module_language(bibles::BibleModule module, std::string_view language);

}  // namespace zx::app::commands
