#pragma once
// CSV bibles: one verse per row with book, chapter, verse and text columns, and the Zintra
// desktop program's pair of a book file and a verse file.
#include <cstddef>
#include <functional>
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

// The separator (',', ';', tab or '|') on whose field count the first 25 non-blank lines agree
// most; ',' when none gives three fields or more.
char choose_csv_separator(std::string_view text);

// Chooses the separator, then splits.
std::vector<CsvRow> read_csv_rows(std::string_view text);

// The rows of split_csv_rows one at a time, without holding them all; `row` returns false to
// stop reading.
void for_each_csv_row(std::string_view text, char separator, const std::function<bool(CsvRow&)>& row);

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
// The same import straight from the text (rows of read_csv_rows), reading one row at a time.
Result<ImportedBible, BibleError> import_bible_csv_text(std::string_view text);

// Whether one of the first five rows of read_csv_rows has more than three fields.
bool csv_has_verse_columns(std::string_view text);
// Whether any row of read_csv_rows has four fields or more.
bool csv_has_row_of_four(std::string_view text);
Result<ImportedBible, BibleError> import_zintra_csv_pair(std::string_view book_text, std::string_view verse_text);

}  // namespace zx::bibles
