/*
 * Turns a typed reference into a book, a chapter and a verse range, and turns one back into text.
 * The parser trims the input, splits it at the first digit after the book name, looks the book up,
 * then splits the rest at ":" and "-". Each step returns at once on failure, so numbers are read
 * only once the book is known.
 */
#include "bibles/reference.h"

#include <optional>

#include "bibles/text.h"
#include "core/ascii.h"

namespace zx::bibles {
namespace {

// Space, tab, line feed, form feed and carriage return.
bool is_ascii_white_space(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r';
}

}  // namespace

Result<BibleReference, BibleError> parse_reference(std::string_view input) {
  const auto bad = [input] { return fail(BibleError{BibleError::Kind::BadReference, std::string(input)}); };

  const std::string_view trimmed = trim_white_space(input);
  if (trimmed.empty()) return bad();

  // Only one leading digit belongs to the book name ("1 Mos", "2Kor").
  std::size_t pos = 0;
  // Stepping over the digit keeps the search for the chapter from stopping on it: in "1 Mos 2" it
  // starts at "M" and stops at "2". A lone digit is refused.
  if (is_ascii_digit(trimmed.front())) {
    pos = 1;
    while (pos < trimmed.size() && is_ascii_white_space(trimmed[pos])) ++pos;
    if (pos == trimmed.size()) return bad();
  }
  while (pos < trimmed.size() && !is_ascii_digit(trimmed[pos])) ++pos;
  if (pos == trimmed.size()) return bad();

  const std::string_view book_part = trim_white_space(trimmed.substr(0, pos));
  if (book_part.empty()) return bad();
  const BookInfo* book = find_book(book_part);
  if (book == nullptr) return fail(BibleError{BibleError::Kind::UnknownBook, std::string(book_part)});

  const std::string_view rest = trim_white_space(trimmed.substr(pos));
  const std::size_t colon = rest.find(':');
  // Without a colon find gives npos, and substr then takes all of the rest as the chapter. The
  // hyphen below works the same way.
  const auto chapter = parse_unsigned<std::uint16_t>(trim_white_space(rest.substr(0, colon)));
  if (!chapter) return bad();
  if (colon == std::string_view::npos) return BibleReference{book, *chapter, 1, kEndOfChapter};

  const std::string_view verses = trim_white_space(rest.substr(colon + 1));
  const std::size_t hyphen = verses.find('-');
  const auto first = parse_unsigned<std::uint16_t>(trim_white_space(verses.substr(0, hyphen)));
  if (!first) return bad();
  if (hyphen == std::string_view::npos) return BibleReference{book, *chapter, *first, *first};
  const auto last = parse_unsigned<std::uint16_t>(trim_white_space(verses.substr(hyphen + 1)));
  if (!last || *last < *first) return bad();
  return BibleReference{book, *chapter, *first, *last};
}

std::string format_bible_reference(const BibleReference& reference) {
  // The book must be set: a default-made BibleReference holds null here.
  std::string out(reference.book->swedish_abbreviation);
  out += ' ';
  out += std::to_string(reference.chapter);
  if (reference.verse_start == 1 && reference.verse_end == kEndOfChapter) return out;
  out += ':';
  out += std::to_string(reference.verse_start);
  if (reference.verse_end != reference.verse_start) {
    out += '-';
    out += std::to_string(reference.verse_end);
  }
  return out;
}

}  // namespace zx::bibles
