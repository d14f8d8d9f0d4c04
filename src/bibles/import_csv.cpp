/*
 * Splits delimited text into rows and turns them into the verses of an imported bible. The
 * importers pick a separator from a sample of lines, then pull rows through for_each_csv_row,
 * whose callback ends the reading by returning false. The first row of a verse file settles the
 * column positions and whether it is a header. Later rows go into a VerseCollector, which counts
 * skipped rows and is finally moved into finish_imported_bible. Plain CSV resolves the book from
 * the row itself; the Zintra pair needs its book file read first, because its verse rows refer to
 * books by number.
 */
#include "bibles/import_csv.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <utility>

#include "bibles/books.h"
#include "bibles/imported_bible.h"
#include "bibles/text.h"
#include "core/ascii.h"

namespace zx::bibles {

namespace {

constexpr std::size_t kMostRows = kMostImportedVerses + 10;  // one more row is kept, then reading stops
constexpr std::size_t kSampleLines = 25;
// A row keeps at most this many fields; the rest of the row stays in its last field, separators
// included, so a line of millions of separators cannot make millions of fields.
constexpr std::size_t kMostFields = 1000;
constexpr std::size_t kMostBookRows = 200;

// An empty field is not a number, nor is one with a sign or a space in it, so callers trim first.
bool only_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_digit(c); });
}

bool row_is_blank(const CsvRow& row) {
  return std::all_of(row.begin(), row.end(), [](const std::string& field) { return trim_white_space(field).empty(); });
}

// A row must have more fields than this before its four columns can be indexed.
std::size_t largest_position(const CsvColumns& columns) {
  return std::max({columns.book, columns.chapter, columns.verse, columns.text});
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) { return text::equal_ignoring_ascii_case(a, b); }

// The names are views into the CsvRow they were parsed from, so that row must outlive this value.
struct ZintraBookRow {
  std::uint32_t number = 0;
  std::vector<std::string_view> names;
};

// The row 43,2,Johannesevangeliet,Joh gives 43 with two names. The second field is ignored, and a
// purely numeric field is not taken as a name. A header gives nothing, because its first field is
// not a number.
std::optional<ZintraBookRow> parse_zintra_book_row(const CsvRow& row) {
  if (row.size() < 3) return std::nullopt;
  const auto first = trim_white_space(row[0]);
  if (!only_digits(first)) return std::nullopt;
  const auto number = parse_digits<std::uint32_t>(first);
  if (!number) return std::nullopt;
  ZintraBookRow book{*number, {}};
  for (std::size_t i = 2; i < row.size(); ++i) {
    const auto name = trim_white_space(row[i]);
    if (!name.empty() && !only_digits(name)) book.names.push_back(name);
  }
  return book;
}

}  // namespace

// One pass with two states, inside and outside quotes. `take` may move the row away, since the
// buffer is cleared afterwards. Once `take` has returned false it is not called again, not even
// for an unfinished last row.
void for_each_csv_row(std::string_view text, char separator, const std::function<bool(CsvRow&)>& take) {
  CsvRow row;
  std::string field;
  bool quoted = false;
  bool stopped = false;
  std::size_t kept = 0;

  const auto end_row = [&] {
    row.push_back(std::move(field));
    field.clear();
    // Dropping blank rows also absorbs the empty row that forms after a final newline.
    if (!row_is_blank(row)) {
      ++kept;
      if (!take(row) || kept > kMostRows) stopped = true;
    }
    row.clear();
  };

  // Bytes that mean nothing here go into the field a stretch at a time.
  const auto plain = [separator](char c) { return c != '"' && c != separator && c != '\n' && c != '\r'; };
  for (std::size_t i = 0; i < text.size() && !stopped; ++i) {
    if (quoted) {
      // Without a closing quote, npos is clamped to the text size, the rest of the text joins the
      // field, and the row is still flushed after the loop.
      const std::size_t quote = std::min(text.find('"', i), text.size());
      field.append(text.data() + i, quote - i);
      i = quote;
      if (i == text.size()) break;
      // A doubled quote stands for one: "a""b" gives a"b. The second quote is stepped over so that
      // it cannot close the field.
      if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
        continue;
      }
      quoted = false;  // the character after the closing quote is read as outside quotes
      continue;
    }
    const char c = text[i];
    if (plain(c)) {
      std::size_t end = i + 1;
      while (end < text.size() && plain(text[end])) ++end;
      field.append(text.data() + i, end - i);
      // The loop's own ++i then lands on the byte that ended the stretch.
      i = end - 1;
      continue;
    }
    // A quote opens a quoted field only while the field is blank so far, and the white space
    // before it is discarded. Inside text, as in a"b, it is an ordinary character.
    if (c == '"' && trim_white_space(field).empty()) {
      field.clear();
      quoted = true;
    } else if (c == separator && row.size() + 1 < kMostFields) {
      // With 999 fields stored, 999 + 1 is not below 1000, so further separators fall to the last
      // branch and become text of field 1000.
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      end_row();
    } else if (c != '\r') {
      field += c;
    }
  }
  if (!stopped) end_row();
}

