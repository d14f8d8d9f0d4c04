#include "bibles/import_csv.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <unordered_map>
#include <utility>

#include "bibles/books.h"
#include "bibles/text.h"

namespace zx::bibles {

namespace {

constexpr std::size_t kMostRows = 250'010;  // one more row is kept, then reading stops
constexpr std::size_t kSampleLines = 25;
constexpr std::size_t kMostBookRows = 200;

bool only_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <class T>
std::optional<T> read_number(std::string_view digits) {
  T value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool row_is_blank(const CsvRow& row) {
  return std::all_of(row.begin(), row.end(), [](const std::string& field) { return text::trim(field).empty(); });
}

std::size_t largest_position(const CsvColumns& columns) {
  return std::max({columns.book, columns.chapter, columns.verse, columns.text});
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) { return text::equal_ignoring_ascii_case(a, b); }

ImportedBible imported_from(VerseCollector collector, BibleImportFormat format) {
  auto finished = finish_import(std::move(collector));
  ImportedBible bible;
  bible.format = format;
  bible.verses = std::move(finished.verses);
  bible.extra_books = std::move(finished.extra_books);
  bible.warnings = std::move(finished.warnings);
  return bible;
}

struct ZintraBookRow {
  std::uint32_t number = 0;
  std::vector<std::string_view> names;
};

std::optional<ZintraBookRow> parse_zintra_book_row(const CsvRow& row) {
  if (row.size() < 3) return std::nullopt;
  const auto first = text::trim(row[0]);
  if (!only_digits(first)) return std::nullopt;
  const auto number = read_number<std::uint32_t>(first);
  if (!number) return std::nullopt;
  ZintraBookRow book{*number, {}};
  for (std::size_t i = 2; i < row.size(); ++i) {
    const auto name = text::trim(row[i]);
    if (!name.empty() && !only_digits(name)) book.names.push_back(name);
  }
  return book;
}

}  // namespace

std::vector<CsvRow> split_csv_rows(std::string_view text, char separator) {
  std::vector<CsvRow> rows;
  CsvRow row;
  std::string field;
  bool quoted = false;
  bool stopped = false;

  const auto end_row = [&] {
    row.push_back(std::move(field));
    field.clear();
    if (!row_is_blank(row)) {
      rows.push_back(std::move(row));
      if (rows.size() > kMostRows) stopped = true;
    }
    row.clear();
  };

  for (std::size_t i = 0; i < text.size() && !stopped; ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
        continue;
      }
      if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
        continue;
      }
      quoted = false;  // the character after the closing quote is read as outside quotes
      continue;
    }
    if (c == '"' && text::trim(field).empty()) {
      field.clear();
      quoted = true;
    } else if (c == separator) {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      end_row();
    } else if (c != '\r') {
      field += c;
    }
  }
  if (!stopped) end_row();
  return rows;
}

std::vector<CsvRow> read_csv_rows(std::string_view text) {
  std::vector<std::string_view> sample;
  for (std::size_t pos = 0; pos <= text.size() && sample.size() < kSampleLines;) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!text::trim(line).empty()) sample.push_back(line);
    pos = end + 1;
  }

  char chosen = ',';
  std::size_t best_score = 0;
  for (const char separator : {',', ';', '\t', '|'}) {
    std::vector<std::size_t> counts;
    std::map<std::size_t, std::size_t> frequency;
    for (const auto line : sample) {
      const auto rows = split_csv_rows(line, separator);
      const std::size_t count = rows.empty() ? 1 : rows.front().size();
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
    const std::size_t score = typical + 10 * typical_frequency;
    if (score > best_score) {
      best_score = score;
      chosen = separator;
    }
  }
  return split_csv_rows(text, chosen);
}

std::optional<std::size_t> find_header_column(const CsvRow& row, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    std::string lower;
    text::append_lower(text::trim(row[i]), lower);
    std::string normalised;
    for (const char c : lower) {
      if (c != ' ' && c != '-' && c != '_') normalised += c;
    }
    if (std::find(names.begin(), names.end(), normalised) != names.end()) return i;
  }
  return std::nullopt;
}

