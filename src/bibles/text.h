#pragma once
// Text helpers of the bible lookups on top of core's Unicode helpers, with fast paths for ASCII
// (book names and references are typed on every keystroke).
#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/ascii.h"
#include "core/unicode.h"

namespace zx::bibles::text {

// The scalar value starting at `pos`; `pos` moves past it. An ill-formed sequence reads as
// U+FFFD.
char32_t next_scalar(std::string_view s, std::size_t& pos);

// An ASCII letter or a Unicode Alphabetic character.
bool is_letter(char32_t c);
// Unicode Alphabetic, or numeric (decimal digits, letter numbers and other numbers).
bool is_alphanumeric(char32_t c);

using zx::is_ascii_digit;  // core/ascii.h
bool holds_letter(std::string_view s);

// Number of scalar values.
std::size_t scalar_count(std::string_view s);

// Full Unicode lower-casing (root locale: final sigma, dotted capital I), appended to `out`.
void append_lower(std::string_view s, std::string& out);

// Calls `f(word)` for each run of characters between Unicode white space.
template <class F>
void for_each_word(std::string_view s, F&& f) {
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    if (is_white_space(next_scalar(s, pos))) {
      if (in_word) f(s.substr(word_start, start - word_start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      word_start = start;
    }
  }
  if (in_word) f(s.substr(word_start));
}

// Equal when ASCII letters are folded; every other byte must be equal.
using zx::equal_ignoring_ascii_case;

// Whether `name` is one of `names`, ASCII case ignored.
inline bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [name](std::string_view n) { return equal_ignoring_ascii_case(name, n); });
}

}  // namespace zx::bibles::text
