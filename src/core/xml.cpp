#include "core/xml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/utf8.h"

namespace zx {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

std::string_view view(const pugi::char_t* text) { return text == nullptr ? std::string_view{} : text; }

std::string_view local_part(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view prefix_part(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

bool is_text_type(pugi::xml_node_type type) {
  return type == pugi::node_pcdata || type == pugi::node_cdata;
}

std::string describe(pugi::xml_parse_status status) {
  switch (status) {
    case pugi::status_out_of_memory: return "slut på minne";
    case pugi::status_unrecognized_tag: return "okänd tagg";
    case pugi::status_bad_pi: return "felaktig deklaration eller bearbetningsinstruktion";
    case pugi::status_bad_comment: return "felaktig kommentar";
    case pugi::status_bad_cdata: return "felaktig CDATA-sektion";
    case pugi::status_bad_doctype: return "felaktig dokumenttypdeklaration";
    case pugi::status_bad_pcdata: return "felaktig text";
    case pugi::status_bad_start_element: return "felaktig starttagg";
    case pugi::status_bad_attribute: return "felaktigt attribut";
    case pugi::status_bad_end_element: return "felaktig sluttagg";
    case pugi::status_end_element_mismatch: return "sluttaggen hör inte till den öppna taggen";
    case pugi::status_no_document_element: return "dokumentet saknar rotelement";
    default: return "XML-läsaren misslyckades";
  }
}

// "(rad L, kolumn C)" of a byte offset, the column counted in characters.
std::string position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const auto before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const auto line_start = before.rfind('\n');
  const auto column =
      1 + count_scalars(line_start == std::string_view::npos ? before : before.substr(line_start + 1));
  return " (rad " + std::to_string(line) + ", kolumn " + std::to_string(column) + ")";
}

XmlError syntax_error(std::string description, std::string_view text, std::size_t offset) {
  return XmlError{XmlError::Kind::Syntax, std::move(description) + position(text, offset)};
}

// Where the lines and characters of a text lie, noted before the text is parsed in place (the
// parser overwrites parts of it), so that an error found then still names its line and column
// as `position` would in the untouched text. Two bits a byte: line feeds, UTF-8 continuations.
class TextPositions {
 public:
  explicit TextPositions(std::string_view text)
      : size_(text.size()), line_feeds_(text.size() / 64 + 1), continuations_(text.size() / 64 + 1) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // Eight bytes at a time (a whole bible is some millions): each mark is the top bit of its
      // byte in a word, gathered into eight bits in the bytes' order.
      constexpr std::uint64_t kTop = 0x8080808080808080ull;
      constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
      const auto gather = [](std::uint64_t marks) { return ((marks >> 7) * 0x0102040810204080ull) >> 56; };
      for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        const std::uint64_t feeds = word ^ 0x0A0A0A0A0A0A0A0Aull;  // a zero byte where a line feed was
        const std::uint64_t zero = ~(((feeds & kLow) + kLow) | feeds | kLow);
        const std::uint64_t continuation = word & ~(word << 1) & kTop;  // 10xxxxxx
        line_feeds_[i / 64] |= gather(zero) << (i % 64);
        continuations_[i / 64] |= gather(continuation) << (i % 64);
      }
    }
    for (; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      const std::uint64_t bit = std::uint64_t{1} << (i % 64);
      if (byte == '\n') line_feeds_[i / 64] |= bit;
      if ((byte & 0xC0) == 0x80) continuations_[i / 64] |= bit;
    }
  }

  std::string position(std::size_t offset) const {
    offset = std::min(offset, size_);
    const std::size_t line = 1 + count(line_feeds_, 0, offset);
    std::size_t line_start = 0;
    for (std::size_t word = offset / 64 + 1; word-- > 0;) {
      std::uint64_t bits = line_feeds_[word];
      if (word == offset / 64) bits &= (std::uint64_t{1} << (offset % 64)) - 1;
      if (bits != 0) {
        line_start = word * 64 + static_cast<std::size_t>(63 - std::countl_zero(bits)) + 1;
        break;
      }
    }
    const std::size_t column = 1 + (offset - line_start) - count(continuations_, line_start, offset);
    return " (rad " + std::to_string(line) + ", kolumn " + std::to_string(column) + ")";
  }

 private:
  // The set bits at positions [from, to).
  static std::size_t count(const std::vector<std::uint64_t>& bits, std::size_t from, std::size_t to) {
    std::size_t total = 0;
    for (std::size_t i = from; i < to;) {
      const std::size_t word = i / 64;
      const std::size_t low = i % 64;
      const std::size_t high = std::min<std::size_t>(64, low + (to - i));
      std::uint64_t mask = high == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << high) - 1;
      mask &= ~((std::uint64_t{1} << low) - 1);
      total += static_cast<std::size_t>(std::popcount(bits[word] & mask));
      i += high - low;
    }
    return total;
  }

  std::size_t size_;
  std::vector<std::uint64_t> line_feeds_;
  std::vector<std::uint64_t> continuations_;
};

