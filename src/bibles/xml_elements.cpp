#include "bibles/xml_elements.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "bibles/text.h"

namespace zx::bibles {

namespace {

constexpr std::size_t kGatherDepth = 96;

void gather(XmlNode element, std::span<const std::string_view> skipped, std::size_t depth, CollapsedText& out) {
  for (XmlNode child = element.first_child(); child && !out.full(); child = child.next_sibling()) {
    switch (child.kind()) {
      case XmlNodeKind::Text: out.add(child.value()); break;
      case XmlNodeKind::Element:
        if (text::is_one_of(child.local_name(), skipped)) break;
        if (text::equal_ignoring_ascii_case(child.local_name(), "br")) out.add(" ");
        if (depth + 1 <= kGatherDepth) gather(child, skipped, depth + 1, out);
        break;
      default: break;
    }
  }
}

}  // namespace

namespace {

bool is_ascii_space(unsigned char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

// The length of the UTF-8 sequence at `at` when it is whole and its scalar can never be white
// space (its first byte rules out U+0085, U+00A0 and U+1680 to U+3000); 0 otherwise.
std::size_t never_space_length(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  std::size_t length = 0;
  if (lead >= 0xC3 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0 || (lead >= 0xE4 && lead <= 0xEF)) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(s[at + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Whether eight bytes are all ASCII from the space up (below 0x80) with no space followed by
// another or ending them: words parted by single spaces, the first byte perhaps a space after a
// word. `spaces` gets the top bit of each byte that is a space (the first byte lowest).
bool eight_ascii_words(const char* at, std::uint64_t& spaces) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, 8);
  if constexpr (std::endian::native != std::endian::little) return false;  // the bytes one by one instead
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kTop = 0x8080808080808080ull;
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
  // Below 0x80, and then none below 0x20 (no borrow can cross from a byte below 0x80).
  if (((word & kTop) | ((word - kOnes * 0x20) & ~word & kTop)) != 0) return false;
  const std::uint64_t other = word ^ (kOnes * 0x20);  // a zero byte where a space was
  spaces = ~(((other & kLow) + kLow) | other | kLow);
  return (spaces & (spaces >> 8)) == 0 && (spaces >> 63) == 0;
}

// Whether a run of scalars that are no white space starts at `at`.
bool starts_run(std::string_view s, std::size_t at) {
  const auto byte = static_cast<unsigned char>(s[at]);
  return byte < 0x80 ? !is_ascii_space(byte) : never_space_length(s, at) > 0;
}

}  // namespace

void CollapsedText::add(std::string_view s) {
  // Never longer than what comes in (a space between pieces aside): one allocation, not several.
  if (out_.capacity() - out_.size() < s.size() + 1) out_.reserve(out_.size() + s.size() + 1);
  for (std::size_t i = 0; i < s.size() && !full();) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (is_ascii_space(byte)) {
      while (++i < s.size() && is_ascii_space(static_cast<unsigned char>(s[i]))) {
      }
      space_ = !out_.empty();
      continue;
    }
    // A run of scalars that are no white space (visible ASCII, and letters such as å, ä and ö)
    // goes in whole, as far as the limit lets it; so do several such runs parted by single
    // spaces, as they would one by one, when all of them fit below the limit (an ordinary
    // verse is one such run).
    std::size_t end = i;
    std::size_t scalars = 0;
    std::size_t first_end = 0;  // where the first run ends, when a single space follows it
    std::size_t first_scalars = 0;
    while (end < s.size()) {
      std::uint64_t spaces = 0;
      if (end + 8 <= s.size() && eight_ascii_words(s.data() + end, spaces)) {
        if (spaces != 0 && first_scalars == 0) {
          const auto before = static_cast<std::size_t>(std::countr_zero(spaces)) / 8;
          first_end = end + before;
          first_scalars = scalars + before;
        }
        end += 8;
        scalars += 8;
        continue;
      }
      const auto next = static_cast<unsigned char>(s[end]);
      std::size_t length = 1;
      if (next >= 0x80) {
        length = never_space_length(s, end);
        if (length == 0) break;
      } else if (next == ' ' && end + 1 < s.size() && starts_run(s, end + 1)) {
        if (first_scalars == 0) {
          first_end = end;
          first_scalars = scalars;
        }
      } else if (is_ascii_space(next)) {
        break;
      }
      end += length;
      ++scalars;
    }
    if (scalars > 0) {
      if (first_scalars > 0 && scalars_ + (space_ ? 1 : 0) + scalars > limit_) {
        end = first_end;
        scalars = first_scalars;
      }
      put_run(s.substr(i, end - i), scalars);
      i = end;
      continue;
    }
    const std::size_t start = i;
    if (is_white_space(text::next_scalar(s, i))) {
      space_ = !out_.empty();
    } else {
      put(s.substr(start, i - start));
    }
  }
}

void CollapsedText::put_run(std::string_view run, std::size_t scalars) {
  if (space_) {
    out_ += ' ';
    ++scalars_;
    space_ = false;
  }
  // As one scalar at a time: the first goes in, each further one while the text is not full.
  ++scalars_;
  const std::size_t room = scalars_ > limit_ ? 0 : limit_ - scalars_ + 1;
  if (scalars - 1 <= room) {
    out_.append(run);
    scalars_ += scalars - 1;
    return;
  }
  // Cut after the first scalar and `room` more.
  std::size_t bytes = 0;
  for (std::size_t kept = 0; bytes < run.size(); ++bytes) {
    if ((static_cast<unsigned char>(run[bytes]) & 0xC0) == 0x80) continue;
    if (kept == room + 1) break;
    ++kept;
  }
  out_.append(run.data(), bytes);
  scalars_ += room;
}

void CollapsedText::put(std::string_view scalar) {
  if (space_) {
    out_ += ' ';
    ++scalars_;
    space_ = false;
  }
  out_ += scalar;
  ++scalars_;
}

std::optional<std::string_view> attribute_ignoring_case(XmlNode element, std::string_view name) {
  for (const auto& attribute : element.attributes()) {
    if (text::equal_ignoring_ascii_case(attribute.local_name(), name)) return attribute.value();
  }
  return std::nullopt;
}

std::optional<std::string> child_element_text(XmlNode element, std::string_view name) {
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    if (!child.is_element() || !text::equal_ignoring_ascii_case(child.local_name(), name)) continue;
    std::string gathered = gather_element_text(child);
    if (gathered.empty()) return std::nullopt;
    return gathered;
  }
  return std::nullopt;
}

std::string gather_element_text(XmlNode element, std::span<const std::string_view> skipped, std::size_t limit) {
  CollapsedText out(limit);
  gather(element, skipped, 0, out);
  return out.take();
}

std::optional<std::string> lang_attribute(XmlNode element) {
  for (const auto& attribute : element.attributes()) {
    if (attribute.local_name() == "lang") return lang_value(attribute.value());
  }
  return std::nullopt;
}

std::optional<std::string> lang_value(std::optional<std::string_view> value) {
  if (!value || trim_white_space(*value).empty()) return std::nullopt;
  return std::string(*value);
}

XmlNode find_element(XmlNode start, std::string_view name) {
  if (start.is_element() && text::equal_ignoring_ascii_case(start.local_name(), name)) return start;
  XmlNode node = start.first_child();
  while (node) {
    if (node.is_element() && text::equal_ignoring_ascii_case(node.local_name(), name)) return node;
    if (XmlNode child = node.first_child()) {
      node = child;
      continue;
    }
    while (node && !(node == start) && !node.next_sibling()) node = node.parent();
    if (!node || node == start) break;
    node = node.next_sibling();
  }
  return XmlNode{};
}

}  // namespace zx::bibles
