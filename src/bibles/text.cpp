#include "bibles/text.h"

#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::bibles::text {
namespace {

bool is_ascii(std::string_view s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

}  // namespace

char32_t next_scalar(std::string_view s, std::size_t& pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  const Utf8Step step = next_utf8(s, pos);
  pos += step.length;
  return step.scalar;
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return zx::is_alphabetic(c);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(c);
  return zx::is_alphanumeric(c);
}

bool holds_letter(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    if (is_letter(next_scalar(s, pos))) return true;
  }
  return false;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count) next_scalar(s, pos);
  return count;
}

void append_lower(std::string_view s, std::string& out) {
  if (is_ascii(s)) {
    for (char ch : s) out.push_back(ascii_lower(ch));
    return;
  }
  // Text of ASCII and Latin-1 letters (Swedish, German, French…) is lowered here: the capitals
  // U+00C0..U+00DE but × (U+00D7) lower to the code point 0x20 further on, and nothing else of
  // U+0080..U+00FF changes. Anything beyond takes the full mapping.
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      out.push_back(ascii_lower(s[i]));
      continue;
    }
    const bool latin1 = (byte == 0xC2 || byte == 0xC3) && i + 1 < s.size() &&
                        (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80;
    if (!latin1) {
      out.resize(start);
      out += to_lower(s);
      return;
    }
    auto next = static_cast<unsigned char>(s[++i]);
    if (byte == 0xC3 && next <= 0x9E && next != 0x97) next += 0x20;
    out.push_back(static_cast<char>(byte));
    out.push_back(static_cast<char>(next));
  }
}

}  // namespace zx::bibles::text
