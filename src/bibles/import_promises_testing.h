#pragma once
// What the bible import promises about every file it accepts. The import's fuzz target checks it
// on every input it makes up; the tests check it on every input they give the import (see
// imported_bible_testing.h), so the tests' inputs can seed the fuzz target.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bibles/import.h"
#include "bibles/import_xml.h"
#include "bibles/imported_bible.h"
#include "bibles/text.h"
#include "bibles/zefania.h"
#include "core/utf8.h"

namespace zx::bibles::import_testing {

// Where two imports differ, in words; none when they give the same bible or the same error.
inline std::optional<std::string> difference(const Result<ImportedBible, BibleError>& a,
                                             const Result<ImportedBible, BibleError>& b) {
  if (a.has_value() != b.has_value())
    return a ? "a bible against " + debug_text(b.error()) : debug_text(a.error()) + " against a bible";
  if (!a)
    return a.error() == b.error() ? std::nullopt
                                  : std::optional(debug_text(a.error()) + " against " + debug_text(b.error()));
  if (a->verses != b->verses) return "other verses";
  if (a->extra_books != b->extra_books) return "other extra books";
  if (a->warnings != b->warnings) return "other warnings";
  if (a->name != b->name || a->abbreviation != b->abbreviation || a->lang != b->lang || a->copyright != b->copyright) {
    return "other labels";
  }
  if (a->format != b->format) return "another format";
  return std::nullopt;
}

// Where reading `text` (UTF-8) straight from it differs from reading its parsed tree; none when
// the text is left to the tree or both read the same.
inline std::optional<std::string> direct_reading_difference(std::string_view text) {
  auto read = read_zefania_text(text);
  if (!read) return std::nullopt;
  Result<ImportedBible, BibleError> direct = std::move(*read);
  if (direct->verses.empty()) direct = fail(BibleError{BibleError::Kind::Message, "hittade inga verser i filen"});
  return difference(direct, import_bible_xml_by_tree(std::string(text)));
}

// The first promise that importing `bytes` as a file breaks, in words; none when the import
// refuses the bytes or keeps every promise:
// - an accepted file has verses and a name, and what it gives is UTF-8;
// - verses of the text formats went through the verse collector: chapter and verse 1..9999 and
//   a text of 1 to 20,000 characters;
// - a module file or a database keeps its verses as stored (numbers 0..65535, any text), as the
//   module file itself does;
// - the report counts the verses, and the module made of the import has a name;
// - a Zefania file read straight from its text reads as its parsed tree does.
inline std::optional<std::string> broken_import_promise(std::string_view bytes) {
  if (const auto differs = direct_reading_difference(decode_bible_text(bytes).text)) {
    return "read straight from the text, not as the tree: " + *differs;
  }
  auto result = import_bible_file(bytes, "fuzz.xml");
  if (!result) return std::nullopt;
  if (result->verses.empty()) return "accepted without verses";
  if (trim_white_space(result->name).empty()) return "accepted without a name";
  if (!is_valid_utf8(result->name)) return "a name that is not UTF-8";
  const bool collected =
      result->format != BibleImportFormat::Json && result->format != BibleImportFormat::ZintraSqlite;
  for (const auto& verse : result->verses) {
    const std::string where = verse.book + " " + std::to_string(verse.chapter) + ":" + std::to_string(verse.verse);
    if (!is_valid_utf8(verse.book) || !is_valid_utf8(verse.text)) return "text that is not UTF-8 in " + where;
    if (!collected) continue;
    if (verse.chapter < 1 || verse.chapter > 9999 || verse.verse < 1 || verse.verse > 9999) {
      return "a collected verse numbered " + where;
    }
    if (verse.text.empty()) return "a collected verse without text: " + where;
    if (count_scalars(verse.text) > kLongestVerseText) return "a collected verse longer than the limit: " + where;
  }
  if (describe_import(*result).verses != result->verses.size()) return "the report miscounts the verses";
  if (apply_import_options(std::move(*result), {}).name.empty()) return "a module without a name";
  return std::nullopt;
}

}  // namespace zx::bibles::import_testing