CsvColumns detect_csv_columns(std::span<const CsvRow> rows) {
  CsvColumns columns;
  if (rows.empty() || rows.front().size() < 4) return columns;
  const CsvRow& first = rows.front();
  if (only_digits(text::trim(first[1])) && only_digits(text::trim(first[2]))) return columns;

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

Result<ImportedBible, BibleError> import_bible_csv(std::span<const CsvRow> rows) {
  const CsvColumns columns = detect_csv_columns(rows);
  const std::size_t last = largest_position(columns);
  VerseCollector collector;
  std::unordered_map<std::string, std::string> book_ids;  // trimmed book field → book id

  for (std::size_t r = columns.has_header ? 1 : 0; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    if (row.size() <= last) {
      ++collector.skipped;
      continue;
    }
    const auto chapter_field = text::trim(row[columns.chapter]);
    const auto verse_field = text::trim(row[columns.verse]);
    const auto chapter = parse_label_number(chapter_field);
    const auto verse = parse_label_number(verse_field);
    if (!chapter || !verse || !only_digits(chapter_field) || !only_digits(verse_field)) {
      ++collector.skipped;
      continue;
    }
    const std::string book_text(text::trim(row[columns.book]));
    auto cached = book_ids.find(book_text);
    if (cached == book_ids.end()) {
      std::string id;
      if (only_digits(book_text)) {
        const std::uint64_t number = read_number<std::uint64_t>(book_text).value_or(0);
        if (number >= 1 && number <= 66) {
          id = std::string(book_by_number(static_cast<std::uint8_t>(number))->id);
        } else {
          id = resolve_import_book(collector, "Bok " + std::to_string(number));
        }
      } else {
        id = resolve_import_book(collector, book_text);
      }
      cached = book_ids.emplace(book_text, std::move(id)).first;
    }
    if (auto added = add_imported_verse(collector, cached->second, *chapter, *verse, row[columns.text]); !added) {
      return fail(added.error());
    }
  }
  return imported_from(std::move(collector), BibleImportFormat::Csv);
}

bool looks_like_zintra_book_file(std::string_view text) {
  const auto rows = read_csv_rows(text);
  std::size_t books = 0;
  for (const auto& row : rows) {
    if (ascii_equal_ignoring_case(text::trim(row[0]), "id")) continue;
    if (++books > kMostBookRows) return false;
    if (row.size() < 3 || !only_digits(text::trim(row[0])) || !only_digits(text::trim(row[1]))) return false;
    const auto name = text::trim(row[2]);
    if (name.empty() || only_digits(name)) return false;
  }
  return books >= 1;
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

  const auto rows = read_csv_rows(verse_text);
  const CsvColumns columns = detect_csv_columns(rows);
  const std::size_t last = largest_position(columns);
  for (std::size_t r = columns.has_header ? 1 : 0; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    const auto book_field = row.size() > last ? text::trim(row[columns.book]) : std::string_view{};
    if (row.size() <= last || !only_digits(book_field)) {
      ++collector.skipped;
      continue;
    }
    const std::uint32_t number = read_number<std::uint32_t>(book_field).value_or(0);
    const auto chapter = parse_label_number(row[columns.chapter]);
    const auto verse = parse_label_number(row[columns.verse]);
    const auto book = std::find_if(books.begin(), books.end(), [number](const auto& b) { return b.first == number; });
    if (!chapter || !verse || book == books.end()) {
      ++collector.skipped;
      continue;
    }
    if (auto added = add_imported_verse(collector, book->second, *chapter, *verse, row[columns.text]); !added) {
      return fail(added.error());
    }
  }
  ImportedBible bible = imported_from(std::move(collector), BibleImportFormat::ZintraCsv);
  if (bible.verses.empty()) {
    return fail(BibleError{BibleError::Kind::Message, "hittade inga verser i versfilen"});
  }
  return bible;
}

}  // namespace zx::bibles
