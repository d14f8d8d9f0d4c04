// The library's alphabetical order and its index letters (declared in search.h).
#include <string>

#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "songs/search.h"

namespace zx::songs {
namespace {

// The scalar value at `pos` (U+FFFD for an ill-formed sequence); moves `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const Utf8Step step = next_utf8(text, pos);
  pos += step.length;
  return step.scalar;
}

// The first character of the full lower-case mapping (the character itself when it has none).
char32_t lower_first(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  std::string one;
  append_utf8(one, c);
  const std::string lowered = to_lower(one);
  if (lowered.empty()) return c;
  std::size_t pos = 0;
  return next_code_point(lowered, pos);
}

// ASCII is tested directly; other characters go through the Unicode test, so "Ωmega" starts at its
// Ω while "«Amen»" skips the quote mark.
bool is_index_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(c);
  return is_alphanumeric(c);
}

// Expects a character already folded by fold_letter: a capital 'A' passed in directly would land
// under '#', as digits and letters outside a–z, å, ä and ö do.
char32_t letter_of_folded(char32_t folded) {
  if (folded >= 'a' && folded <= 'z') return folded - 'a' + 'A';
  switch (folded) {
    case U'ä':
      return U'Ä';
    case U'å':
      return U'Å';
    case U'ö':
      return U'Ö';
    default:
      return U'#';
  }
}

// Position of the first letter or digit of `title` (its size when there is none).
std::size_t first_alphanumeric(std::string_view title) {
  std::size_t pos = 0;
  while (pos < title.size()) {
    // Decoding moves `next` and leaves `pos` at the character's start, so the returned offset
    // still includes the letter or digit found.
    std::size_t next = pos;
    if (is_index_alphanumeric(next_code_point(title, next))) return pos;
    pos = next;
  }
  return pos;
}

}  // namespace

// The table is consulted once, before lower-casing, and the lowered result is not looked up again.
// So 'â' folds to 'a', but 'Â' becomes 'â' and gets the index letter '#'. Index letters and sort
// keys both build on this, so a change here moves titles in both.
char32_t fold_letter(char32_t c) {
  switch (c) {
    case U'À':
    case U'Á':
    case U'à':
    case U'á':
    case U'â':
      return U'a';
    case U'Ä':
    case U'Æ':
    case U'ä':
    case U'æ':
      return U'ä';
    case U'Å':
    case U'å':
      return U'å';
    case U'ç':
      return U'c';
    case U'È':
    case U'É':
    case U'è':
    case U'é':
    case U'ê':
    case U'ë':
      return U'e';
    case U'ì':
    case U'í':
    case U'î':
    case U'ï':
      return U'i';
    case U'ñ':
      return U'n';
    case U'Ó':
    case U'ò':
    case U'ó':
    case U'ô':
      return U'o';
    case U'Ö':
    case U'Ø':
    case U'ö':
    case U'ø':
      return U'ö';
    case U'ù':
    case U'ú':
    case U'û':
      return U'u';
    case U'Ü':
    case U'ü':
    case U'ý':
    case U'ÿ':
      return U'y';
    default:
      return lower_first(c);
  }
}

char32_t letter_key(char32_t c) { return letter_of_folded(fold_letter(c)); }

char32_t initial_letter(std::string_view title) {
  std::size_t pos = first_alphanumeric(title);
  if (pos >= title.size()) return U'#';
  return letter_key(next_code_point(title, pos));
}

// Keys compare element by element. Leading punctuation is skipped, and a title without letters or
// digits gets an empty key, which sorts first.
std::vector<std::uint32_t> title_sort_key(std::string_view title) {
  std::vector<std::uint32_t> key;
  key.reserve(title.size() + 4);
  std::size_t pos = first_alphanumeric(title);
  while (pos < title.size()) {
    if (title[pos] >= '0' && title[pos] <= '9') {
      std::size_t end = pos;
      while (end < title.size() && title[end] >= '0' && title[end] <= '9') ++end;
      std::size_t first = pos;
      while (first < end && title[first] == '0') ++first;
      // A digit run becomes 48, its length without leading zeros, then its digits, so numbers sort
      // by value: 9 gives 48, 1, 57 and 10 gives 48, 2, 49, 48. "007" equals "7", and "0" gives
      // 48, 0.
      key.push_back(48);
      key.push_back(static_cast<std::uint32_t>(end - first));
      for (std::size_t i = first; i < end; ++i) key.push_back(static_cast<unsigned char>(title[i]));
      pos = end;
      continue;
    }
    const char32_t folded = fold_letter(next_code_point(title, pos));
    switch (folded) {
      case U'å':
        // 123 to 125 follow 'z' (122), which puts å, ä and ö last in the alphabet in that order.
        key.push_back(123);
        break;
      case U'ä':
        key.push_back(124);
        break;
      case U'ö':
        key.push_back(125);
        break;
      default:
        // The offset keeps other non-ASCII characters after ö: 'â' (226) becomes 738.
        key.push_back(folded < 128 ? folded : folded + 512);
    }
  }
  return key;
}

}  // namespace zx::songs
