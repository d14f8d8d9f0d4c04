#pragma once
// The lexing under the one-pass readers of bible XML files: a text read element by element with
// no tree, giving up (false) on anything that is not plain well-formed XML of the usual kind
// (CDATA, a DTD, instructions, other references than the five named ones and character
// references, references or white space other than spaces in attribute values).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bibles/imported_bible.h"
#include "bibles/text.h"
#include "core/ascii.h"
#include "core/utf8.h"

namespace zx::bibles::xml_text {

// What the pass reads itself. The parse refuses more than 96 levels, 500,000 nodes counted over
// the raw text, 500,000 elements or more verses than an import keeps: a text within these bounds
// reaches none of them (its nodes are counted as below).
constexpr std::size_t kDeepestRead = 32;
constexpr std::size_t kMostElementsRead = kMostImportedVerses;
constexpr std::size_t kMostNodesCounted = 400'000;

inline bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool is_name_start(char c) { return is_ascii_letter(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
inline bool is_name_char(char c) {
  return is_name_start(c) || is_ascii_digit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// The characters XML allows, as the parse checks character references.
inline bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// An element's or attribute's name with its prefix, compared by its local name as the tree's
// readers do.
inline bool has_local_name(std::string_view name, std::string_view wanted) {
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return text::equal_ignoring_ascii_case(name, wanted);
}

struct Tag {
  std::string_view name;
  bool empty = false;  // <NAME ... />

  bool is(std::string_view wanted) const { return has_local_name(name, wanted); }
};

// The reading position in the text and what the last start tag held.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

 protected:
  // Whether the nodes the parse would count stay within its limit.
  bool within_node_count() const { return 3 * elements_ + equals_ + 2 * comments_ + 2 <= kMostNodesCounted; }

  static void ignore_text(std::string_view) {}

  bool looking_at(std::string_view s) const { return text_.compare(pos_, s.size(), s) == 0; }

  void skip_space() {
    while (pos_ < text_.size() && is_xml_space(text_[pos_])) ++pos_;
  }

  // White space and comments, as between the declaration, the root and the end.
  bool skip_comments() {
    while (true) {
      skip_space();
      if (!looking_at("<!--")) return true;
      if (!read_comment()) return false;
    }
  }

  // "<?xml" and white space, up to "?>", with no markup inside.
  bool read_declaration() {
    if (!looking_at("<?xml") || pos_ + 5 >= text_.size() || !is_xml_space(text_[pos_ + 5])) return false;
    const std::size_t end = text_.find("?>", pos_ + 5);
    if (end == std::string_view::npos) return false;
    if (text_.substr(pos_, end - pos_).find_first_of("<>", 1) != std::string_view::npos) return false;
    pos_ = end + 2;
    return true;
  }

  // At "<!--": up to the first "-->" after it. One that the guards before the parse would read
  // as ending sooner ("<!-->", "<!--->"), or that names a DTD (which they would cut out), is left.
  bool read_comment() {
    const std::size_t body = pos_ + 4;
    const std::size_t end = text_.find("-->", body);
    if (end == std::string_view::npos) return false;
    const std::string_view inside = text_.substr(body, end - body);
    if (inside.starts_with('-') || inside.starts_with('>') || inside.find("<!DOCTYPE") != std::string_view::npos) {
      return false;
    }
    pos_ = end + 3;
    ++comments_;
    return true;
  }

  // At "<": a start tag, its attributes kept for attribute() until the next one.
  bool read_start_tag(Tag& tag) {
    const std::size_t size = text_.size();
    std::size_t i = pos_ + 1;
    if (i >= size || text_[pos_] != '<' || !is_name_start(text_[i])) return false;
    const std::size_t name_start = i;
    while (i < size && is_name_char(text_[i])) ++i;
    tag.name = text_.substr(name_start, i - name_start);
    tag.empty = false;
    attributes_.clear();
    while (true) {
      if (i >= size) return false;
      if (text_[i] == '>') {
        ++i;
        break;
      }
      if (text_[i] == '/') {
        if (i + 1 >= size || text_[i + 1] != '>') return false;
        tag.empty = true;
        i += 2;
        break;
      }
      if (!is_xml_space(text_[i])) return false;  // an attribute follows white space
      while (i < size && is_xml_space(text_[i])) ++i;
      if (i < size && (text_[i] == '>' || text_[i] == '/')) continue;
      if (i >= size || !is_name_start(text_[i])) return false;
      const std::size_t attribute_start = i;
      while (i < size && is_name_char(text_[i])) ++i;
      const std::string_view name = text_.substr(attribute_start, i - attribute_start);
      while (i < size && is_xml_space(text_[i])) ++i;
      if (i >= size || text_[i] != '=') return false;
      ++i;
      ++equals_;
      while (i < size && is_xml_space(text_[i])) ++i;
      if (i >= size || (text_[i] != '"' && text_[i] != '\'')) return false;
      const char quote = text_[i++];
      const std::size_t value_start = i;
      // The value as written: no reference to replace and no white space but spaces to turn
      // into spaces; nothing that ends a tag for the guards before the parse.
      for (; i < size && text_[i] != quote; ++i) {
        const char c = text_[i];
        if (c == '<' || c == '>' || c == '&' || c == '\t' || c == '\n' || c == '\r') return false;
        if (c == '=') ++equals_;
      }
      if (i >= size) return false;
      attributes_.push_back({name, text_.substr(value_start, i - value_start)});
      ++i;
    }
    pos_ = i;
    return ++elements_ <= kMostElementsRead;
  }

  // As attribute_ignoring_case: namespace declarations are no attributes.
  std::optional<std::string_view> attribute(std::string_view wanted) const {
    for (const auto& [name, value] : attributes_) {
      if (name == "xmlns" || name.starts_with("xmlns:")) continue;
      if (has_local_name(name, wanted)) return value;
    }
    return std::nullopt;
  }

  // At "</": the end tag of `name`.
  bool read_end_tag(std::string_view name) {
    std::size_t i = pos_ + 2;
    if (text_.compare(i, name.size(), name) != 0) return false;
    i += name.size();
    while (i < text_.size() && is_xml_space(text_[i])) ++i;
    if (i >= text_.size() || text_[i] != '>') return false;
    pos_ = i + 1;
    return true;
  }

  // At "&": the five named references and character references to characters XML allows, as
  // UTF-8 in `out`.
  bool read_reference(std::string& out) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed = {
        {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}}};
    out.clear();
    for (const auto& [name, c] : kNamed) {
      if (looking_at(name)) {
        out += c;
        pos_ += name.size();
        return true;
      }
    }
    if (!looking_at("&#")) return false;
    std::size_t i = pos_ + 2;
    const bool hex = i < text_.size() && text_[i] == 'x';
    if (hex) ++i;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; i < text_.size() && digits < (hex ? 6u : 7u); ++i, ++digits) {
      const char c = text_[i];
      if (is_ascii_digit(static_cast<unsigned char>(c))) {
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(c - '0');
      } else if (hex && is_ascii_hex_digit(static_cast<unsigned char>(c))) {
        value = value * 16 + static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
      } else {
        break;
      }
    }
    if (digits == 0 || i >= text_.size() || text_[i] != ';' || !is_xml_char(value)) return false;
    append_utf8(out, static_cast<char32_t>(value));
    pos_ = i + 1;
    return true;
  }

