#include "core/xml.h"

#include <gtest/gtest.h>

namespace zx {
namespace {

XmlDocument parse_ok(std::string_view text, const XmlOptions& options = {}) {
  auto parsed = parse_xml(text, options);
  if (!parsed) ADD_FAILURE() << display_text(parsed.error());
  return std::move(parsed).value();
}

std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "<e>";
  for (std::size_t i = 0; i < depth; ++i) text += "</e>";
  return text;
}

TEST(Xml, NamesPrefixesNamespacesAndAttributes) {
  auto doc = parse_ok(
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<ol:song xmlns:ol='http://openlyrics.info/namespace/2009/song' xml:lang='sv' version='0.9'>"
      "<ol:properties xmlns='urn:default'><titles><title lang=''>Härlig är jorden</title></titles>"
      "</ol:properties><plain xmlns=''/></ol:song>");
  auto root = doc.root();
  EXPECT_EQ(root.name(), "ol:song");
  EXPECT_EQ(root.local_name(), "song");
  EXPECT_EQ(root.prefix(), "ol");
  EXPECT_EQ(root.namespace_uri(), "http://openlyrics.info/namespace/2009/song");
  EXPECT_EQ(root.attribute("version"), "0.9");
  EXPECT_EQ(root.attribute("lang"), std::nullopt);  // xml:lang has a prefix
  EXPECT_EQ(root.attribute("xml", "lang"), "sv");
  ASSERT_EQ(root.attributes().size(), 2u);  // the xmlns:ol declaration is not an attribute
  EXPECT_EQ(root.attributes()[0].local_name(), "lang");
  EXPECT_EQ(root.attributes()[0].prefix(), "xml");

  auto properties = root.child_element("properties");
  ASSERT_TRUE(properties);
  auto title = properties.child_element("titles").child_element("title");
  EXPECT_EQ(title.namespace_uri(), "urn:default");
  EXPECT_EQ(title.attribute("lang"), "");  // present and empty
  EXPECT_EQ(title.descendant_text(), "Härlig är jorden");
  EXPECT_EQ(title.parent().parent(), properties);
  EXPECT_EQ(root.child_element("plain").namespace_uri(), std::nullopt);
  EXPECT_FALSE(root.parent());
  EXPECT_FALSE(root.child_element("missing"));
  EXPECT_EQ(root.child_element("missing").attribute("x"), std::nullopt);
}

TEST(Xml, TextNodesAsReadersNeedThem) {
  // White space between words is text of its own and stays, unless asked otherwise.
  auto kept = parse_ok("<v><w>In</w> <w>the</w></v>");
  EXPECT_EQ(kept.root().descendant_text(), "In the");
  EXPECT_EQ(kept.root().children().size(), 3u);
  XmlOptions drop_blank;
  drop_blank.keep_blank_text = false;
  EXPECT_EQ(parse_ok("<v><w>In</w> <w>the</w></v>", drop_blank).root().descendant_text(), "Inthe");

  // Text and CDATA side by side read as one text node; comments split nothing away.
  auto mixed = parse_ok("<a>x<![CDATA[<y>]]>z<b/>w<!--c--><?pi data?></a>");
  auto children = mixed.root().children();
  ASSERT_EQ(children.size(), 5u);
  EXPECT_TRUE(children[0].is_text());
  EXPECT_EQ(children[0].value(), "x<y>z");
  EXPECT_EQ(children[1].kind(), XmlNodeKind::Element);
  EXPECT_EQ(children[2].value(), "w");
  EXPECT_EQ(children[3].kind(), XmlNodeKind::Comment);
  EXPECT_EQ(children[3].value(), "c");
  EXPECT_EQ(children[4].kind(), XmlNodeKind::ProcessingInstruction);
  EXPECT_EQ(children[4].name(), "pi");

  // Entities; an unknown one stays as written. A stale encoding declaration is ignored.
  EXPECT_EQ(parse_ok("<a>&lt;&amp;&#229;&#x2014;&okänd;</a>").root().descendant_text(), "<&å—&okänd;");
  EXPECT_EQ(parse_ok("<?xml version='1.0' encoding='ISO-8859-1'?><a>åäö</a>").root().descendant_text(), "åäö");
  EXPECT_EQ(parse_ok("<a>rad 1\r\nrad 2</a>").root().descendant_text(), "rad 1\nrad 2");
  // A reference that only looks bad inside CDATA or a comment is left alone there.
  EXPECT_EQ(parse_ok("<a><![CDATA[&#0;]]><!-- &#xD800; --></a>").root().descendant_text(), "&#0;");
  EXPECT_EQ(parse_ok("<a>&#x1F600;&#9;</a>").root().descendant_text(), "\U0001F600\t");
}

TEST(Xml, WalkOpensAndClosesInDocumentOrder) {
  auto doc = parse_ok("<a><b>t</b><!--c--><skip><deep/></skip><d/></a>");
  std::string trace;
  walk_xml(doc.root(), [&trace](XmlNode node, XmlWalkEvent event) {
    std::string label = node.is_element() ? std::string(node.name()) : node.is_text() ? "#t" : "#c";
    trace += (event == XmlWalkEvent::Open ? "+" : "-") + label + " ";
    return node.name() != "skip";
  });
  EXPECT_EQ(trace, "+a +b +#t -#t -b +#c -#c +skip -skip +d -d -a ");

  std::string sub;
  walk_xml(doc.root().child_element("b"), [&sub](XmlNode node, XmlWalkEvent event) {
    if (event == XmlWalkEvent::Open) sub += node.is_element() ? std::string(node.name()) : "#t";
    return true;
  });
  EXPECT_EQ(sub, "b#t");  // the walk stays below its start
}

TEST(Xml, ReleasingWalkVisitsAlikeAndEmptiesTheStart) {
  const std::string text = "<r id='1'><a><b>t</b><!--c--><skip><deep/></skip><d/></a><e>u</e></r>";
  const auto visit_into = [](std::string& trace) {
    return [&trace](XmlNode node, XmlWalkEvent event) {
      std::string label = node.is_element() ? std::string(node.name()) : std::string(node.value());
      trace += (event == XmlWalkEvent::Open ? "+" : "-") + label + " ";
      return node.name() != "skip";
    };
  };
  auto kept = parse_ok(text);
  std::string kept_trace;
  walk_xml(kept.root(), visit_into(kept_trace));

  auto released = parse_ok(text);
  std::string released_trace;
  walk_xml_releasing(released.root(), visit_into(released_trace));
  EXPECT_EQ(released_trace, kept_trace);
  EXPECT_FALSE(released.root().first_child());
  EXPECT_EQ(released.root().attribute("id"), "1");

  // Below a start inside the document only that start's descendants go.
  auto part = parse_ok(text);
  std::string part_trace;
  walk_xml_releasing(part.root().child_element("a"), visit_into(part_trace));
  EXPECT_EQ(part_trace, "+a +b +t -t -b +c -c +skip -skip +d -d -a ");
  EXPECT_TRUE(part.root().child_element("a"));
  EXPECT_FALSE(part.root().child_element("a").first_child());
  EXPECT_EQ(part.root().child_element("e").descendant_text(), "u");

  // One node given up by itself; the root element and an empty node are left alone.
  release_xml(part.root().child_element("a"));
  EXPECT_EQ(part.root().first_child().name(), "e");
  release_xml(part.root());
  release_xml(XmlNode());
  EXPECT_EQ(part.root().name(), "r");
}

TEST(Xml, RefusesWhatItMustNotRead) {
  XmlOptions few_nodes;
  few_nodes.max_nodes = 4;
  const struct {
    const char* what;
    std::string text;
    XmlOptions options;
    XmlError::Kind kind;
    std::string description;
  } cases[] = {
      {"external DTD", "<!DOCTYPE song SYSTEM \"song.dtd\"><song/>", {}, XmlError::Kind::Dtd,
       "dokumentet innehåller en DTD, som inte tillåts"},
      {"internal subset with an entity",
       "<?xml version='1.0'?>\n<!DOCTYPE a [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><a>&e;</a>", {},
       XmlError::Kind::Dtd, "dokumentet innehåller en DTD, som inte tillåts"},
      {"mismatched end tag", "<a>\n  <b></c>\n</a>", {}, XmlError::Kind::Syntax,
       "sluttaggen hör inte till den öppna taggen (rad 2, kolumn 8)"},
      {"unclosed", "<sång>å", {}, XmlError::Kind::Syntax, ""},
      {"empty", "", {}, XmlError::Kind::Syntax, "dokumentet saknar rotelement (rad 1, kolumn 1)"},
      {"only a comment", "<!-- x -->", {}, XmlError::Kind::Syntax, "dokumentet saknar rotelement (rad 1, kolumn 11)"},
      {"two roots", "<a/><b/>", {}, XmlError::Kind::Syntax, "dokumentet har mer än ett rotelement"},
      {"NUL", std::string("<a>\0</a>", 8), {}, XmlError::Kind::Syntax, "ogiltigt tecken (NUL) (rad 1, kolumn 4)"},
      {"reference to NUL", "<a>x&#0;y</a>", {}, XmlError::Kind::Syntax,
       "otillåten teckenreferens (rad 1, kolumn 5)"},
      {"reference to a surrogate", "<a t='&#xD800;'/>", {}, XmlError::Kind::Syntax,
       "otillåten teckenreferens (rad 1, kolumn 7)"},
      {"reference past Unicode", "<a>&#x110000000000000000001;</a>", {}, XmlError::Kind::Syntax, ""},
      {"97 levels", nested(97), {}, XmlError::Kind::TooDeep, "dokumentet är för djupt nästlat (högst 96 nivåer)"},
      {"100000 levels", nested(100000), {}, XmlError::Kind::TooDeep, ""},
      {"node limit", "<a><b/><c/><d/><e/></a>", few_nodes, XmlError::Kind::TooManyNodes,
       "dokumentet har för många noder (högst 4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = parse_xml(c.text, c.options);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, c.kind);
    if (!c.description.empty()) {
      EXPECT_EQ(display_text(parsed.error()), c.description);
    }
    EXPECT_FALSE(display_text(parsed.error()).empty());
    // Handing the text over refuses it the same way.
    auto taken = parse_xml(std::string(c.text), c.options);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().kind, parsed.error().kind);
    EXPECT_EQ(display_text(taken.error()), display_text(parsed.error()));
  }
}

// A text handed over is parsed inside itself: the parser overwrites parts of it (line ends,
// entities, attribute white space, the ends of names), yet an error still names the line and
// column of the text as given, and adjacent texts are still joined.
TEST(Xml, TakenTextReadsAsAViewedOne) {
  const struct {
    const char* what;
    std::string text;
    std::string description;  // of the error; empty when the text is well-formed
    std::string root_text;
  } cases[] = {
      {"error after changed text",
       "<a x='1\n2\t3' y='&amp;&#229;'>\r\nå &amp; ä\r\n<b\n c='ö'>\n</c></a>",
       "sluttaggen hör inte till den öppna taggen (rad 6, kolumn 3)", ""},
      {"error on a line of many bytes", "<a>\n<rad>&lt;&#x2014;åäö€\U0001F600 &gt;</ra>\n</a>",
       "sluttaggen hör inte till den öppna taggen (rad 2, kolumn 30)", ""},
      {"error at the very end", "<a>\r\n&amp;\r\n", "", ""},
      {"texts and CDATA joined", "<a>x<![CDATA[y]]>z&amp;<![CDATA[]]>w\r\n<b/><![CDATA[<]]>&gt;</a>", "",
       "xyz&w\n<>"},
      {"blank texts kept", "<a> <b>\t</b>\n<![CDATA[ ]]></a>", "", " \t\n "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto viewed = parse_xml(std::string_view(c.text));
    auto taken = parse_xml(std::string(c.text));
    ASSERT_EQ(viewed.has_value(), taken.has_value());
    if (!viewed) {
      if (!c.description.empty()) {
        EXPECT_EQ(display_text(viewed.error()), c.description);
      }
      EXPECT_EQ(display_text(taken.error()), display_text(viewed.error()));
      continue;
    }
    EXPECT_TRUE(c.description.empty());
    EXPECT_EQ(viewed->root().descendant_text(), c.root_text);
    EXPECT_EQ(taken->root().descendant_text(), c.root_text);
    EXPECT_EQ(taken->root().children().size(), viewed->root().children().size());
  }
}

TEST(Xml, LimitsAdmitWhatFits) {
  EXPECT_TRUE(parse_xml(nested(96)).has_value());
  XmlOptions deep;
  deep.max_depth = 200000;
  EXPECT_TRUE(parse_xml(nested(100000), deep).has_value());  // no recursion in parsing or freeing
  XmlOptions five;
  five.max_nodes = 5;
  EXPECT_TRUE(parse_xml("<a><b/><c/><d/><e/></a>", five).has_value());
  // Blank text and comments around the root are fine.
  auto doc = parse_ok("\n<!-- före -->\n<a/>\n<?after x?>\n");
  EXPECT_EQ(doc.root().name(), "a");
  EXPECT_EQ(doc.top_level().size(), 3u);
}

// The node limit holds before the parser builds its tree, and attributes count as nodes: the
// tree of a document past the limit is never built.
TEST(Xml, NodeLimitCountsAttributesAndTextsBeforeTheTree) {
  XmlOptions hundred;
  hundred.max_nodes = 100;
  std::string attributes = "<a";
  for (int i = 0; i < 200; ++i) attributes += " x" + std::to_string(i) + "=\"\"";
  attributes += "/>";
  std::string texts = "<a>";
  for (int i = 0; i < 60; ++i) texts += "ord<b/>";
  texts += "</a>";
  std::string elements = "<a>";
  for (int i = 0; i < 1'000'000; ++i) elements += "<b/>";
  elements += "</a>";
  for (const auto* text : {&attributes, &texts, &elements}) {
    auto refused = parse_xml(*text, hundred);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, XmlError::Kind::TooManyNodes);
    EXPECT_EQ(refused.error().description, "dokumentet har för många noder (högst 100)");
  }
  // Up to the limit: 1 root + 49 texts + 49 elements + 1 attribute.
  std::string fits = "<a k=\"v\">";
  for (int i = 0; i < 49; ++i) fits += "ord<b/>";
  fits += "</a>";
  EXPECT_TRUE(parse_xml(fits, hundred).has_value());
  // Markup inside comments and CDATA is no node.
  EXPECT_TRUE(parse_xml("<a><!-- <b/><b/><b/> --><![CDATA[<c/><c/>]]></a>", XmlOptions{.max_nodes = 3}).has_value());
}

}  // namespace
}  // namespace zx
