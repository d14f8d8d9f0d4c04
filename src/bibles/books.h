#pragma once
// The 66 books of the Protestant canon, the names under which each can be written, and the
// lookups from a user's or a file's book name. Everything here is immutable and thread-safe.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zx::bibles {

struct BookInfo {
  std::string_view id;                    // lower-case OSIS id: "gen", "1sam", "rev"; the key of a book
  std::string_view osis_abbreviation;     // "Gen", "1Sam"
  std::string_view swedish_abbreviation;  // shown to users: "1 Mos", "Joh", "Höga v"
  std::string_view english_name;          // "Genesis", "Song of Solomon"
  std::uint8_t number;                    // canonical position 1..66
};

// The 66 books in canonical order; kBooks[i].number == i + 1. Lookups hand out pointers into it.
extern const std::array<BookInfo, 66> kBooks;

// The comparison form of a name: fully lower-cased, only alphabetic and numeric characters kept.
// "1 Mos", "1Mos", "1. Mos" and "1 MOS" all become "1mos".
std::string normalize_book_name(std::string_view name);

// Every name of a book, in this order: id, OSIS abbreviation, Swedish abbreviation, English
// name, then the further aliases.
std::span<const std::string_view> book_aliases(const BookInfo& book);

// The book's three-character USFX code, upper-case ("GEN", "1SA").
std::string_view usfx_code(const BookInfo& book);

// Exact lookup by any name (compared in normalised form); nullptr when none matches.
const BookInfo* find_book(std::string_view name);

// Forgiving lookup: exact name, then USFX code, then a prefix (of at least three characters
// that are not digits) shared by the names of exactly one book.
const BookInfo* resolve_book(std::string_view name);

// At most `limit` names of books similar to `name`, best first: books with a name starting with
// it, then with a name containing it, then with a name within edit distance 2.
std::vector<std::string_view> suggest_books(std::string_view name, std::size_t limit);

// 1..66 gives that book; anything else nullptr.
const BookInfo* book_by_number(std::uint8_t number);

// The book whose USFX code equals `code` trimmed and with ASCII letters upper-cased.
const BookInfo* book_by_usfx_code(std::string_view code);

// The Swedish name of a known book outside the 66 whose code equals the normalised `name`
// ("1 Macc" and "1MA" give "1 Mackabeerboken").
std::optional<std::string_view> known_extra_book_name(std::string_view name);

// The first run of ASCII digits in `text`, empty when there is none ("Kapitel 12a3" gives "12").
std::string_view first_digit_run(std::string_view text);

}  // namespace zx::bibles