std::vector<CsvRow> split_csv_rows(std::string_view text, char separator) {
  std::vector<CsvRow> rows;
  for_each_csv_row(text, separator, [&rows](CsvRow& row) {
    rows.push_back(std::move(row));
    return true;
  });
  return rows;
}

// Lines are cut at newlines without regard to quotes, so a quoted field that spans lines is
// sampled in pieces.
char choose_csv_separator(std::string_view text) {
  std::vector<std::string_view> sample;
  for (std::size_t pos = 0; pos <= text.size() && sample.size() < kSampleLines;) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!trim_white_space(line).empty()) sample.push_back(line);
    pos = end + 1;
  }

  char chosen = ',';
  std::size_t best_score = 0;
  for (const char separator : {',', ';', '\t', '|'}) {
    std::vector<std::size_t> counts;
    std::map<std::size_t, std::size_t> frequency;
    for (const auto line : sample) {
      // Stays 1 for a line such as ;;; that is blank under this separator, because the callback is
      // then not called.
      std::size_t count = 1;
      for_each_csv_row(line, separator, [&count](CsvRow& row) {
        count = row.size();
        return false;
      });
      counts.push_back(count);
      ++frequency[count];
    }
    // The most frequent count; on a tie, the one met last in sample order.
    std::size_t typical = 0;
    std::size_t typical_frequency = 0;
    for (const std::size_t count : counts) {
      if (frequency[count] >= typical_frequency) {
        typical = count;
        typical_frequency = frequency[count];
      }
    }
    if (typical < 3) continue;
    // One more agreeing line weighs as much as ten more fields: counts of 5, 4, 4 and 6 give 4 +
    // 10 * 2 = 24. The strict comparison below leaves a tie with the separator tried first.
    const std::size_t score = typical + 10 * typical_frequency;
    if (score > best_score) {
      best_score = score;
      chosen = separator;
    }
  }
  return chosen;
}

std::vector<CsvRow> read_csv_rows(std::string_view text) { return split_csv_rows(text, choose_csv_separator(text)); }

bool csv_has_verse_columns(std::string_view text) {
  bool found = false;
  std::size_t seen = 0;
  for_each_csv_row(text, choose_csv_separator(text), [&](CsvRow& row) {
    found = row.size() > 3;
    return !found && ++seen < 5;
  });
  return found;
}

// Unlike csv_has_verse_columns, this reads on until a row fits, so a text without such a row is
// read to its end or to the row limit.
bool csv_has_row_of_four(std::string_view text) {
  bool found = false;
  for_each_csv_row(text, choose_csv_separator(text), [&found](CsvRow& row) {
    found = row.size() >= 4;
    return !found;
  });
  return found;
}

// The order of the row decides, not the order of `names`, and the names must themselves be
// normalised: "vers-nummer" is compared as "versnummer".
std::optional<std::size_t> find_header_column(const CsvRow& row, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    std::string lower;
    text::append_lower(trim_white_space(row[i]), lower);
    std::string normalised;
    for (const char c : lower) {
      if (c != ' ' && c != '-' && c != '_') normalised += c;
    }
    if (std::find(names.begin(), names.end(), normalised) != names.end()) return i;
  }
  return std::nullopt;
}

