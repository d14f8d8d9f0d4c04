#include "bibles/xml_elements.h"

#include <algorithm>

#include "bibles/imported_bible.h"
#include "bibles/text.h"

namespace zx::bibles {

namespace {

constexpr std::size_t kGatherDepth = 96;

bool is_named(XmlNode element, std::span<const std::string_view> names) {
  const auto local = element.local_name();
  return std::any_of(names.begin(), names.end(),
                     [local](std::string_view name) { return text::equal_ignoring_ascii_case(local, name); });
}

void gather(XmlNode element, std::span<const std::string_view> skipped, std::size_t depth, CollapsedText& out) {
  for (XmlNode child = element.first_child(); child && !out.full(); child = child.next_sibling()) {
    switch (child.kind()) {
      case XmlNodeKind::Text: out.add(child.value()); break;
      case XmlNodeKind::Element:
        if (is_named(child, skipped)) break;
        if (text::equal_ignoring_ascii_case(child.local_name(), "br")) out.add(" ");
        if (depth + 1 <= kGatherDepth) gather(child, skipped, depth + 1, out);
        break;
      default: break;
    }
  }
}

}  // namespace

void CollapsedText::add(std::string_view s) {
  // Never longer than what comes in (a space between pieces aside): one allocation, not several.
  if (out_.capacity() - out_.size() < s.size() + 1) out_.reserve(out_.size() + s.size() + 1);
  for (std::size_t i = 0; i < s.size() && !full();) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) {
      while (++i < s.size() && (s[i] == ' ' || (s[i] >= 0x09 && s[i] <= 0x0D))) {
      }
      space_ = !out_.empty();
      continue;
    }
    if (byte < 0x80) {
      // A run of visible ASCII goes in whole, as far as the limit lets it.
      std::size_t end = i + 1;
      while (end < s.size()) {
        const auto next = static_cast<unsigned char>(s[end]);
        if (next >= 0x80 || next == ' ' || (next >= 0x09 && next <= 0x0D)) break;
        ++end;
      }
      put_run(s.substr(i, end - i));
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

void CollapsedText::put_run(std::string_view ascii) {
  if (space_) {
    out_ += ' ';
    ++scalars_;
    space_ = false;
  }
  // As one scalar at a time: the first goes in, each further one while the text is not full.
  out_ += ascii.front();
  ++scalars_;
  const std::size_t room = scalars_ > limit_ ? 0 : limit_ - scalars_ + 1;
  const std::size_t more = std::min(room, ascii.size() - 1);
  out_.append(ascii.data() + 1, more);
  scalars_ += more;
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
    if (attribute.local_name() != "lang") continue;
    if (trim_white_space(attribute.value()).empty()) return std::nullopt;
    return std::string(attribute.value());
  }
  return std::nullopt;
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
