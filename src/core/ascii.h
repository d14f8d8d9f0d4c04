#pragma once
// ASCII letter case for names that are matched without regard to it (file extensions, XML element
// names, verse ids). Only A-Z and a-z are folded; every other byte, UTF-8 included, is kept as it
// is. Unicode case is in core/unicode.h. Also the strict decimal reading of numbers in requests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zx {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// Equal when ASCII letters are folded; every other byte must be equal.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Unsigned 64-bit decimal: an optional leading "+", then digits only; no spaces, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

}  // namespace zx