// Digits in the second and third fields make the first row data in the default order. Any other
// first row of four or more fields counts as a header, even with unknown names; a column whose
// name is not found keeps its default position.
CsvColumns detect_csv_columns(std::span<const CsvRow> rows) {
  CsvColumns columns;
  if (rows.empty() || rows.front().size() < 4) return columns;
  const CsvRow& first = rows.front();
  if (only_digits(trim_white_space(first[1])) && only_digits(trim_white_space(first[2]))) return columns;

  static constexpr std::array<std::string_view, 7> kBook = {"book", "bok", "bookname", "bookid", "bokid", "booknumber", "b"};
  static constexpr std::array<std::string_view, 5> kChapter = {"chapter", "kapitel", "kap", "c", "chapternumber"};
  static constexpr std::array<std::string_view, 5> kVerse = {"verse", "vers", "v", "versenumber", "versnummer"};
  static constexpr std::array<std::string_view, 5> kText = {"text", "versetext", "verstext", "scripture", "content"};
  columns.has_header = true;
  columns.book = find_header_column(first, kBook).value_or(0);
  columns.chapter = find_header_column(first, kChapter).value_or(1);
  columns.verse = find_header_column(first, kVerse).value_or(2);
  columns.text = find_header_column(first, kText).value_or(3);
  return columns;
}

namespace {

// One verse row after another: the first row decides the columns and whether it is a header.
class CsvVerseRows {
 public:
  // False once the collector refused a verse; the failure is in `status`.
  bool add(const CsvRow& row) {
    // A first row of fewer than four fields leaves the default columns in place and is then
    // counted as skipped.
    if (first_) {
      first_ = false;
      const CsvRow rows[] = {row};
      columns_ = detect_csv_columns(rows);
      last_ = largest_position(columns_);
      if (columns_.has_header) return true;
    }
    if (row.size() <= last_) {
      ++collector.skipped;
      return true;
    }
    const auto chapter_field = trim_white_space(row[columns_.chapter]);
    const auto verse_field = trim_white_space(row[columns_.verse]);
    const auto chapter = parse_label_number(chapter_field);
    const auto verse = parse_label_number(verse_field);
    // The digit checks are stricter than parse_label_number, which reads "3a" as 3; here such a
    // field skips the row.
    if (!chapter || !verse || !only_digits(chapter_field) || !only_digits(verse_field)) {
      ++collector.skipped;
      return true;
    }
    // The failure is kept in `status` because the caller sees only a bool, and false makes it
    // stop.
    status = add_imported_verse(collector, book_id(trim_white_space(row[columns_.book])), *chapter, *verse,
                                row[columns_.text]);
    return status.has_value();
  }

  VerseCollector collector;
  Result<void, BibleError> status;

 private:
  // Resolves each distinct book text once. Digits too large to parse count as 0 and so share "Bok
  // 0" with a real 0. The returned reference stays valid while the map grows, since unordered_map
  // does not move its elements when it rehashes.
  const std::string& book_id(std::string_view book_text) {
    auto cached = book_ids_.find(std::string(book_text));
    if (cached != book_ids_.end()) return cached->second;
    std::string id;
    if (only_digits(book_text)) {
      const std::uint64_t number = parse_digits(book_text).value_or(0);
      // The range must be checked before the narrowing cast, which would turn 257 into 1.
      if (number >= 1 && number <= 66) {
        id = std::string(book_by_number(static_cast<std::uint8_t>(number))->id);
      } else {
        id = resolve_import_book(collector, "Bok " + std::to_string(number));
      }
    } else {
      id = resolve_import_book(collector, book_text);
    }
    return book_ids_.emplace(std::string(book_text), std::move(id)).first->second;
  }

  bool first_ = true;
  CsvColumns columns_;
  std::size_t last_ = 3;
  std::unordered_map<std::string, std::string> book_ids_;  // trimmed book field → book id
};

}  // namespace

