#pragma once
// ASCII letter case for names that are matched without regard to it (file extensions, XML element
// names, verse ids). Only A-Z and a-z are folded; every other byte, UTF-8 included, is kept as it
// is. Unicode case is in core/unicode.h. Also the ASCII character classes and the strict decimal
// reading of numbers in requests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zx {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// Equal when ASCII letters are folded; every other byte must be equal.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The ASCII character classes; every other code point (a UTF-8 byte of a char included) is none of them.
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_ascii_alnum(char32_t c) { return is_ascii_digit(c) || is_ascii_letter(c); }
constexpr bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unsigned 64-bit decimal: an optional leading "+", then digits only; no spaces, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// Signed 64-bit decimal: an optional leading "+" or "-", then digits only; no spaces, no overflow.
std::optional<std::int64_t> parse_signed(std::string_view text);

}  // namespace zx
