#pragma once
// What the bible import promises about every file it accepts. The import's fuzz target checks it
// on every input it makes up; the tests check it on every input they give the import (see
// imported_bible_testing.h), so the tests' inputs can seed the fuzz target.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bibles/import.h"
#include "bibles/imported_bible.h"
#include "bibles/text.h"
#include "core/utf8.h"

namespace zx::bibles::import_testing {

// The first promise that importing `bytes` as a file breaks, in words; none when the import
// refuses the bytes or keeps every promise:
// - an accepted file has verses and a name, and what it gives is UTF-8;
// - verses of the text formats went through the verse collector: chapter and verse 1..9999 and
//   a text of 1 to 20,000 characters;
// - a module file or a database keeps its verses as stored (numbers 0..65535, any text), as the
//   module file itself does;
// - the report counts the verses, and the module made of the import has a name.
inline std::optional<std::string> broken_import_promise(std::string_view bytes) {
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
