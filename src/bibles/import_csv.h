#pragma once
// CSV bibles: one verse per row with book, chapter, verse and text columns, and the Zintra
// desktop program's pair of a book file and a verse file.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bibles/bible_error.h"
#include "bibles/imported_bible.h"
#include "core/result.h"

namespace zx::bibles {

using CsvRow = std::vector<std::string>;

// Rows of fields (quotes removed, white space kept). Rows whose fields are all blank are left
// out; reading stops after 250,011 rows.
std::vector<CsvRow> split_csv_rows(std::string_view text, char separator);

// Chooses the separator (',', ';', tab or '|') from the first 25 non-blank lines, then splits.
std::vector<CsvRow> read_csv_rows(std::string_view text);

struct CsvColumns {
  std::size_t book = 0;
  std::size_t chapter = 1;
  std::size_t verse = 2;
  std::size_t text = 3;
  bool has_header = false;  // the first row names the columns and holds no verse

  friend bool operator==(const CsvColumns&, const CsvColumns&) = default;
};
CsvColumns detect_csv_columns(std::span<const CsvRow> rows);

// The position of the first field whose normalised form (trimmed, lower-cased, without spaces,
// '-' and '_') is one of `names`.
std::optional<std::size_t> find_header_column(const CsvRow& row, std::span<const std::string_view> names);

// 1 to 200 rows (an "id" header aside) of a number, a testament number and a name.
bool looks_like_zintra_book_file(std::string_view text);

Result<ImportedBible, BibleError> import_bible_csv(std::span<const CsvRow> rows);
Result<ImportedBible, BibleError> import_zintra_csv_pair(std::string_view book_text, std::string_view verse_text);

}  // namespace zx::bibles
