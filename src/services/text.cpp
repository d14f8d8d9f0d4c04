/*
 * Trims white space from both ends of UTF-8 text by decoding one character at a time, forwards
 * from the start and then backwards from the end. Either pass stops at the first character that is
 * not white space or bytes that are not well-formed, so the result is a view into the caller's
 * text.
 */
#include "services/text.h"

#include <cstdint>

namespace zx::services {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the well-formed sequence at `i`; returns its length, or 0 when it is not well-formed.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t n;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, out = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, out = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, out = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    out = (out << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms, values past the Unicode range and surrogates. The bytes C0 A0 decode
  // to 0x20, below the minimum of 0x80 for two bytes, so they do not count as a space.
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
  return n;
}

// Start of the character that ends just before `end`, or npos.
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t i = end;
  // A UTF-8 character has at most four bytes, so the search for a byte that is not a continuation
  // byte ends there.
  while (i > 0 && end - i < 4) {
    --i;
    if ((static_cast<std::uint8_t>(s[i]) & 0xC0) != 0x80) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  char32_t c;
  while (begin < text.size()) {
    std::size_t n = decode(text, begin, c);
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = previous_start(text, end);
    if (start == std::string_view::npos || start < begin) break;
    std::size_t n = decode(text, start, c);
    // The length must reach exactly to `end`: in a space followed by a stray 80 byte, the space
    // decodes to 1 byte of 2, and trimming stops.
    if (n != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zx::services