// XML allows only these characters; a character reference to anything else (NUL, a surrogate,
// most controls) would give text that cuts off or is not UTF-8, so the document is refused.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The offset of the first character reference outside comments, CDATA sections and processing
// instructions that names a character XML does not allow.
std::optional<std::size_t> find_bad_char_reference(std::string_view text) {
  std::size_t i = 0;
  auto skip_past = [&](std::string_view end) {
    auto found = text.find(end, i);
    i = found == std::string_view::npos ? text.size() : found + end.size();
  };
  // Only a "<" or a "&" can begin what is looked for: the text between is passed over at once,
  // each of the two found by a search of its own that is done again only once it is passed.
  std::size_t next_tag = text.find('<');
  std::size_t next_reference = text.find('&');
  while (i < text.size()) {
    if (next_tag != std::string_view::npos && next_tag < i) next_tag = text.find('<', i);
    if (next_reference != std::string_view::npos && next_reference < i) next_reference = text.find('&', i);
    i = std::min(next_tag, next_reference);
    if (i == std::string_view::npos) break;
    if (text.compare(i, 4, "<!--") == 0) {
      skip_past("-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      skip_past("]]>");
    } else if (text.compare(i, 2, "<?") == 0) {
      skip_past("?>");
    } else if (text.compare(i, 2, "&#") == 0) {
      const std::size_t start = i;
      std::size_t j = i + 2;
      const bool hex = j < text.size() && text[j] == 'x';
      if (hex) ++j;
      std::uint64_t value = 0;
      std::size_t digits = 0;
      for (; j < text.size(); ++j, ++digits) {
        const char ch = text[j];
        int d = -1;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (hex && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (hex && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        if (d < 0) break;
        value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d), 0x110000);
      }
      if (digits > 0 && j < text.size() && text[j] == ';' && !is_xml_char(static_cast<std::uint32_t>(value))) {
        return start;
      }
      i = j;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// More nodes than `most` in the raw text, counted before any tree is built, so a document of a
// million empty elements costs one pass over its text, not the parser's tree. Elements, texts
// between tags inside the root, comments, instructions and CDATA sections count one each, and so
// does every attribute ("=" inside a tag), which the parser keeps as well. The count is an
// upper bound of what the parser builds; the pass after parsing counts exactly.
bool has_more_nodes_than(std::string_view text, std::size_t most) {
  std::size_t count = 0;
  std::size_t depth = 0;
  std::size_t pos = 0;
  const auto skip_past = [&](std::string_view closing, std::size_t from) {
    const std::size_t end = text.find(closing, from);
    pos = end == std::string_view::npos ? text.size() : end + closing.size();
  };
  while (pos < text.size() && count <= most) {
    const std::size_t open = text.find('<', pos);
    if (open != pos && depth > 0) ++count;  // a text run
    if (open == std::string_view::npos) break;
    const std::string_view rest = text.substr(open);
    if (rest.starts_with("<!--")) {
      ++count;
      skip_past("-->", open + 4);
    } else if (rest.starts_with("<![CDATA[")) {
      ++count;
      skip_past("]]>", open + 9);
    } else if (rest.starts_with("<?")) {
      ++count;
      skip_past("?>", open + 2);
    } else if (rest.starts_with("<!")) {
      skip_past(">", open + 2);
    } else if (rest.starts_with("</")) {
      if (depth > 0) --depth;
      skip_past(">", open + 2);
    } else {
      ++count;
      const std::size_t end = text.find('>', open);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end;
      count += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(open),
                                                   text.begin() + static_cast<std::ptrdiff_t>(stop), '='));
      if (stop == text.size() || text[stop - 1] != '/') ++depth;
      pos = stop == text.size() ? stop : stop + 1;
    }
  }
  return count > most;
}

