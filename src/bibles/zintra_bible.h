#pragma once
// The Zintra desktop program's bibles: its SQLite bible databases (tables metadata, book and
// verse) become BibleModules (a bible file of another format found beside them is the bible
// import's: import_folder_bible_file in import.h). Databases are only ever opened read-only;
// nothing here keeps state or starts a thread.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bibles/bible_error.h"
#include "bibles/module.h"
#include "core/result.h"

namespace zx::bibles {

// Copies the bytes of a database into a private folder made in the system's temporary folder,
// reads the copy with read_zintra_bible_db and removes the folder again, whatever the result.
// Only the last component of `file_name` is used, and only when it ends in ".sqlite" or ".db";
// otherwise the copy is "bibel.sqlite". Its stem names the module when the database does not.
Result<BibleModule, BibleError> import_zintra_bible_db(std::string_view bytes,
                                                       std::optional<std::string_view> file_name);
// The same with the folder that receives the private folder given (tests use their own).
Result<BibleModule, BibleError> import_zintra_bible_db(std::string_view bytes,
                                                       std::optional<std::string_view> file_name,
                                                       const std::filesystem::path& temp_folder);

// Reads a database in place. The module is certified now, with the database's rights or the
// defaults "Importerad från Zintra" and "Visning på skärm i gudstjänst".
Result<BibleModule, BibleError> read_zintra_bible_db(const std::filesystem::path& file);
// The same with the stem that names the module when the database does not.
Result<BibleModule, BibleError> read_zintra_bible_db(const std::filesystem::path& file,
                                                     const std::optional<std::string>& stem);

// A database on disk (an upload the server kept in a file) read in place, named as
// import_zintra_bible_db names a copy of bytes given with `file_name`.
Result<BibleModule, BibleError> import_zintra_bible_file(const std::filesystem::path& file,
                                                         std::optional<std::string_view> file_name);

// A database's metadata: keys lower-cased in ASCII, blank values left out.
using BibleMetadata = std::unordered_map<std::string, std::string>;

// The value of the first of `keys` that the map holds.
std::optional<std::string> first_metadata_value(const BibleMetadata& metadata,
                                                std::initializer_list<std::string_view> keys);

// "sv" for "Svenska", " SV ", "swedish"; any two ASCII letters for themselves; the few language
// names Zintra uses; none for anything else ("sv-SE", "swe", "Svenska (Sverige)").
std::optional<std::string> map_bible_language(std::string_view value);

}  // namespace zx::bibles
