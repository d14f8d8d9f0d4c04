#include "core/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/ascii.h"
#include "core/utf8.h"

namespace zx {

bool is_white_space(char32_t c) {
  // The common text is ASCII and Latin-1: below U+1680 (OGHAM SPACE MARK), the first of the rest,
  // White_Space is these alone.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  if (c < 0x1680) return c == 0x85 || c == 0xA0;
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_combining_mark(char32_t c) {
  if (c < 0x300) return false;  // ASCII and Latin-1 have none
  return (U_MASK(u_charType(static_cast<UChar32>(c))) & U_GC_M_MASK) != 0;
}

std::string_view trim_white_space(std::string_view text) {
  // ASCII ends (names, references and numbers typed on every keystroke) need no decoding.
  const auto ascii_space = [](char c) { return static_cast<unsigned char>(c) < 0x80 && is_white_space(c); };
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  if (text.empty() ||
      (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80)) {
    return text;
  }
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto step = next_utf8(text, begin);
    if (!step.valid || !is_white_space(step.scalar)) break;
    begin += step.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Back to the first byte of the last sequence (at most four bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto step = next_utf8(text, start);
    if (!step.valid || start + step.length != end || !is_white_space(step.scalar)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::optional<std::string> trimmed_nonempty(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string trim_or_default(std::string_view text, std::string_view fallback) {
  auto trimmed = trim_white_space(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

std::string to_lower(std::string_view text) {
  // ASCII text lower-cases as ASCII; only the rest needs ICU.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(text);
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace zx