// A refused verse ends the import with its error, while skipped rows are only counted. A header
// alone gives a bible without verses.
Result<ImportedBible, BibleError> import_bible_csv(std::span<const CsvRow> rows) {
  CsvVerseRows verses;
  for (const auto& row : rows) {
    if (!verses.add(row)) return fail(verses.status.error());
  }
  return finish_imported_bible(std::move(verses.collector), BibleImportFormat::Csv);
}

Result<ImportedBible, BibleError> import_bible_csv_text(std::string_view text) {
  CsvVerseRows verses;
  constexpr std::size_t kShortestRow = 7;  // 1;1;1;a
  reserve_verses(verses.collector, text.size(), kShortestRow);
  for_each_csv_row(text, choose_csv_separator(text), [&verses](CsvRow& row) { return verses.add(row); });
  // for_each_csv_row does not report why it ended, so a refusal has to be read from `status`.
  if (!verses.status) return fail(verses.status.error());
  return finish_imported_bible(std::move(verses.collector), BibleImportFormat::Csv);
}

// The third field tells a book file from a verse file: it must be a name here, while a verse row
// such as 1,1,1,text has a number there.
bool looks_like_zintra_book_file(std::string_view text) {
  std::size_t books = 0;
  bool fits = true;
  for_each_csv_row(text, choose_csv_separator(text), [&](CsvRow& row) {
    // An id row is passed over wherever it stands and is not counted as a book.
    if (ascii_equal_ignoring_case(trim_white_space(row[0]), "id")) return true;
    const auto name = row.size() >= 3 ? trim_white_space(row[2]) : std::string_view{};
    fits = ++books <= kMostBookRows && row.size() >= 3 && only_digits(trim_white_space(row[0])) &&
           only_digits(trim_white_space(row[1])) && !name.empty() && !only_digits(name);
    return fits;
  });
  // `fits` starts as true, so a text without book rows is refused by the count alone.
  return fits && books >= 1;
}

Result<ImportedBible, BibleError> import_zintra_csv_pair(std::string_view book_text, std::string_view verse_text) {
  if (!looks_like_zintra_book_file(book_text)) {
    return fail(BibleError{BibleError::Kind::Message, "bokfilen har inte Zintra:s format (id, testamente, namn)"});
  }
  VerseCollector collector;
  std::vector<std::pair<std::uint32_t, std::string>> books;
  for (const auto& row : read_csv_rows(book_text)) {
    if (const auto book = parse_zintra_book_row(row)) {
      books.emplace_back(book->number, resolve_import_book(collector, book->names));
    }
  }

  bool first = true;
  CsvColumns columns;
  std::size_t last = 3;
  Result<void, BibleError> status;
  for_each_csv_row(verse_text, choose_csv_separator(verse_text), [&](CsvRow& row) {
    if (first) {
      first = false;
      const CsvRow rows[] = {row};
      columns = detect_csv_columns(rows);
      last = largest_position(columns);
      if (columns.has_header) return true;
    }
    const auto book_field = row.size() > last ? trim_white_space(row[columns.book]) : std::string_view{};
    if (row.size() <= last || !only_digits(book_field)) {
      ++collector.skipped;
      return true;
    }
    const std::uint32_t number = parse_digits<std::uint32_t>(book_field).value_or(0);
    // There is no digit check here, unlike in CsvVerseRows, so chapter "3a" is read as 3.
    const auto chapter = parse_label_number(row[columns.chapter]);
    const auto verse = parse_label_number(row[columns.verse]);
    // If a number occurs twice in the book file, its first row wins. The search stays short
    // because the book file was held to 200 rows.
    const auto book = std::find_if(books.begin(), books.end(), [number](const auto& b) { return b.first == number; });
    if (!chapter || !verse || book == books.end()) {
      ++collector.skipped;
      return true;
    }
    status = add_imported_verse(collector, book->second, *chapter, *verse, row[columns.text]);
    return status.has_value();
  });
  if (!status) return fail(status.error());
  ImportedBible bible = finish_imported_bible(std::move(collector), BibleImportFormat::ZintraCsv);
  // No verses is an error here, whereas import_bible_csv returns an empty bible.
  if (bible.verses.empty()) {
    return fail(BibleError{BibleError::Kind::Message, "hittade inga verser i versfilen"});
  }
  return bible;
}

}  // namespace zx::bibles
