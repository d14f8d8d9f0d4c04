#pragma once
// ASCII letter case for names that are matched without regard to it (file extensions, XML element
// names, verse ids). Only A-Z and a-z are folded; every other byte, UTF-8 included, is kept as it
// is. Unicode case is in core/unicode.h. Also the ASCII character classes and the strict decimal
// reading of numbers in requests, files and on the command line.
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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

// Unsigned decimal filling the whole text: ASCII digits only (leading zeros allowed); no sign, no
// spaces. None when empty or above `max`, which is the largest T unless given.
template <std::unsigned_integral T = std::uint64_t>
constexpr std::optional<T> parse_digits(std::string_view text,
                                        std::type_identity_t<T> max = std::numeric_limits<T>::max()) {
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    const auto digit = static_cast<T>(c - '0');
    // value * 10 + digit <= max, asked without overflowing T.
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

// The same after one optional leading "+", as numbers in requests and on the command line are read.
template <std::unsigned_integral T = std::uint64_t>
constexpr std::optional<T> parse_unsigned(std::string_view text,
                                          std::type_identity_t<T> max = std::numeric_limits<T>::max()) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_digits<T>(text, max);
}

// Without ASCII white space (space, tab, CR, LF, form feed, vertical tab) at both ends: protocol
// fields are bytes, so other bytes stay, even those that spell Unicode white space in UTF-8.
std::string_view trim_ascii_white_space(std::string_view text);

// Signed 64-bit decimal: an optional leading "+" or "-", then digits only; no spaces, no overflow.
std::optional<std::int64_t> parse_signed(std::string_view text);

// A decimal floating-point number, the whole text: one optional sign, digits with an optional
// point and exponent, or "inf", "infinity" and "nan" in any case. Too large reads as infinite and
// too small as zero, as the C library reads them. None for anything else (spaces, a comma, hex).
std::optional<double> parse_decimal(std::string_view text);

}  // namespace zx
