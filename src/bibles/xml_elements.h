#pragma once
// Small routines that read attributes and text out of the XML tree for the bible readers.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/xml.h"

namespace zx::bibles {

// Text gathered piece by piece with its white space collapsed as it comes: every run of Unicode
// white space becomes one space, with none at the ends. Once it holds more than `limit`
// characters it takes nothing more (the text is then a prefix of the whole, longer than
// `limit`), so a limit on the result can end a walk early.
class CollapsedText {
 public:
  explicit CollapsedText(std::size_t limit = std::string::npos) : limit_(limit) {}

  bool full() const { return scalars_ > limit_; }
  // Appends `text`; white space in it (" " alone included) parts the words around it.
  void add(std::string_view text);
  std::string take() { return std::move(out_); }

 private:
  void put(std::string_view scalar);
  // A run of `scalars` whole scalars (UTF-8) that are not white space.
  void put_run(std::string_view run, std::size_t scalars);

  std::size_t limit_;
  std::size_t scalars_ = 0;
  bool space_ = false;
  std::string out_;
};

// The value of the first attribute whose local name equals `name`, ASCII case ignored, in any
// namespace.
std::optional<std::string_view> attribute_ignoring_case(XmlNode element, std::string_view name);

// The readable text of the first child element named `name` (ASCII case ignored); none when
// there is no such child or its text is empty.
std::optional<std::string> child_element_text(XmlNode element, std::string_view name);

// The text below `element` with elements of the `skipped` names (ASCII case ignored) left out,
// a `br` read as a space, and white space collapsed to single spaces without any at the ends.
// Content more than 96 element levels below `element` is not entered. With a `limit`, gathering
// stops once the text is longer than that many characters (the text then holds more than
// `limit` characters, of which only a prefix of the full text).
std::string gather_element_text(XmlNode element, std::span<const std::string_view> skipped = {},
                                std::size_t limit = std::string::npos);

// The first attribute named exactly `lang`, in any namespace or none, when it is not blank.
std::optional<std::string> lang_attribute(XmlNode element);
// The value of such an attribute, none when it is missing or blank.
std::optional<std::string> lang_value(std::optional<std::string_view> value);

// The first element named `name` (ASCII case ignored) at or below `start` in document order.
XmlNode find_element(XmlNode start, std::string_view name);

// Calls `f(element)` for every element below `start` (not `start` itself) in document order.
template <class F>
void for_each_element_below(XmlNode start, F&& f) {
  XmlNode node = start.first_child();
  while (node) {
    if (node.is_element()) f(node);
    if (XmlNode child = node.first_child()) {
      node = child;
      continue;
    }
    while (node && !(node == start) && !node.next_sibling()) node = node.parent();
    if (!node || node == start) break;
    node = node.next_sibling();
  }
}

// The first element below `start` (not `start` itself), in document order, for which `f` holds;
// an empty node when none does.
template <class F>
XmlNode find_element_below(XmlNode start, F&& f) {
  XmlNode node = start.first_child();
  while (node) {
    if (node.is_element() && f(node)) return node;
    if (XmlNode child = node.first_child()) {
      node = child;
      continue;
    }
    while (node && !(node == start) && !node.next_sibling()) node = node.parent();
    if (!node || node == start) break;
    node = node.next_sibling();
  }
  return XmlNode();
}

}  // namespace zx::bibles