  // The text up to the next tag, handed to `piece` in pieces with each reference replaced.
  template <class Piece>
  bool read_text(Piece&& piece) {
    const char* const data = text_.data();
    const void* tag = std::memchr(data + pos_, '<', text_.size() - pos_);
    if (tag == nullptr) return false;
    const auto end = static_cast<std::size_t>(static_cast<const char*>(tag) - data);
    while (pos_ < end) {
      const void* reference = std::memchr(data + pos_, '&', end - pos_);
      const std::size_t stop =
          reference == nullptr ? end : static_cast<std::size_t>(static_cast<const char*>(reference) - data);
      if (stop > pos_) piece(text_.substr(pos_, stop - pos_));
      pos_ = stop;
      if (pos_ == end) break;
      if (!read_reference(reference_)) return false;
      piece(std::string_view(reference_));
    }
    return true;
  }

  // The content of the element of `tag` (at `depth`) up to its end tag: its text to `piece`,
  // its child elements (their start tags read) to `element`.
  template <class Piece, class Element>
  bool read_content(const Tag& tag, std::size_t depth, Piece&& piece, Element&& element) {
    if (tag.empty) return true;
    while (pos_ < text_.size()) {
      if (text_[pos_] != '<') {
        if (!read_text(piece)) return false;
        continue;
      }
      if (looking_at("</")) return read_end_tag(tag.name);
      if (looking_at("<!--")) {
        if (!read_comment()) return false;
        continue;
      }
      Tag child;
      if (!read_start_tag(child) || depth + 1 > kDeepestRead || !element(child, depth + 1)) return false;
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;  // of the last start tag
  std::string reference_;                                                  // the last reference's text
  std::size_t elements_ = 0;
  std::size_t equals_ = 0;  // "=" inside tags, as the node count before the parse counts attributes
  std::size_t comments_ = 0;
};

}  // namespace zx::bibles::xml_text
