#pragma once
// Unicode properties and case (ICU inside unicode.cpp): White_Space trimming, letters and
// numbers, lower-casing. Byte-level helpers are in core/utf8.h.
#include <optional>
#include <string>
#include <string_view>

namespace zx {

// Unicode White_Space.
bool is_white_space(char32_t c);
// Unicode Alphabetic.
bool is_alphabetic(char32_t c);
// A numeric general category: decimal digit, letter number or other number.
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
// A combining mark (general category M: Mn, Mc, Me): an accent, a vowel sign, a stroke drawn on
// the character before it.
bool is_combining_mark(char32_t c);

// Without White_Space at both ends. Bytes that are not valid UTF-8 count as text.
std::string_view trim_white_space(std::string_view text);
bool is_blank(std::string_view text);

// None for none or for a text that is empty after trimming; otherwise the trimmed text.
std::optional<std::string> trimmed_nonempty(std::optional<std::string_view> text);
// The trimmed text, or `fallback` unchanged when nothing is left.
std::string trim_or_default(std::string_view text, std::string_view fallback);

// Full Unicode lower-casing without a language (a final capital sigma becomes ς).
std::string to_lower(std::string_view text);

}  // namespace zx
