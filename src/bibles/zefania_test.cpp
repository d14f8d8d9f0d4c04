// Zefania files read straight from their text must read as their parsed tree does: every case is
// imported both ways and compared, and each says whether the text is read directly at all (a
// case left to the tree only checks that the import still reads it the tree's way).
#include "bibles/zefania.h"

#include <gtest/gtest.h>

#include <string>

#include "bibles/import.h"
#include "bibles/import_xml.h"
#include "bibles/imported_bible_testing.h"

namespace zx::bibles {
namespace {

// Puts the given text, as it stands, below a root whose biblename is "Prov". Nothing is checked or
// escaped, so a case can also place loose text or a foreign element there.
std::string bible(std::string_view books) {
  return "<XMLBIBLE biblename=\"Prov\">" + std::string(books) + "</XMLBIBLE>";
}

// Puts the content in chapter 1 of book number 1. The root is level 1, the book 2 and the chapter
// 3, so an element at the start of the content stands at level 4; the nesting test below counts on
// that. The result is a whole document, which lets cases add text before or after it.
std::string verses(std::string_view content) {
  return bible("<BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\">" + std::string(content) + "</CHAPTER></BIBLEBOOK>");
}

// One file and the route expected for it; the name is what tells a failing case apart in the
// test's output.
struct Case {
  std::string name;
  std::string xml;
  bool direct;  // read straight from the text, not left to the tree
};

// The table holds the cases read directly first and those left to the tree after them. Some that
// are read directly follow less obvious paths: book number 70 is outside 1 to 66, so "Tobit" is
// tried and then "Bok 70"; a biblename of one space gives way to the title; empty rights give way
// to "Förlaget"; and the INFORMATION nested in a description is accepted because the outer one has
// been noted by then.
TEST(ZefaniaText, ReadsAsTheParsedTreeDoes) {
  // One verse of 20,010 letters for the case of a verse cut at its limit: if the two routes cut it
  // at different places, the comparison below fails.
  const std::string long_verse(20'010, 'a');
  // The cases left to the tree guard against the pass giving another answer than the walk. With
  // INFORMATION inside a verse, for instance, the tree's search meets the title "T" before the
  // later "U", whereas the pass would have gone by the verse, so it must give up. A verse within a
  // verse is likewise read by the walk as a verse of its own, and a book within a chapter as a
  // book of its own.
  const Case cases[] = {
      {"one verse", verses("<VERS vnumber=\"1\">I begynnelsen</VERS>"), true},
      {"declaration, comments and line ends",
       "\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!--Zefania-->\r\n" +
           verses("\r\n  <VERS vnumber=\"1\">I\r\n   begynnelsen</VERS>\r\n") + "\r\n<!-- slut -->\r\n",
       true},
      {"references",
       verses("<VERS vnumber=\"1\">a &amp; b &lt;c&gt; &quot;&apos; &#229;&#xE5;&#xe5; d&#160;e&#13;f</VERS>"), true},
      {"notes, breaks and styles",
       verses(
           "<VERS vnumber=\"1\">a<NOTE type=\"x\">not<b>e</b></NOTE> b<br/>c<STYLE css=\"x\">d</STYLE>e<note>n</note>"
           "<Remark>r</Remark><XREF>x</XREF><gr str=\"1\">f</gr></VERS>"),
       true},
      {"a comment and a > in a verse", verses("<VERS vnumber=\"1\">a<!-- x -->b > c</VERS >"), true},
      {"prefixes, quotes and spaces",
       "<zef:XMLBIBLE xmlns:zef=\"urn:z\" zef:biblename = 'Prov' ><zef:BIBLEBOOK  bnumber='2'><zef:CHAPTER "
       "cnumber=\"3\"><zef:VERS xmlns:vnumber=\"9\" vnumber=\"4\">x</zef:VERS></zef:CHAPTER></zef:BIBLEBOOK>"
       "</zef:XMLBIBLE>",
       true},
      {"numbers skipped and read",
       verses(
           "<VERS vnumber=\"12a\">a</VERS><VERS vnumber=\" 3 \">b</VERS><VERS>c</VERS><VERS vnumber=\"x\">d<e/></VERS>"
           "<VERS vnumber=\"0\">e</VERS><VERS vnumber=\"10000\">f</VERS><VERS vnumber=\"2\"/><VERS vnumber=\"4\"> "
           "</VERS><VERS vnumber=\"3\">joined</VERS><VERS vnumber=\"1\">first</VERS>"),
       true},
      {"chapters and books",
       bible("<BIBLEBOOK bnumber=\"+5\"><CHAPTER>x<VERS vnumber=\"1\">skipped</VERS></CHAPTER><CHAPTER cnumber=\"2\">"
             "<CAPTION>c</CAPTION><VERS vnumber=\"1\">a</VERS></CHAPTER></BIBLEBOOK>"
             "<BIBLEBOOK bnumber=\"70\" bname=\"Tobit\"><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">t</VERS></CHAPTER>"
             "</BIBLEBOOK><BIBLEBOOK bsname=\"Syr\"><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">s"
             "</VERS></CHAPTER></BIBLEBOOK><BIBLEBOOK><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">o</VERS></CHAPTER>"
             "</BIBLEBOOK>text<BIBLEBOOK bnumber=\"1\"/>"),
       true},
      {"information",
       "<XMLBIBLE biblename=\" \"><INFORMATION>x<title>Svenska <b>1917</b><br/>bibeln</title><title>andra</title>"
       "<rights></rights><publisher>Förlaget</publisher><identifier>SV1917</identifier><language>SWE</language>"
       "<description><information>i</information></description></INFORMATION>" +
           std::string("<BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a</VERS></CHAPTER>"
                       "</BIBLEBOOK></XMLBIBLE>"),
       true},
      {"information after the books, a long identifier",
       "<XMLBIBLE><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a</VERS></CHAPTER></BIBLEBOOK>"
       "<INFORMATION><title></title><identifier>en alldeles för lång förkortning</identifier></INFORMATION>"
       "</XMLBIBLE>",
       true},
      {"a verse cut at its limit", verses("<VERS vnumber=\"1\">" + long_verse + "</VERS>"), true},
      {"no verses", bible("<BIBLEBOOK bnumber=\"1\"/>"), true},
      {"an empty root", "<XMLBIBLE/>", true},

      {"no tag before the root's name", verses("<VERS vnumber=\"1\">a</VERS>").replace(0, 1, "?"), false},
      {"a byte-order mark", "\xEF\xBB\xBF" + verses("<VERS vnumber=\"1\">a</VERS>"), false},
      {"a DTD named", "<!DOCTYPE XMLBIBLE SYSTEM \"zef.dtd\">" + verses("<VERS vnumber=\"1\">a</VERS>"), false},
      {"a DTD in a comment", "<!-- <!DOCTYPE x> -->" + verses("<VERS vnumber=\"1\">a</VERS>"), false},
      {"CDATA", verses("<VERS vnumber=\"1\">a<![CDATA[<b>]]></VERS>"), false},
      {"an instruction", verses("<VERS vnumber=\"1\">a<?pi x?></VERS>"), false},
      {"another entity", verses("<VERS vnumber=\"1\">a&nbsp;b</VERS>"), false},
      {"a bare ampersand", verses("<VERS vnumber=\"1\">a & b</VERS>"), false},
      {"a reference to NUL", verses("<VERS vnumber=\"1\">a&#0;b</VERS>"), false},
      {"a reference in an attribute",
       "<XMLBIBLE biblename=\"A&amp;B\">" + verses("<VERS vnumber=\"1\">a</VERS>") + "</XMLBIBLE>", false},
      {"a line break in an attribute",
       "<XMLBIBLE biblename=\"A\r\nB\"><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\">"
       "<VERS vnumber=\"1\">a</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>",
       false},
      {"a verse in a verse", verses("<VERS vnumber=\"1\">a<VERS vnumber=\"2\">b</VERS></VERS>"), false},
      {"a verse in a note", verses("<VERS vnumber=\"1\">a<NOTE><VERS vnumber=\"2\">b</VERS></NOTE></VERS>"), false},
      {"a verse in a caption", verses("<CAPTION><VERS vnumber=\"2\">b</VERS></CAPTION>"), false},
      {"a book in a chapter",
       verses("<BIBLEBOOK bnumber=\"2\"><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">b</VERS>"
              "</CHAPTER></BIBLEBOOK>"),
       false},
      {"information in a book first",
       "<XMLBIBLE>" +
           std::string("<BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a<information>"
                       "<title>T</title></information></VERS></CHAPTER></BIBLEBOOK>") +
           "<INFORMATION><title>U</title></INFORMATION></XMLBIBLE>",
       false},
      {"another element below the root", bible("<CAPTION>c</CAPTION>") + "", false},
      {"an element that is not a chapter", bible("<BIBLEBOOK bnumber=\"1\"><CAPTION>c</CAPTION></BIBLEBOOK>"), false},
      {"a mismatched end", verses("<VERS vnumber=\"1\">a</vers>"), false},
      {"not closed", "<XMLBIBLE><BIBLEBOOK bnumber=\"1\">", false},
      {"text after the root", verses("<VERS vnumber=\"1\">a</VERS>") + "efter", false},
      {"two roots", verses("<VERS vnumber=\"1\">a</VERS>") + "<XMLBIBLE/>", false},
      {"a comment the guards end sooner", "<!-->" + verses("<VERS vnumber=\"1\">a</VERS>") + "-->", false},
      {"a name that is not ASCII", verses("<VERS vnumber=\"1\">a<STYLÉ>b</STYLÉ></VERS>"), false},
      {"another format",
       "<osis><osisText><div type=\"book\" osisID=\"Gen\"><verse osisID=\"Gen.1.1\">a</verse></div>"
       "</osisText></osis>",
       false},
  };
  for (const auto& c : cases) {
    // Adds the case's name to failures reported from the calls below, which would otherwise point
    // at the same lines for the whole table.
    SCOPED_TRACE(c.name);
    import_testing::check_import_promises(c.xml);
    // Checks the route alone. A file the pass takes on by mistake fails here even if its result
    // happens to be right, and so does one it needlessly gives up on.
    EXPECT_EQ(read_zefania_text(c.xml).has_value(), c.direct);
    // Made whatever the value of direct, so a case left to the tree still tests the import as a
    // whole.
    const auto difference =
        import_testing::difference(import_bible_xml(c.xml), import_bible_xml_by_tree(std::string(c.xml)));
    // The message is put together when the expectation fails, so difference is not dereferenced
    // when it is empty.
    EXPECT_FALSE(difference) << *difference;
  }
}

// Elements nested inside a verse: up to 32 levels are read directly, deeper ones by the tree.
TEST(ZefaniaText, LevelsBeyondThirtyTwoAreLeftToTheTree) {
  // The last depth read directly and the first that is not, so a limit off by one in either
  // direction fails.
  for (const std::size_t levels : {32u, 33u}) {
    SCOPED_TRACE(levels);
    std::string inner = "a";
    // Starts at 4 because the root, book, chapter and verse take the first four levels. For 32 the
    // loop runs 28 times and the innermost element stands at level 32; for 33 it runs 29 times.
    for (std::size_t i = 4; i < levels; ++i) inner = "<b>" + inner + "</b>";
    const std::string xml = verses("<VERS vnumber=\"1\">" + inner + "</VERS>");
    EXPECT_EQ(read_zefania_text(xml).has_value(), levels <= 32);
    // Passing the limit is no import error: the result must still match the tree's, one level too
    // deep or not.
    const auto difference =
        import_testing::difference(import_bible_xml(xml), import_bible_xml_by_tree(std::string(xml)));
    EXPECT_FALSE(difference) << *difference;
  }
}

}  // namespace
}  // namespace zx::bibles
