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
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bibles/imported_bible.h"
#include "bibles/text.h"
#include "bibles/xml_elements.h"
#include "core/ascii.h"
#include "core/utf8.h"
#include "core/xml.h"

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

// An element's or attribute's name without its prefix.
inline std::string_view local_name(std::string_view name) {
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

// An element's or attribute's name with its prefix, compared by its local name as the tree's
// readers do.
inline bool has_local_name(std::string_view name, std::string_view wanted) {
  return text::equal_ignoring_ascii_case(local_name(name), wanted);
}

struct Tag {
  std::string_view name;
  bool empty = false;  // <NAME ... />

  bool is(std::string_view wanted) const { return has_local_name(name, wanted); }
  bool is_one_of(std::span<const std::string_view> names) const { return text::is_one_of(local_name(name), names); }
};

// How gather reads the text below an element: elements of the `skipped` names are left out with
// everything inside them, and the start of one of the `parting` names parts the words around it
// (its end as well with `parts_at_end`). By default as gather_element_text: a "br" read as a space.
inline constexpr std::array<std::string_view, 1> kBreak = {"br"};
struct TextRule {
  std::span<const std::string_view> skipped;
  std::span<const std::string_view> parting = kBreak;
  bool parts_at_end = false;
};

// The reading position in the text and what the last start tag held. A pass reads a document
// with open_document and close_document around its root's content, and the elements between
// with read_content, skip_element, gather and read_labels.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

 protected:
  // The document up to and with its root's start tag: no NUL byte anywhere, then white space, an
  // XML declaration and comments before the root.
  bool open_document(Tag& root) {
    if (text_.find('\0') != std::string_view::npos) return false;
    skip_space();
    if (looking_at("<?") && !read_declaration()) return false;
    return skip_comments() && read_start_tag(root);
  }

  // After the root's end tag: white space and comments only, to the end, and the nodes the parse
  // would count within its limit.
  bool close_document() { return skip_comments() && pos_ == text_.size() && within_node_count(); }

  static void ignore_text(std::string_view) {}

  // Whether an end tag follows.
  bool at_end_tag() const { return looking_at("</"); }

  // The attributes of the last start tag, as attribute_ignoring_case reads the tree's.
  std::optional<std::string_view> attribute(std::string_view wanted) const {
    return find_attribute([wanted](std::string_view name) { return has_local_name(name, wanted); });
  }

  // The attribute of exactly this name, prefix and all.
  std::optional<std::string_view> exact_attribute(std::string_view wanted) const {
    return find_attribute([wanted](std::string_view name) { return name == wanted; });
  }

  // The first attribute whose local name is exactly `wanted`, in any namespace or none.
  std::optional<std::string_view> local_attribute(std::string_view wanted) const {
    return find_attribute([wanted](std::string_view name) { return local_name(name) == wanted; });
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

  // An element whose content is not read, only checked: every element below it must be one that
  // `may_stand` there (else the pass gives up).
  template <class MayStand>
  bool skip_element(const Tag& tag, std::size_t depth, MayStand&& may_stand) {
    return read_content(tag, depth, ignore_text, [&](const Tag& child, std::size_t below) {
      return may_stand(child) && skip_element(child, below, may_stand);
    });
  }

  // The text below the element of `tag` to `out`, read by `rule`; every element below it must
  // be one that `may_stand` there.
  template <class MayStand>
  bool gather(const Tag& tag, std::size_t depth, const TextRule& rule, CollapsedText& out, MayStand&& may_stand) {
    return read_content(
        tag, depth, [&out](std::string_view piece) { out.add(piece); },
        [&](const Tag& child, std::size_t below) {
          if (!may_stand(child)) return false;
          if (child.is_one_of(rule.skipped)) return skip_element(child, below, may_stand);
          const bool parts = child.is_one_of(rule.parting);
          if (parts) out.add(" ");
          if (!gather(child, below, rule, out, may_stand)) return false;
          if (parts && rule.parts_at_end) out.add(" ");
          return true;
        });
  }

  // The children of the element of `tag` of the `names`, the first child of each name as
  // child_element_text reads it: `store(i, text)` gets the text of the one named names[i] when it
  // is not empty. Every element below it must be one that `may_stand` there.
  template <std::size_t N, class Store, class MayStand>
  bool read_labels(const Tag& tag, std::size_t depth, const std::array<std::string_view, N>& names, Store&& store,
                   MayStand&& may_stand) {
    std::array<bool, N> seen{};
    return read_content(tag, depth, ignore_text, [&](const Tag& child, std::size_t below) {
      if (!may_stand(child)) return false;
      for (std::size_t i = 0; i < N; ++i) {
        if (seen[i] || !child.is(names[i])) continue;
        seen[i] = true;
        CollapsedText out;
        if (!gather(child, below, TextRule{}, out, may_stand)) return false;
        std::string text = out.take();
        if (!text.empty()) store(i, std::move(text));
        return true;
      }
      return skip_element(child, below, may_stand);
    });
  }

 private:
  // The first attribute of the last start tag whose name `wanted` holds for; namespace
  // declarations are no attributes.
  template <class Wanted>
  std::optional<std::string_view> find_attribute(Wanted&& wanted) const {
    for (const auto& [name, value] : attributes_) {
      if (!is_namespace_declaration(name) && wanted(name)) return value;
    }
    return std::nullopt;
  }

  // Whether the nodes the parse would count stay within its limit.
  bool within_node_count() const { return 3 * elements_ + equals_ + 2 * comments_ + 2 <= kMostNodesCounted; }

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

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;  // of the last start tag
  std::string reference_;                                                  // the last reference's text
  std::size_t elements_ = 0;
  std::size_t equals_ = 0;  // "=" inside tags, as the node count before the parse counts attributes
  std::size_t comments_ = 0;
};

}  // namespace zx::bibles::xml_text
