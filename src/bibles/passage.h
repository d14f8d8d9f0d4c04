#pragma once
// The forgiving grammar of the operator's search box: several references separated by ";",
// Unicode dashes, lists of verses, ranges over chapters; and the choice between passages and a
// free-text search.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bibles/books.h"
#include "core/result.h"

namespace zx::bibles {

// A contiguous run of verses in one book. Whole chapters run from verse 1 to verse 65535.
struct PassageRange {
  const BookInfo* book = nullptr;  // into kBooks, never null once parsed
  std::uint16_t from_chapter = 0;
  std::uint16_t from_verse = 0;
  std::uint16_t to_chapter = 0;
  std::uint16_t to_verse = 0;  // 65535: to the end of to_chapter

  friend bool operator==(const PassageRange&, const PassageRange&) = default;
};

struct PassageError {
  enum class Kind {
    UnknownBook,     // text: the book as written; suggestions: at most 4 similar names
    MissingChapter,  // text: the Swedish abbreviation of the book named without a chapter
    NotUnderstood,   // text: the reference (or the whole input) that could not be read
  };
  Kind kind;
  std::string text;
  std::vector<std::string_view> suggestions;

  friend bool operator==(const PassageError&, const PassageError&) = default;
};

// What the search box holds: passages (never empty) or a text to search for.
struct BibleQuery {
  enum class Kind { Passages, Search };
  Kind kind;
  std::vector<PassageRange> passages;  // Passages
  std::string search;                  // Search: the normalised input

  friend bool operator==(const BibleQuery&, const BibleQuery&) = default;
};

// U+2011, U+2013, U+2014 and U+2212 become "-"; runs of white space become one space, and
// leading and trailing white space goes.
std::string normalize_passage_text(std::string_view input);

struct BookAndNumbers {
  std::string_view book;     // trimmed, may be empty
  std::string_view numbers;  // trimmed, may be empty
};

// Splits one trimmed reference where its numbers begin: "1 Mos 1:1" gives "1 Mos" and "1:1";
// a single leading digit followed by a letter belongs to the book.
BookAndNumbers split_book_and_numbers(std::string_view reference);

// The ranges of all references, in input order, or the error of the first that fails. A
// reference without a book continues in the book named before it ("Joh 3:16; 17").
Result<std::vector<PassageRange>, PassageError> parse_passage(std::string_view input);

// Passages when one of the references looks like one, else a free-text search.
Result<BibleQuery, PassageError> parse_bible_query(std::string_view input);

// Joins each range with the one before it when they are in the same book and overlap or touch.
// Only neighbours are joined; nothing is sorted.
std::vector<PassageRange> merge_passage_ranges(std::span<const PassageRange> ranges);

// "Joh 3", "Joh 3-4", "Joh 3:16", "Joh 3:16-18", "Joh 3:16-", "Joh 3:16-4:2", "Joh 3:16-4".
std::string format_passage_range(const PassageRange& range);

// The Swedish text shown to the operator.
std::string format_passage_error(const PassageError& error);

}  // namespace zx::bibles
