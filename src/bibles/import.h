#pragma once
// Bible import: one file a user offers (its bytes and name) becomes an ImportedBible — zip
// archives unpacked within their limits, the format recognised, the text decoded, the result
// tidied — and then, with the user's choices, a BibleModule. Nothing here keeps state, writes
// anything or starts a thread.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bibles/bible_error.h"
#include "bibles/import_report.h"
#include "bibles/imported_bible.h"
#include "bibles/module.h"
#include "core/result.h"

namespace zx::bibles {

// The user's choices.
struct BibleImportOptions {
  std::optional<std::string> name;
  std::optional<std::string> language;   // a code or a language name
  std::optional<std::string> copyright;  // present but blank removes the copyright
  std::optional<bool> show_copyright;    // copied to the module unchanged
};


// The largest bible file imported (150 MiB); a larger one is refused before it is read.
inline constexpr std::size_t kLargestBibleFile = 157'286'400;
// The bible budget: the most one bible text (an archive entry, a file that is no archive, a
// bible file inside Zintra data) may hold, since it is held whole in memory while it is read
// (20 MiB; a bible is some 5-20 MB, and one at the budget costs some 50 MiB to read). A larger
// plain file is refused with "filen är för stor (mer än 20 MB)" before it is read.
inline constexpr std::size_t kLargestBibleEntry = 20'971'520;

// The whole first stage: size limits, a zip archive unpacked within its budget, the format
// recognised, the text decoded and read, the result tidied. `file_name` names the bible when
// the file gives no name; it plays no part in recognising the format.
Result<ImportedBible, BibleError> import_bible_file(std::string_view bytes, std::string_view file_name);
// The same with the bytes handed over: an XML file is decoded and read inside them (or they are
// freed once decoded into a new text), so the file is not held twice while it is read. The
// bytes are used up.
Result<ImportedBible, BibleError> import_bible_file(std::string&& bytes, std::string_view file_name);

// import_bible_file of a file on disk (an upload the server kept in a file): an archive is read
// from the file entry by entry, any other file only when it fits the bible budget, so no more
// than one entry's bytes are in memory at a time.
Result<ImportedBible, BibleError> import_bible_file_at(const std::filesystem::path& file, std::string_view file_name);

// One file or one archive entry: a Zintra bible database, XML, a module file or CSV.
Result<ImportedBible, BibleError> import_bible_bytes(std::string_view bytes, std::string_view name);
Result<ImportedBible, BibleError> import_bible_bytes(std::string&& bytes, std::string_view name);

// UTF-16 by its byte-order mark, UTF-8 (a byte-order mark dropped), else Windows-1252 with a
// warning for the user.
struct DecodedText {
  std::string text;
  std::optional<std::string> warning;
};
DecodedText decode_bible_text(std::string_view bytes);

// "C:\Biblar\svenska_folkbibeln-2015.xml" gives "svenska folkbibeln 2015"; "Importerad bibel"
// when nothing is left.
std::string bible_name_from_file_name(std::string_view file_name);

// The module made of an import and the user's choices; the warnings are dropped.
BibleModule apply_import_options(ImportedBible imported, BibleImportOptions options);

// What an import holds, for showing the user before the module is made.
BibleImportReport describe_import(const ImportedBible& imported);

// A bible file of another format found in a Zintra data folder: read by the bible import and
// stored under `id_hint` and `display_name` (made by the caller from the file name), with no
// rights and not certified; a module file of our own format keeps its id, name and rights.
Result<BibleModule, BibleError> import_folder_bible_file(std::string_view bytes, std::string_view id_hint,
                                                         std::string_view display_name);

// Whether the bytes are a zip archive that holds an entry named like a database (".sqlite",
// ".sqlite3", ".db"); false for anything that does not open as an archive.
bool zip_contains_database(std::string_view bytes);
// The same for a file on disk.
bool zip_file_contains_database(const std::filesystem::path& file);

}  // namespace zx::bibles