XmlError too_many_nodes(std::size_t most) {
  return XmlError{XmlError::Kind::TooManyNodes, "dokumentet har för många noder (högst " + std::to_string(most) + ")"};
}

}  // namespace

std::string display_text(const XmlError& error) { return error.description; }

// ---- attributes ----

std::string_view XmlAttribute::name() const { return view(pugi::xml_attribute(attribute_).name()); }
std::string_view XmlAttribute::local_name() const { return local_part(name()); }
std::string_view XmlAttribute::prefix() const { return prefix_part(name()); }
std::string_view XmlAttribute::value() const { return view(pugi::xml_attribute(attribute_).value()); }

// ---- nodes ----

XmlNodeKind XmlNode::kind() const {
  switch (pugi::xml_node(node_).type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata: return XmlNodeKind::Text;
    case pugi::node_comment: return XmlNodeKind::Comment;
    case pugi::node_pi: return XmlNodeKind::ProcessingInstruction;
    default: return XmlNodeKind::Element;
  }
}

bool XmlNode::is_element() const { return pugi::xml_node(node_).type() == pugi::node_element; }
bool XmlNode::is_text() const { return is_text_type(pugi::xml_node(node_).type()); }

std::string_view XmlNode::name() const { return view(pugi::xml_node(node_).name()); }
std::string_view XmlNode::local_name() const { return local_part(name()); }
std::string_view XmlNode::prefix() const { return prefix_part(name()); }
std::string_view XmlNode::value() const { return view(pugi::xml_node(node_).value()); }

std::optional<std::string_view> XmlNode::namespace_uri() const {
  if (!is_element()) return std::nullopt;
  const auto own_prefix = prefix();
  if (own_prefix == "xml") return kXmlNamespace;
  const std::string declaration = own_prefix.empty() ? "xmlns" : "xmlns:" + std::string(own_prefix);
  for (pugi::xml_node n(node_); n && n.type() == pugi::node_element; n = n.parent()) {
    if (auto a = n.attribute(declaration.c_str())) {
      auto uri = view(a.value());
      if (uri.empty()) return std::nullopt;  // xmlns="" undeclares the default namespace
      return uri;
    }
  }
  return std::nullopt;
}

XmlNode XmlNode::parent() const {
  auto p = pugi::xml_node(node_).parent();
  return p.type() == pugi::node_document ? XmlNode() : XmlNode(p.internal_object());
}
XmlNode XmlNode::first_child() const { return XmlNode(pugi::xml_node(node_).first_child().internal_object()); }
XmlNode XmlNode::last_child() const { return XmlNode(pugi::xml_node(node_).last_child().internal_object()); }
XmlNode XmlNode::next_sibling() const {
  return XmlNode(pugi::xml_node(node_).next_sibling().internal_object());
}
XmlNode XmlNode::previous_sibling() const {
  return XmlNode(pugi::xml_node(node_).previous_sibling().internal_object());
}

std::vector<XmlNode> XmlNode::children() const {
  std::vector<XmlNode> out;
  for (auto child : pugi::xml_node(node_).children()) out.emplace_back(child.internal_object());
  return out;
}

std::vector<XmlNode> XmlNode::child_elements() const {
  std::vector<XmlNode> out;
  for (auto child : pugi::xml_node(node_).children()) {
    if (child.type() == pugi::node_element) out.emplace_back(child.internal_object());
  }
  return out;
}

XmlNode XmlNode::child_element(std::string_view local_name) const {
  for (auto child : pugi::xml_node(node_).children()) {
    if (child.type() == pugi::node_element && local_part(view(child.name())) == local_name) {
      return XmlNode(child.internal_object());
    }
  }
  return {};
}

