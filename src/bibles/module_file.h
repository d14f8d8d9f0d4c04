#pragma once
// The bible module file: one module as one pretty-printed JSON object, and the file of each
// module in the data folder's "bibles" folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bibles/bible_error.h"
#include "bibles/module.h"
#include "core/json/reader.h"
#include "core/result.h"

namespace zx::bibles {

// The file's bytes: two-space indent, members in declared order, absent optional values, an
// empty extra-book list and a false `certified` left out, no final line break.
std::string module_to_json(const BibleModule& module);

// module_to_json, then an atomic replace of `target`. A failure is the whole sentence "kunde inte
// skriva bibelmodul «target»: " and the system's text (a Message); the old file stays.
Result<void, BibleError> write_bible_module(const BibleModule& module, const std::filesystem::path& target);

// Reads and parses a module file: Io when it cannot be read or is not UTF-8, Json when it does
// not parse. A byte-order mark is not skipped.
Result<BibleModule, BibleError> load_bible_module(const std::filesystem::path& file);

// load_bible_module, keeping only the verses of `book`: what one lookup needs, without a whole
// bible's text in memory. Every verse is still read and checked, so a file load_bible_module
// refuses is refused here with the same text.
Result<BibleModule, BibleError> load_bible_module_book(const std::filesystem::path& file, std::string_view book);

// Parses one module held in memory; refusals carry the reader's text with line and column.
Result<BibleModule, json::ReadError> module_from_json(std::string_view text);

// The field number (0 to 11, in declared order) of a module key, or none for any other key.
std::optional<std::size_t> identify_bible_module_field(std::string_view key);

// "<folder>/<id>.json" for an id that is one safe file name; anything else (empty, "." or "..",
// a leading dot, "/", "\", ":" or NUL) is refused with a Message and no path is made.
Result<std::filesystem::path, BibleError> module_file_path(const std::filesystem::path& folder, std::string_view id);

}  // namespace zx::bibles
