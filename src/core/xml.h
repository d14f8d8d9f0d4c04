#pragma once
// A small read-only view of one XML document, used by every XML reader of the system.
//
// parse_xml refuses a document that carries a document type declaration (no DTD and no entity
// of one is ever read), limits the nesting depth and, when asked, the number of nodes, so a
// reader may walk the tree recursively within that depth. Text and CDATA next to each other
// read as one text node; white-space-only text is kept unless the options say otherwise.
// Names keep their prefix; local_name() and prefix() split it off. No network or file is
// touched. Character entities and the five predefined ones are replaced; an unknown entity
// reference stays as written, and text outside the root element is left out.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace pugi {
struct xml_node_struct;
struct xml_attribute_struct;
}  // namespace pugi

namespace zx {

struct XmlError {
  enum class Kind {
    Syntax,        // not well-formed
    Dtd,           // a document type declaration
    TooDeep,       // more nested elements than the depth limit
    TooManyNodes,  // more nodes than the node limit
  };
  Kind kind;
  std::string description;  // in words, with the line and column for Syntax
};
// The description alone; readers put their own prefix ("ogiltig XML: ") in front.
std::string display_text(const XmlError& error);

struct XmlOptions {
  std::size_t max_depth = 96;     // elements nested inside each other, the root counting 1
  // Elements, texts, comments, instructions and attributes; 0: no limit. Counted over the raw
  // text before the tree is built (an upper bound) and exactly after, so a document past it is
  // refused before it costs its tree (some 64 bytes a node, 40 an attribute).
  std::size_t max_nodes = 0;
  bool keep_blank_text = true;    // keep text nodes that hold only white space
};

enum class XmlNodeKind { Element, Text, Comment, ProcessingInstruction };

// A namespace declaration (xmlns, xmlns:p), which is no attribute of its element.
inline bool is_namespace_declaration(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }

class XmlAttribute {
 public:
  XmlAttribute() = default;
  explicit XmlAttribute(pugi::xml_attribute_struct* attribute) : attribute_(attribute) {}
  explicit operator bool() const { return attribute_ != nullptr; }

  std::string_view name() const;        // as written, with its prefix
  std::string_view local_name() const;  // after the ":" of a prefix
  std::string_view prefix() const;      // empty when none
  std::string_view value() const;

 private:
  pugi::xml_attribute_struct* attribute_ = nullptr;
};

// A node of a parsed document; valid while its XmlDocument lives. An empty node is false and
// gives empty answers.
class XmlNode {
 public:
  XmlNode() = default;
  explicit XmlNode(pugi::xml_node_struct* node) : node_(node) {}
  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const XmlNode& other) const { return node_ == other.node_; }

  XmlNodeKind kind() const;
  bool is_element() const;
  bool is_text() const;

  std::string_view name() const;        // an element's or instruction's name, with its prefix
  std::string_view local_name() const;  // after the ":" of a prefix
  std::string_view prefix() const;      // empty when none
  // The namespace bound to the element's prefix (or the default namespace) by this element or
  // an ancestor; none when there is none. The prefix "xml" is the XML namespace.
  std::optional<std::string_view> namespace_uri() const;
  std::string_view value() const;  // a text's, comment's or instruction's content

  XmlNode parent() const;  // empty above the root element
  XmlNode first_child() const;
  XmlNode last_child() const;
  XmlNode next_sibling() const;
  XmlNode previous_sibling() const;
  std::vector<XmlNode> children() const;
  std::vector<XmlNode> child_elements() const;
  // The first child element with this local name (exact case); empty when none.
  XmlNode child_element(std::string_view local_name) const;

  // The attributes in document order; namespace declarations (xmlns, xmlns:p) are not attributes.
  std::vector<XmlAttribute> attributes() const;
  // The value of the first attribute with this local name and no prefix.
  std::optional<std::string_view> attribute(std::string_view local_name) const;
  // The value of the first attribute with this prefix and local name ("xml", "lang").
  std::optional<std::string_view> attribute(std::string_view prefix, std::string_view local_name) const;

  // The texts of every text node below this node, in document order, joined.
  std::string descendant_text() const;

 private:
  friend struct XmlParsing;
  pugi::xml_node_struct* node_ = nullptr;
};

class XmlDocument {
 public:
  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;
  ~XmlDocument();

  XmlNode root() const;  // the one root element
  // Comments and instructions before and after the root element, and the root.
  std::vector<XmlNode> top_level() const;

 private:
  friend struct XmlParsing;  // the parser, in xml.cpp
  struct Impl;
  explicit XmlDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Parses UTF-8 text (any encoding in the declaration is ignored: the text is already decoded).
Result<XmlDocument, XmlError> parse_xml(std::string_view text, const XmlOptions& options = {});
// The same, parsing inside the given text, which the document keeps: a large text is then held
// once, not once by the caller and once by the document. The text is gone either way.
Result<XmlDocument, XmlError> parse_xml(std::string&& text, const XmlOptions& options = {});
inline Result<XmlDocument, XmlError> parse_xml(const char* text, const XmlOptions& options = {}) {
  return parse_xml(std::string_view(text), options);
}

enum class XmlWalkEvent { Open, Close };
// Visits `start` and everything below it in document order without recursion: Open when a node
// is reached, Close after its last descendant. `visit` returns false to skip a node's
// descendants (given on Open; its Close still comes).
void walk_xml(XmlNode start, const std::function<bool(XmlNode, XmlWalkEvent)>& visit);
// The same walk, removing every node below `start` from its document right after its Close (a
// skipped node with everything below it), so that what a reader builds from a large document
// can take the memory the document gives up as it goes. A node is valid until its Close
// returns; `start` itself stays, without children.
void walk_xml_releasing(XmlNode start, const std::function<bool(XmlNode, XmlWalkEvent)>& visit);
// Removes a node below the root element, with everything below it, from its document (and so
// every XmlNode of them becomes invalid); a reader done with a large part gives its memory up.
void release_xml(XmlNode node);

}  // namespace zx