std::vector<XmlAttribute> XmlNode::attributes() const {
  std::vector<XmlAttribute> out;
  for (auto a : pugi::xml_node(node_).attributes()) {
    if (!is_namespace_declaration(view(a.name()))) out.emplace_back(a.internal_object());
  }
  return out;
}

std::optional<std::string_view> XmlNode::attribute(std::string_view local_name) const {
  return attribute(std::string_view{}, local_name);
}

std::optional<std::string_view> XmlNode::attribute(std::string_view prefix, std::string_view local_name) const {
  for (auto a : pugi::xml_node(node_).attributes()) {
    const auto name = view(a.name());
    if (is_namespace_declaration(name)) continue;
    if (prefix_part(name) == prefix && local_part(name) == local_name) return view(a.value());
  }
  return std::nullopt;
}

std::string XmlNode::descendant_text() const {
  std::string out;
  walk_xml(*this, [&out](XmlNode node, XmlWalkEvent event) {
    if (event == XmlWalkEvent::Open && node.is_text()) out.append(node.value());
    return true;
  });
  return out;
}

namespace {

// Visits the nodes from `start` in document order, each opened before and closed after its
// children. Every node closed below the start is handed to `closed` once its next sibling and
// parent are known, so that `closed` may remove it.
template <class Closed>
void walk_nodes(XmlNode start, const std::function<bool(XmlNode, XmlWalkEvent)>& visit, Closed closed) {
  if (!start) return;
  XmlNode node = start;
  while (true) {
    const bool descend = visit(node, XmlWalkEvent::Open);
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    // Close this node and every ancestor whose last child it was, up to the start.
    while (true) {
      visit(node, XmlWalkEvent::Close);
      if (node == start) return;
      const XmlNode next = node.next_sibling();
      const XmlNode parent = node.parent();
      closed(node);
      if (next) {
        node = next;
        break;
      }
      node = parent;
    }
  }
}

}  // namespace

void walk_xml(XmlNode start, const std::function<bool(XmlNode, XmlWalkEvent)>& visit) {
  walk_nodes(start, visit, [](XmlNode) {});
}

// ---- documents ----

struct XmlDocument::Impl {
  std::string text;  // parsed in place: the document's names and values point into it
  pugi::xml_document document;
};

XmlDocument::XmlDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

XmlNode XmlDocument::root() const {
  return XmlNode(impl_->document.document_element().internal_object());
}

std::vector<XmlNode> XmlDocument::top_level() const {
  std::vector<XmlNode> out;
  for (auto child : impl_->document.children()) out.emplace_back(child.internal_object());
  return out;
}

namespace {

// Joins the texts of `first` and the text siblings after it into `first`. When they all lie in
// the parsed text they are moved together there: each one starts after the end of the one
// before it, so the joined text fits in place. Otherwise it is stored as a new string.
void merge_texts(pugi::xml_node first, std::string_view buffer) {
  const auto in_buffer = [buffer](const pugi::char_t* value) {
    return value >= buffer.data() && value <= buffer.data() + buffer.size();
  };
  bool in_place = in_buffer(first.value());
  for (auto next = first.next_sibling(); in_place && next && is_text_type(next.type()); next = next.next_sibling()) {
    in_place = in_buffer(next.value());
  }
  if (in_place) {
    auto* end = const_cast<pugi::char_t*>(first.value()) + std::strlen(first.value());
    for (auto next = first.next_sibling(); next && is_text_type(next.type()); next = first.next_sibling()) {
      const std::size_t length = std::strlen(next.value());
      std::memmove(end, next.value(), length);
      end += length;
      first.parent().remove_child(next);
    }
    *end = 0;
    return;
  }
  std::string merged(view(first.value()));
  for (auto next = first.next_sibling(); next && is_text_type(next.type()); next = first.next_sibling()) {
    merged += view(next.value());
    first.parent().remove_child(next);
  }
  first.set_value(merged.c_str());
}

}  // namespace

struct XmlParsing {
static void remove(XmlNode node) {
  pugi::xml_node removed(node.node_);
  removed.parent().remove_child(removed);
}

// Parses `text` in place. `original` is the same text untouched when the caller still has it;
// without it the positions of the text are noted first, for a syntax error's line and column.
static Result<XmlDocument, XmlError> parse_in_place(std::string&& text, const XmlOptions& options,
                                                    std::optional<std::string_view> original) {
  if (auto nul = text.find('\0'); nul != std::string::npos) {
    return fail(syntax_error("ogiltigt tecken (NUL)", text, nul));
  }
  if (auto bad = find_bad_char_reference(text)) {
    return fail(syntax_error("otillåten teckenreferens", text, *bad));
  }
  if (options.max_nodes != 0 && has_more_nodes_than(text, options.max_nodes)) {
    return fail(too_many_nodes(options.max_nodes));
  }
  std::optional<TextPositions> positions;
  if (!original) positions.emplace(text);
  auto impl = std::make_unique<XmlDocument::Impl>();
  impl->text = std::move(text);
  unsigned flags = pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;
  if (options.keep_blank_text) flags |= pugi::parse_ws_pcdata;
  // The string's closing NUL is handed over as the last character, as a copying load would
  // append one, so errors are found at the same offsets.
  auto parsed =
      impl->document.load_buffer_inplace(impl->text.data(), impl->text.size() + 1, flags, pugi::encoding_utf8);
  if (!parsed) {
    const auto offset = static_cast<std::size_t>(parsed.offset);
    return fail(XmlError{XmlError::Kind::Syntax, describe(parsed.status) + (original ? position(*original, offset)
                                                                                      : positions->position(offset))});
  }
  positions.reset();
  const std::string_view buffer = impl->text;

  // Only comments, instructions and one root element stand at the top (the parser leaves out
  // text there).
  pugi::xml_node root;
  for (auto child : impl->document.children()) {
    if (child.type() == pugi::node_doctype) {
      return fail(XmlError{XmlError::Kind::Dtd, "dokumentet innehåller en DTD, som inte tillåts"});
    }
    if (child.type() == pugi::node_element) {
      if (root) return fail(XmlError{XmlError::Kind::Syntax, "dokumentet har mer än ett rotelement"});
      root = child;
    }
  }
  if (!root) return fail(XmlError{XmlError::Kind::Syntax, "dokumentet saknar rotelement"});

  // One pass in document order, without recursion: limits, and adjacent texts merged.
  std::size_t nodes = 0;
  std::size_t depth = 0;
  pugi::xml_node node = root;
  while (node) {
    ++nodes;
    if (options.max_nodes != 0 && nodes > options.max_nodes) return fail(too_many_nodes(options.max_nodes));
    if (is_text_type(node.type()) && node.next_sibling() && is_text_type(node.next_sibling().type())) {
      merge_texts(node, buffer);
    }
    if (node.type() == pugi::node_element) {
      ++depth;
      if (depth > options.max_depth) {
        return fail(XmlError{XmlError::Kind::TooDeep, "dokumentet är för djupt nästlat (högst " +
                                                          std::to_string(options.max_depth) + " nivåer)"});
      }
      if (node.first_child()) {
        node = node.first_child();
        continue;
      }
      --depth;
    }
    // Up until a node with a next sibling; leaving an element lowers the depth.
    while (node && node != root && !node.next_sibling()) {
      node = node.parent();
      --depth;
    }
    if (!node || node == root) break;
    node = node.next_sibling();
  }
  return XmlDocument(std::move(impl));
}
};

Result<XmlDocument, XmlError> parse_xml(std::string&& text, const XmlOptions& options) {
  return XmlParsing::parse_in_place(std::move(text), options, std::nullopt);
}

Result<XmlDocument, XmlError> parse_xml(std::string_view text, const XmlOptions& options) {
  return XmlParsing::parse_in_place(std::string(text), options, text);
}

void release_xml(XmlNode node) {
  if (node && node.parent()) XmlParsing::remove(node);
}

// Each closed node below the start has no children left and is removed.
void walk_xml_releasing(XmlNode start, const std::function<bool(XmlNode, XmlWalkEvent)>& visit) {
  walk_nodes(start, visit, [](XmlNode node) { XmlParsing::remove(node); });
}

}  // namespace zx
