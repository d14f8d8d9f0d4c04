/*
 * Feeds small hand-written XML texts to the bible importer and compares the verses, metadata,
 * warnings or errors that come back. The first tests call the text-gathering and attribute
 * routines directly on parsed elements; the next group holds the limits and the choice of reader
 * by root element; the rest take one format at a time. Verses are compared as strings of book id,
 * chapter:verse and text, in the order the importer leaves them. A helper runs a shared check on a
 * text before importing it, while tests of refusals call the importer directly because they
 * compare the error. The tests share constants and helpers but no mutable state, so they can run
 * in any order.
 */
#include "bibles/import_xml.h"
#include "bibles/imported_bible.h"
#include "bibles/imported_bible_testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "bibles/text.h"
#include "bibles/xml_elements.h"
#include "core/utf8.h"
#include "core/xml.h"

namespace zx::bibles {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using import_testing::positions;

// Runs the shared checks on the same text first, then imports it through the string_view overload.
// The function returns a value, so it cannot use a fatal ASSERT: a failed import is recorded with
// its error text and an empty bible is returned, which lets the caller's own comparisons run on
// without reading a missing result.
ImportedBible imported_xml(std::string_view xml) {
  import_testing::check_import_promises(xml);
  auto result = import_bible_xml(xml);
  if (!result) ADD_FAILURE() << debug_text(result.error());
  return result ? std::move(*result) : ImportedBible{};
}

// The two builders differ only in kind, and the comparisons in the guard tests cover kind as well
// as text. Refusals by the limits on depth and nodes, by a DTD or by the parser carry Xml; an
// unclosed declaration, too many verses and no verses carry Message.
BibleError xml_error(std::string text) { return BibleError{BibleError::Kind::Xml, std::move(text)}; }
BibleError xml_message(std::string text) { return BibleError{BibleError::Kind::Message, std::move(text)}; }

// The depth counts the root: nested(3, x) gives <XMLBIBLE><d><d>x</d></d></XMLBIBLE>. Whatever
// stands in inner comes on top of that, so the deepest level is depth plus the levels of inner.
std::string nested(std::size_t depth, std::string_view inner) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += i == 0 ? "<XMLBIBLE>" : "<d>";
  out += inner;
  // Closes the tags in reverse order. The test reads i before lowering it, so the unsigned counter
  // ends after handling 0 instead of wrapping round.
  for (std::size_t i = depth; i-- > 0;) out += i == 0 ? "</XMLBIBLE>" : "</d>";
  return out;
}

// Three levels deep (book, chapter, verse), which the depth tests add to the levels around it. It
// has no root element, so each test wraps it in the one it needs.
constexpr std::string_view kOneVerse =
    R"(<biblebook bnumber="1"><chapter cnumber="1"><vers vnumber="1">I begynnelsen</vers></chapter></biblebook>)";

// --- element routines ---

TEST(XmlElementRoutines, GatherLeavesOutSkippedElementsAndReadsBreaksAsSpaces) {
  // STYLE and NOTE are upper case while the skip list says "note", so the gathering has to ignore
  // case when it leaves elements out.
  auto doc = parse_xml(
      "<r><a>In the <STYLE>begin</STYLE>ning<NOTE>en not</NOTE></a><b>a<BR/>b</b><c> \n\t </c>"
      "<t><title></title><title>Andra</title></t><e BNumber='5' LANG='sv' xml:lang='  '/></r>");
  ASSERT_TRUE(doc);
  const XmlNode root = doc->root();
  const std::array<std::string_view, 1> note = {"note"};
  // An element border alone puts in no space: "begin" and "ning" join into one word. Without the
  // skip list the note's text joins in the same way, giving "beginningen not" on the next line.
  EXPECT_EQ(gather_element_text(root.child_element("a"), note), "In the beginning");
  EXPECT_EQ(gather_element_text(root.child_element("a")), "In the beginningen not");
  EXPECT_EQ(gather_element_text(root.child_element("b")), "a b");
  EXPECT_EQ(gather_element_text(root.child_element("c")), "");
  // The first title decides even when it is empty: the result is no text, not "Andra" from the
  // second one. The Zefania metadata test relies on the same rule.
  EXPECT_EQ(child_element_text(root.child_element("t"), "TITLE"), std::nullopt);
  EXPECT_EQ(child_element_text(root, "missing"), std::nullopt);
  EXPECT_EQ(attribute_ignoring_case(root.child_element("e"), "bnumber"), "5");
  EXPECT_EQ(lang_attribute(root.child_element("e")), std::nullopt);  // LANG is not lang; the first lang is blank
}

// A text gathered up to a limit stops as soon as it holds more than the limit's characters, the
// space before a word counted; so a caller that cuts it to the limit sees it was longer.
TEST(XmlElementRoutines, GatherStopsJustPastItsLimit) {
  auto doc = parse_xml("<r>  In the\n  beginning\tGod  </r>");
  ASSERT_TRUE(doc);
  // The collapsed text "In the beginning God" has 20 characters. With limit 2 the third character
  // would be the space, but a space is written only together with the letter after it, so the
  // result is "In t", two past the limit. Limit 19 already gives the whole text, one character too
  // long, while limit 20 gives the same text as a fit; only the length tells the two apart.
  const struct {
    std::size_t limit;
    std::string_view gathered;
  } cases[] = {{0, "I"}, {1, "In"}, {2, "In t"}, {3, "In t"}, {4, "In th"}, {16, "In the beginning G"},
               {19, "In the beginning God"}, {20, "In the beginning God"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(gather_element_text(doc->root(), {}, c.limit), c.gathered);
  }
}

// The words of `text` between Unicode white space, joined by single spaces, scalar by scalar.
std::string words_joined(std::string_view text) {
  // The separator goes in before a word and only once something has been written, so the result
  // neither starts nor ends with a space, and a text of nothing but white space gives an empty
  // string. The expected prefixes worked out below depend on this.
  std::string out;
  text::for_each_word(text, [&out](std::string_view word) {
    if (!out.empty()) out += ' ';
    out += word;
  });
  return out;
}

// Pieces added one after another read as their joined text with its white space collapsed; past
// a limit, as the shortest prefix of it longer than the limit that does not end in a space. The
// whole text is also what `collapse_white_space` gives, ill-formed UTF-8 and every kind of white
// space included.
TEST(XmlElementRoutines, CollapsedPiecesReadAsTheCollapsedWhole) {
  // The third text is split into two literals because a hex escape takes in every hex digit that
  // follows: the "e" of "em" would otherwise be read as part of \x83. Keep the split when editing
  // the text.
  const std::string texts[] = {
      "Och Herren sade till Mose: Gå åstad och tala",
      "  två  mellanslag\r\n  och\tflikar ",
      "hårt\xC2\xA0mellanslag och\xE2\x80\x83"
      "em ä",
      "abcdefghijklmnop qrstuvwxyzåäö abcdefgh i",
      "abcdefg  hijklmn opqrstu\tvwxyzab cd  e",
      "ord ord\x7Fx ord ord\x01y ord ord\x0Bz ordet",
      "ett",
      " ",
      "",
      "nel\xC2\x85ogham\xE1\x9A\x80ideo\xE3\x80\x80rad\xE2\x80\xA8stycke\xE2\x80\xA9nbsp\xE2\x80\xAF"
      "mm\xE2\x81\x9F slut",
      "ä\xC2\xA0\xC2\xA0ö\xE2\x80\x83 \xE2\x80\x8A\xC3\xA5\xF0\x9F\x98\x80 \xC2\xA0"};
  for (const std::string& text : texts) {
    const std::string whole = words_joined(text);
    EXPECT_EQ(collapse_white_space(text), whole) << "«" << text << "»";
    const std::size_t length = count_scalars(whole);
    // Running to one past the length covers the limit that fits exactly and one with room to
    // spare; neither may cut anything.
    for (std::size_t limit = 0; limit <= length + 1; ++limit) {
      std::string expected = whole;
      if (length > limit) {
        // Takes one character more than the limit, and one more again if that would end in a
        // space. For "ord ord" and limit 3 the first try is "ord ", so the expected text is "ord
        // o". The extra character exists because the whole text never ends in a space, and it is
        // no space itself because spaces stand singly.
        expected = std::string(first_scalars(whole, limit + 1));
        if (expected.ends_with(' ')) expected = std::string(first_scalars(whole, limit + 2));
      }
      // Tries each split into two pieces, the ends included, where one piece is empty. A space on
      // either side of the cut must still collapse to one, and a word divided by it must not gain
      // a space.
      for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        // Bytes of the form 10xxxxxx continue a UTF-8 sequence, so a cut in front of one would
        // hand over half a letter. The size check comes first because the last cut stands at the
        // end of the text, where there is no byte to look at.
        if (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) continue;  // inside a letter
        CollapsedText out(limit);
        out.add(std::string_view(text).substr(0, cut));
        out.add(std::string_view(text).substr(cut));
        EXPECT_EQ(out.take(), expected) << "«" << text << "» cut at " << cut << ", limit " << limit;
      }
    }
    CollapsedText unlimited;
    unlimited.add(text);
    EXPECT_EQ(unlimited.take(), whole);
  }
}

// Bytes that are no whole UTF-8 sequence stay as they are and part no words, whichever way the
// text is collapsed.
TEST(XmlElementRoutines, CollapsedIllFormedTextKeepsItsBytes) {
  // These texts are added in one piece only, unlike the two-piece runs above, where cuts inside a
  // letter are left out. The expected text is built word by word, so both ways of collapsing must
  // agree with that reading on which bytes part words.
  const std::string texts[] = {
      "halv\xC2 \xE2\x80 \xE3\x80x \xC3 \xF0\x9F\x98 z  \xC2",
      "fel\xC0\x80 \xED\xA0\x80 \xF5\x80\x80\x80 \x80\xBF \xFF\xFE \xE0\x80\x80 \xF0\x80\x80\x80 w",
      "\xC2\xC2\xA0\xE2\x80\xE2\x80\x83\xE1\x9A\xE3\x80\x80\x80 slut\xE2"};
  for (const std::string& text : texts) {
    const std::string whole = words_joined(text);
    EXPECT_EQ(collapse_white_space(text), whole) << "«" << text << "»";
    CollapsedText unlimited;
    unlimited.add(text);
    EXPECT_EQ(unlimited.take(), whole) << "«" << text << "»";
  }
}

TEST(XmlElementRoutines, LangAttributeInAnyNamespace) {
  // The element has two attributes whose local name is lang. The prefixed one stands first and is
  // taken, so neither the prefix nor the later plain attribute gets in its way.
  auto doc = parse_xml("<r xml:lang='sv' lang='en'/>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(lang_attribute(doc->root()), "sv");
}

// --- guards and recognition ---

TEST(ImportBibleXml, Guards) {
  struct Case {
    std::string name;
    std::string xml;
    BibleError error;
  };
  const std::string verse(kOneVerse);
  // The depth cases add up as 94 + 3 levels of kOneVerse = 97, one over the limit. The broken text
  // also opens 97 elements, and the depth error shows that the scan stops before the faulty markup
  // is looked at. In "second declaration" only the first DOCTYPE is cut out; the other reaches the
  // parser, which refuses it. An empty text skips the scan and fails in the parser.
  const Case cases[] = {
      {"internal subset", "<!DOCTYPE x [<!ENTITY a 'b'>]><XMLBIBLE>" + verse + "</XMLBIBLE>",
       xml_error("filen innehåller en DTD, som inte tillåts av säkerhetsskäl")},
      {"second declaration", "<!DOCTYPE x SYSTEM 'a.dtd'><!DOCTYPE y SYSTEM 'b.dtd'><XMLBIBLE/>",
       xml_error("filen innehåller en DTD, som inte tillåts av säkerhetsskäl")},
      {"unclosed declaration", "<XMLBIBLE/><!DOCTYPE x", xml_message("filen är inte giltig XML")},
      {"97 levels", nested(94, verse), xml_error("XML-filen är för djupt nästlad")},
      {"too deep and broken", nested(97, "<") + "<<", xml_error("XML-filen är för djupt nästlad")},
      {"unknown root", "<Bibel/>",
       xml_error("okänt XML-format (<bibel>) — stödda format är Zefania, OSIS, OpenSong och USFX")},
      {"no verses", "<XMLBIBLE><biblebook bnumber='1'/></XMLBIBLE>", xml_message("hittade inga verser i filen")},
      {"not closed", "<XMLBIBLE><biblebook>", xml_error("")},
      {"empty", "", xml_error("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = import_bible_xml(c.xml);
    ASSERT_FALSE(result);
    // An empty expected text marks the cases that end in a syntax error. Only the kind and the
    // fixed words around the parser's message are held to, so the tests do not depend on how the
    // parser phrases it.
    if (c.error.cause.empty()) {  // the parser's own words stand inside the parentheses
      EXPECT_EQ(result.error().kind, BibleError::Kind::Xml);
      EXPECT_THAT(result.error().cause, ::testing::StartsWith("filen är inte giltig XML ("));
      EXPECT_THAT(result.error().cause, ::testing::EndsWith(")"));
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(ImportBibleXml, ExternalDeclarationIsCutOut) {
  // The cut runs from "<!DOCTYPE" through the first ">" after it, and nothing tries to open the
  // file it names. What stands before and after, the XML declaration included, goes on to the
  // parser unchanged.
  const auto bible = imported_xml("<?xml version='1.0'?>\n<!DOCTYPE XMLBIBLE SYSTEM 'zef2005.dtd'>\n<XMLBIBLE>" +
                              std::string(kOneVerse) + "</XMLBIBLE>");
  EXPECT_THAT(positions(bible), ElementsAre("gen 1:1 I begynnelsen"));
}

TEST(ImportBibleXml, NinetySixLevelsPassAndMarkupThatDoesNotNestIsNotCounted) {
  // 93 levels and the three of kOneVerse make 96, the deepest nesting accepted; the guard test
  // above has the same text with one level more.
  EXPECT_THAT(positions(imported_xml(nested(93, std::string(kOneVerse)))), ElementsAre("gen 1:1 I begynnelsen"));
  // Comments, CDATA, instructions, end tags and empty elements around the limit.
  std::string flat = "<XMLBIBLE>";
  // If the scan counted the tags inside the comments and CDATA sections, they alone would add four
  // levels a round, 800 in all. The instruction is skipped only to its first ">", the one ending
  // <x>; the "?>" left over holds no "<" and so counts as plain text.
  for (int i = 0; i < 200; ++i) flat += "<e/><!-- <a><b> --><![CDATA[<c><d>]]><?pi <x>?>";
  flat += std::string(kOneVerse) + "</XMLBIBLE>";
  EXPECT_THAT(positions(imported_xml(flat)), ElementsAre("gen 1:1 I begynnelsen"));
}

TEST(ImportBibleXml, HostileInputEndsWithAnError) {
  // Entity expansion needs a DTD, which is refused; a billion nested tags stop at the pre-scan.
  const std::string laughs =
      "<!DOCTYPE lolz [<!ENTITY lol 'lol'><!ENTITY lol2 '&lol;&lol;&lol;&lol;'>]><XMLBIBLE>&lol2;</XMLBIBLE>";
  // The "[" stands before the first ">", so the text is refused while looking at the declaration,
  // before any tree is built or an entity expanded.
  EXPECT_EQ(import_bible_xml(laughs).error(), xml_error("filen innehåller en DTD, som inte tillåts av säkerhetsskäl"));
  std::string deep;
  // None of the tags is closed, yet the answer is the depth error and not a syntax error: the scan
  // returns at the 97th start tag, whatever follows it.
  for (int i = 0; i < 100'000; ++i) deep += "<a>";
  EXPECT_EQ(import_bible_xml(deep).error(), xml_error("XML-filen är för djupt nästlad"));
  // A reference to an undeclared entity does not fail the parse here; the text gets through to the
  // reader and is refused only for holding no verse. The literal is taken by the const char*
  // overload, without which the string_view and string&& overloads would be equally good matches.
  EXPECT_EQ(import_bible_xml("<XMLBIBLE><biblebook>&external;</biblebook></XMLBIBLE>").error(),
            xml_message("hittade inga verser i filen"));
}

TEST(ImportBibleXml, MoreElementsThanTheNodeLimitAreRefusedBeforeParsing) {
  std::string many = "<XMLBIBLE>";
  // Eight million elements of four bytes are 32,000,000 bytes, so one allocation holds the whole
  // text with its root tags.
  many.reserve(33'000'000);
  // Empty elements add no depth, so the element count is what stops the scan. The root counts as
  // one, which makes the 500,000th <a/> the element that passes the limit; the rest is not looked
  // at.
  for (int i = 0; i < 8'000'000; ++i) many += "<a/>";
  many += "</XMLBIBLE>";
  EXPECT_EQ(import_bible_xml(many).error(), xml_error("XML-filen är för stor eller för komplex"));
}

// More verses than an import keeps are refused as such before the tree is built; a verse's end
// milestone (OSIS "eID") opens none. The issue's element bomb (100 verses of 50,000 empty
// elements) is refused by the node count.
TEST(ImportBibleXml, VerseAndElementFloodsAreRefusedBeforeParsing) {
  std::string verses = "<XMLBIBLE><BIBLEBOOK bnumber=\"1\">";
  // The loop includes the limit itself and so writes one verse too many. The verse error is
  // expected, not the one for complexity, so the verse count has to pass its limit before the
  // element count does.
  for (std::size_t i = 0; i <= kMostImportedVerses; ++i) {
    // A new chapter starts at every thousandth verse, and the one before is closed except at the
    // very start. For i = 2500 the verse is number 501 of chapter 3, so no position is used twice.
    if (i % 1000 == 0) verses += (i == 0 ? "" : "</CHAPTER>") + std::string("<CHAPTER cnumber=\"") + std::to_string(1 + i / 1000) + "\">";
    verses += "<VERS vnumber=\"" + std::to_string(1 + i % 1000) + "\">a</VERS>";
  }
  verses += "</CHAPTER></BIBLEBOOK></XMLBIBLE>";
  EXPECT_EQ(import_bible_xml(verses).error(), xml_message("filen har orimligt många verser"));

  std::string milestones = "<osis><osisText><div type=\"book\" osisID=\"Gen\"><chapter osisID=\"Gen.1\">";
  for (int i = 1; i <= 3; ++i) {
    // Both milestones are empty elements, and the verse's text lies between them, not inside
    // either. Six verse tags must therefore give three verses.
    milestones += "<verse sID=\"Gen.1." + std::to_string(i) + "\" osisID=\"Gen.1." + std::to_string(i) + "\"/>Ord<verse eID=\"Gen.1." +
                  std::to_string(i) + "\"/>";
  }
  milestones += "</chapter></div></osisText></osis>";
  auto read = import_bible_xml(milestones);
  ASSERT_TRUE(read) << format_bible_error(read.error());
  EXPECT_EQ(read->verses.size(), 3u);

  // The limit is passed inside the tenth verse: three outer elements and nine verses of 50,001
  // elements make 450,012. Only ten verses have been counted by then, far too few for the verse
  // limit.
  std::string bomb = "<XMLBIBLE><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\">";
  for (int v = 1; v <= 100; ++v) {
    bomb += "<VERS vnumber=\"" + std::to_string(v) + "\">a";
    for (int b = 0; b < 50'000; ++b) bomb += "<b/>";
    bomb += "</VERS>";
  }
  bomb += "</CHAPTER></BIBLEBOOK></XMLBIBLE>";
  // The move picks the overload that reads inside the caller's string, so the refusal is tested on
  // that path too; the two floods above go through string_view.
  EXPECT_EQ(import_bible_xml(std::move(bomb)).error(), xml_error("XML-filen är för stor eller för komplex"));
}

TEST(ImportBibleXml, RootNameChoosesTheReader) {
  struct Case {
    std::string xml;
    BibleImportFormat format;
  };
  // The root is compared in lower case and without its prefix, so XmlBible and os:BIBLE find their
  // readers. All five texts hold the same verse, which leaves the format as the only sign of which
  // reader ran.
  const Case cases[] = {
      {"<XMLBIBLE>" + std::string(kOneVerse) + "</XMLBIBLE>", BibleImportFormat::Zefania},
      {"<XmlBible>" + std::string(kOneVerse) + "</XmlBible>", BibleImportFormat::Zefania},
      {"<os:BIBLE xmlns:os='urn:x'><b n='Gen'><c n='1'><v n='1'>I begynnelsen</v></c></b></os:BIBLE>",
       BibleImportFormat::OpenSong},
      {"<osis><osisText><verse osisID='Gen.1.1'>I begynnelsen</verse></osisText></osis>", BibleImportFormat::Osis},
      {"<USFX><book id='GEN'><c id='1'/><v id='1'/>I begynnelsen</book></USFX>", BibleImportFormat::Usfx},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    const auto bible = imported_xml(c.xml);
    EXPECT_EQ(bible.format, c.format);
    EXPECT_THAT(positions(bible), ElementsAre("gen 1:1 I begynnelsen"));
  }
}

// --- Zefania ---

TEST(Zefania, BooksByNumberOrByName) {
  // The book number wins when it names a known book, so 43 is John whatever bname says, and the
  // blanks round 5 do no harm. With 0 or 67 the name decides. Without a usable name the number
  // makes the title, and an unreadable or absent number counts as 0.
  const auto bible = imported_xml(R"(<XMLBIBLE>
    <BIBLEBOOK bnumber="43" bname="Vad som helst"><CHAPTER cnumber="1"><VERS vnumber="1">Joh</VERS></CHAPTER></BIBLEBOOK>
    <BIBLEBOOK BNumber=" 5 "><CHAPTER cnumber="1"><VERS vnumber="1">5 Mos</VERS></CHAPTER></BIBLEBOOK>
    <BIBLEBOOK bnumber="0" bname="Ps"><CHAPTER cnumber="1"><VERS vnumber="1">Ps</VERS></CHAPTER></BIBLEBOOK>
    <BIBLEBOOK bnumber="67" bname="Tobit" bsname="Tob"><CHAPTER cnumber="1"><VERS vnumber="1">Tob</VERS></CHAPTER></BIBLEBOOK>
    <BIBLEBOOK bnumber="67"><CHAPTER cnumber="1"><VERS vnumber="1">B67</VERS></CHAPTER></BIBLEBOOK>
    <BIBLEBOOK bnumber="x"><CHAPTER cnumber="1"><VERS vnumber="1">Bx</VERS></CHAPTER></BIBLEBOOK>
    <BIBLEBOOK><CHAPTER cnumber="1"><VERS vnumber="1">Bmissing</VERS></CHAPTER></BIBLEBOOK>
  </XMLBIBLE>)");
  // The books come in biblical order, not file order, with those outside the 66 last. The two
  // books that both become "Bok 0" have the same 1:1, and their texts are joined with a space
  // instead of one replacing the other.
  EXPECT_THAT(positions(bible), ElementsAre("deut 1:1 5 Mos", "ps 1:1 Ps", "john 1:1 Joh", "x-tobit 1:1 Tob",
                                            "x-bok-67 1:1 B67", "x-bok-0 1:1 Bx Bmissing"));
  EXPECT_THAT(bible.extra_books, ElementsAre(ExtraBook{"x-tobit", "Tobit"}, ExtraBook{"x-bok-67", "Bok 67"},
                                             ExtraBook{"x-bok-0", "Bok 0"}));
}

TEST(Zefania, VerseTextNumbersAndSkips) {
  // A number is found inside a label: "12a" gives 12, "v13" gives 13 and "kapitel 2" gives 2. A
  // verse wrapped in another element within the chapter is still found, unlike in OpenSong.
  const auto bible = imported_xml(R"(<XMLBIBLE>
    <BIBLEBOOK bnumber="1">
      <CHAPTER cnumber="1">
        <VERS vnumber="1">In the <STYLE>begin</STYLE>ning<NOTE>note</NOTE><xref>x</xref><remark>r</remark></VERS>
        <VERS vnumber="2">a<BR/>b</VERS>
        <div><VERS vnumber="12a">tolv</VERS></div>
        <VERS vnumber="v13">tretton</VERS>
        <VERS vnumber="a">utan nummer</VERS>
        <VERS>utan attribut</VERS>
      </CHAPTER>
      <CHAPTER><VERS vnumber="1">x</VERS><VERS vnumber="2">y</VERS></CHAPTER>
      <CHAPTER cnumber="kapitel 2"><VERS vnumber="1">kapitel två</VERS></CHAPTER>
    </BIBLEBOOK>
  </XMLBIBLE>)");
  EXPECT_THAT(positions(bible), ElementsAre("gen 1:1 In the beginning", "gen 1:2 a b", "gen 1:12 tolv",
                                            "gen 1:13 tretton", "gen 2:1 kapitel två"));
  // The three are the verse numbered "a", the verse without a number and the chapter without one.
  // The chapter counts once although it holds two verses.
  EXPECT_THAT(bible.warnings, ElementsAre("3 vers(er) hoppades över (saknade nummer eller text)"));
}

TEST(Zefania, Metadata) {
  struct Case {
    std::string name;
    std::string head;  // root start tag and the information element
    std::string expected_name;
    std::optional<std::string> abbreviation;
    std::optional<std::string> lang;
    std::optional<std::string> copyright;
  };
  const Case cases[] = {
      {"title used when the name is blank",
       "<XMLBIBLE biblename='  '><INFORMATION><title>Svenska 1917</title><identifier>SV1917</identifier>"
       "<language>swe</language><publisher>Förlaget</publisher></INFORMATION>",
       "Svenska 1917", "SV1917", "swe", "Förlaget"},
      {"name as written, rights before publisher",
       "<XMLBIBLE biblename=' Folk bibeln '><information><rights>© Rätt</rights><publisher>F</publisher>"
       "<identifier>123456789012345678901234</identifier></information>",
       " Folk bibeln ", "123456789012345678901234", std::nullopt, "© Rätt"},
      {"long identifier, empty first title",
       "<XMLBIBLE><information><title></title><title>Andra</title>"
       "<identifier>1234567890123456789012345</identifier></information>",
       "", std::nullopt, std::nullopt, std::nullopt},
      {"no information", "<XMLBIBLE>", "", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each head leaves the root element open, so the verse and the end tag added here complete the
    // document.
    const auto bible = imported_xml(c.head + std::string(kOneVerse) + "</XMLBIBLE>");
    EXPECT_EQ(bible.name, c.expected_name);
    EXPECT_EQ(bible.abbreviation, c.abbreviation);
    EXPECT_EQ(bible.lang, c.lang);
    EXPECT_EQ(bible.copyright, c.copyright);
    EXPECT_EQ(bible.format, BibleImportFormat::Zefania);
  }
}

TEST(Zefania, LongAndNestedVersesAreCutAtTwentyThousandCharacters) {
  std::string words;
  // Each round collapses to "ä" and a space, so the 15,000 rounds come to well over the 20,000
  // characters a verse may keep.
  for (int i = 0; i < 15'000; ++i) words += "ä\n\t ";
  // The second verse stands inside the first. Both are expected as verses of their own, and the
  // outer text reaches its limit before the inner verse begins.
  const auto bible = imported_xml("<XMLBIBLE><BIBLEBOOK bnumber='1'><CHAPTER cnumber='1'><VERS vnumber='1'>" + words +
                              "<VERS vnumber='2'>inre " + words + "</VERS></VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>");
  ASSERT_EQ(bible.verses.size(), 2u);
  std::string pairs;
  // Two characters a round make exactly 20,000, the last of them a space, which the cut leaves in
  // place.
  for (int i = 0; i < 10'000; ++i) pairs += "ä ";
  // The first 20,000 characters of the collapsed text (a trailing space stays); compared whole,
  // not printed.
  EXPECT_TRUE(bible.verses[0].text == pairs) << bible.verses[0].text.size();
  // "inre " takes 5 characters, 9,997 pairs take 19,994 and the last "ä" makes 20,000. substr
  // counts bytes, and a pair is three of them because "ä" takes two in UTF-8.
  EXPECT_TRUE(bible.verses[1].text == "inre " + pairs.substr(0, 9997 * 3) + "ä") << bible.verses[1].text.size();
}

// --- OpenSong ---

TEST(OpenSong, BooksChaptersAndVersesAreDirectChildren) {
  // The reader looks only at direct children, so verse 17 inside <x> and the book inside <wrap>
  // are passed over without being counted. The book without a name is kept under a made-up title,
  // and the empty chapter 4 leaves no trace.
  const auto bible = imported_xml(R"(<bible n="Folkbibeln" name="annat">
    <b n="Joh"><c n="3"><v n="16">Så älskade Gud världen</v><x><v n="17">inslagen</v></x><v>utan nummer</v></c>
      <c n="x"><v n="1">kapitel utan nummer</v></c><c n="4"/></b>
    <b><c n="1"><v n="1">okänd</v></c></b>
    <wrap><b n="Gen"><c n="1"><v n="1">inslagen bok</v></c></b></wrap>
  </bible>)");
  EXPECT_EQ(bible.name, "Folkbibeln");
  EXPECT_THAT(positions(bible), ElementsAre("john 3:16 Så älskade Gud världen", "x-ok-nd-bok 1:1 okänd"));
  // The two are the verse without a number and the chapter numbered "x", which is counted once
  // without a look at its verses.
  EXPECT_THAT(bible.warnings, ElementsAre("1 bok/böcker utanför de 66 vanliga importerades under eget namn: Okänd bok",
                                          "2 vers(er) hoppades över (saknade nummer eller text)"));
  // With no "n" on the root, "name" is used; in the text above both are present and "n" wins.
  EXPECT_EQ(imported_xml("<bible name='Namn'><b n='Gen'><c n='1'><v n='1'>a</v></c></b></bible>").name, "Namn");
}

// --- OSIS ---

TEST(Osis, ContainerAndMilestoneVerses) {
  // A milestone verse runs to its end marker, so " dropped" belongs to no verse, or else to the
  // next verse, as 1:3 and 1:4 show. A range or a list of references is filed under its first one.
  // Element names are matched with their case here: NOTE is walked into, while note and title are
  // left out with any verse inside them, and Verse opens no verse.
  const auto bible = imported_xml(R"(<osis xmlns="http://www.bibletechnologies.net/2003/OSIS/namespace">
   <osisText osisIDWork="KJV">
    <div type="book"><chapter osisID="Gen.1">
      <verse osisID="Gen.1.1">In the beginning<note>a note</note></verse>
      <p><verse sID="Gen.1.2" osisID="Gen.1.2"/>And the earth<verse eID="Gen.1.2"/> dropped
         <verse sID="Gen.1.3" osisID="Gen.1.3"/><w>God</w> said<title>heading</title> be<!-- c -->gin</p>
      <p><verse sID="Gen.1.4" osisID="Gen.1.4"/>in one paragraph</p><p>and the next</p>
      <lg><l><verse osisID="Matt.5.3-Matt.5.12">Saliga</verse></l></lg>
      <verse osisID="Ps.23">skipped</verse>
      <verse osisID="Joh.3.16 Joh.3.17">två verser</verse>
      <verse osisID="Tob.1.1">Tobit</verse>
      <verse osisID="Gen.x.1">no chapter</verse>
      <verse osisID="   ">blank</verse>
      <verse>neither</verse>
      <title><verse osisID="Gen.2.1">in a title</verse></title>
      <note><verse osisID="Gen.2.2">in a note</verse></note>
      <NOTE><verse osisID="Gen.2.3">walked into</verse></NOTE>
      <Verse osisID="Gen.2.4">an ordinary element</Verse>
    </chapter></div>
   </osisText></osis>)");
  EXPECT_THAT(positions(bible),
              ElementsAre("gen 1:1 In the beginning", "gen 1:2 And the earth", "gen 1:3 God said begin",
                          "gen 1:4 in one paragraph and the next", "gen 2:3 walked into", "matt 5:3 Saliga",
                          "john 3:16 två verser", "x-tobit 1:1 Tobit"));
  // The count does not cover everything left out: seven of the elements above give no verse, yet
  // two are reported.
  EXPECT_THAT(bible.warnings, ElementsAre("1 bok/böcker utanför de 66 vanliga importerades under eget namn: Tobit",
                                          "2 vers(er) hoppades över (saknade nummer eller text)"));
}

// Milestone verses in the shapes of a real translation: poetry lines and groups, a section title
// between a verse's start marker and its paragraph, end markers missing, and words joined to
// the inline elements around them.
TEST(Osis, MilestoneVersesGatherTheirTextAcrossElements) {
  // Verse 23:5 has no end marker and stops where 23:6 starts; 23:6 has none either and stops with
  // its chapter. Acts 13:1 starts in one section and has its words in the next, past a title that
  // must not get in. Text ahead of a start marker, as in Acts 14, belongs to no verse.
  const auto bible = imported_xml(R"(<osis xmlns="http://www.bibletechnologies.net/2003/OSIS/namespace">
 <osisText osisIDWork="WEB" xml:lang="en">
  <header><work osisWork="WEB"><title>World English Bible</title></work></header>
  <div type="book" osisID="Ps">
   <chapter osisID="Ps.23">
    <title type="psalm" canonical="true">A Psalm by David.</title>
    <lg>
     <l level="1"><verse osisID="Ps.23.1" sID="Ps.23.1"/><divineName>Yahweh</divineName> is my shepherd;</l>
     <l level="2">I shall lack nothing.<verse eID="Ps.23.1"/></l>
     <l level="1"><verse osisID="Ps.23.2" sID="Ps.23.2"/>He makes me lie down in green pastures.</l>
     <l level="2">He leads me beside still waters.<verse eID="Ps.23.2"/></l>
     <l level="1"><verse osisID="Ps.23.3" sID="Ps.23.3"/>He restores my soul.</l>
     <l level="2">He guides me in the paths of righteousness for his name’s sake.<verse eID="Ps.23.3"/></l>
    </lg>
    <lg>
     <l level="1"><verse osisID="Ps.23.4" sID="Ps.23.4"/>Even though I walk through the valley of the shadow of death,</l>
     <l level="2">I will fear no evil, for you are with me.<note type="x-footnote">or, darkness</note></l>
     <l level="2">Your rod and your staff,</l><l level="2">they comfort me.<verse eID="Ps.23.4"/></l>
    </lg>
    <lg>
     <l level="1"><verse osisID="Ps.23.5" sID="Ps.23.5"/>You prepare a table before me</l>
     <l level="2">in the presence of my enemies.</l>
     <l level="1"><verse osisID="Ps.23.6" sID="Ps.23.6"/>Surely goodness shall follow me,</l>
     <l level="2">and I will dwell in <divineName>Yahweh</divineName>’s house forever.</l>
    </lg>
   </chapter>
   <chapter osisID="Ps.24">
    <lg><l><verse osisID="Ps.24.1" sID="Ps.24.1"/>The earth is <divineName>Yahweh</divineName>’s, with its fullness;
     <w lemma="strong:H8398">the world</w>, and those who dwell in it.<verse eID="Ps.24.1"/></l></lg>
   </chapter>
  </div>
  <div type="book" osisID="Acts">
   <chapter osisID="Acts.13" sID="Acts.13"/>
   <div type="section"><verse osisID="Acts.13.1" sID="Acts.13.1"/></div>
   <div type="section"><title>Barnabas and Saul Sent Out</title>
    <p>Now in the assembly that was at Antioch there were some prophets and teachers.<verse eID="Acts.13.1"/>
     <verse osisID="Acts.13.2" sID="Acts.13.2"/>As they served the <divineName>Lord</divineName> and fasted,</p>
    <p>the Holy Spirit said, “Separate Barnabas and Saul for me.”</p>
   </div>
   <chapter eID="Acts.13"/>
   <chapter osisID="Acts.14" sID="Acts.14"/>
   <p>Not the text of a verse.<verse osisID="Acts.14.1" sID="Acts.14.1"/>In Iconium they entered together.<verse eID="Acts.14.1"/></p>
   <chapter eID="Acts.14"/>
  </div>
 </osisText>
</osis>)");
  // Line breaks between poetry lines become single spaces, but "’s" follows </divineName> directly
  // and must stay joined to "Yahweh".
  EXPECT_THAT(
      positions(bible),
      ElementsAre("ps 23:1 Yahweh is my shepherd; I shall lack nothing.",
                  "ps 23:2 He makes me lie down in green pastures. He leads me beside still waters.",
                  "ps 23:3 He restores my soul. He guides me in the paths of righteousness for his name’s sake.",
                  "ps 23:4 Even though I walk through the valley of the shadow of death, I will fear no evil, for "
                  "you are with me. Your rod and your staff, they comfort me.",
                  "ps 23:5 You prepare a table before me in the presence of my enemies.",
                  "ps 23:6 Surely goodness shall follow me, and I will dwell in Yahweh’s house forever.",
                  "ps 24:1 The earth is Yahweh’s, with its fullness; the world, and those who dwell in it.",
                  "acts 13:1 Now in the assembly that was at Antioch there were some prophets and teachers.",
                  "acts 13:2 As they served the Lord and fasted, the Holy Spirit said, “Separate Barnabas and Saul "
                  "for me.”",
                  "acts 14:1 In Iconium they entered together."));
  // End markers and the empty chapter milestones must not be counted as verses without text.
  EXPECT_THAT(bible.warnings, IsEmpty());
}

// A verse whose text is found nowhere is counted and reported, never dropped silently.
TEST(Osis, MilestoneWithoutTextIsCountedAsSkipped) {
  // The second verse has a valid reference, but its only words are in a note, which is left out,
  // so nothing remains to keep.
  const auto bible = imported_xml(R"(<osis><osisText><div type="book"><chapter osisID="Gen.1">
      <p><verse sID="Gen.1.1" osisID="Gen.1.1"/>I begynnelsen<verse eID="Gen.1.1"/></p>
      <p><verse sID="Gen.1.2" osisID="Gen.1.2"/><note>bara en not</note><verse eID="Gen.1.2"/></p>
    </chapter></div></osisText></osis>)");
  EXPECT_THAT(positions(bible), ElementsAre("gen 1:1 I begynnelsen"));
  // The position is known here, so the warning names it, with the Swedish short name of the book;
  // the warnings for verses without a usable number give only the count.
  EXPECT_THAT(bible.warnings, ElementsAre("1 vers(er) hoppades över (saknade nummer eller text): 1 Mos 1:2"));
}

TEST(Osis, Metadata) {
  struct Case {
    std::string name;
    std::string xml;
    std::string expected_name;
    std::optional<std::string> abbreviation;
    std::optional<std::string> lang;
    std::optional<std::string> copyright;
  };
  const std::string verse = "<verse osisID='Gen.1.1'>a</verse>";
  // The work whose osisWork equals osisIDWork supplies the metadata. Failing that, the first work
  // is used, except that a text without an id prefers a work that has none either. The
  // abbreviation comes from osisIDWork even when no work matches it, and is dropped above 24
  // characters. A language on osisText goes before the work's own.
  const Case cases[] = {
      {"matching work", "<osis><osisText osisIDWork='KJV'><header>"
                        "<work osisWork='strongs'><title>Strong</title><language>en</language></work>"
                        "<work osisWork='KJV'><title>King James</title><language>en-GB</language>"
                        "<publisher>P</publisher></work></header>" + verse + "</osisText></osis>",
       "King James", "KJV", "en-GB", "P"},
      {"first work without a match", "<osis><osisText osisIDWork='X'><header>"
                                     "<work osisWork='strongs'><title>Strong</title><rights>R</rights></work>"
                                     "<work osisWork='KJV'><title>King James</title></work></header>" + verse +
                                         "</osisText></osis>",
       "Strong", "X", std::nullopt, "R"},
      {"work without osisWork when no id", "<osis><osisText><header><work osisWork='a'><title>A</title></work>"
                                           "<work><title>B</title></work></header>" + verse + "</osisText></osis>",
       "B", std::nullopt, std::nullopt, std::nullopt},
      {"xml:lang wins", "<osis><osisText xml:lang='sv' osisIDWork='123456789012345678901234'><header>"
                        "<work><language>en</language></work></header>" + verse + "</osisText></osis>",
       "", "123456789012345678901234", "sv", std::nullopt},
      {"long work id, no header", "<osis><osisText osisIDWork='1234567890123456789012345'>" + verse +
                                      "</osisText></osis>",
       "", std::nullopt, std::nullopt, std::nullopt},
      {"no osisText", "<osis>" + verse + "</osis>", "", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bible = imported_xml(c.xml);
    // The verse is checked in each case, so metadata that is odd or absent, even a missing
    // osisText, must not cost the text.
    EXPECT_THAT(positions(bible), ElementsAre("gen 1:1 a"));
    EXPECT_EQ(bible.name, c.expected_name);
    EXPECT_EQ(bible.abbreviation, c.abbreviation);
    EXPECT_EQ(bible.lang, c.lang);
    EXPECT_EQ(bible.copyright, c.copyright);
    EXPECT_EQ(bible.format, BibleImportFormat::Osis);
  }
}

// --- USFX ---

TEST(Usfx, MarkersDelimitVerses) {
  // A verse runs from its <v> to <ve/>, the next <v> or the end of the book. Paragraph borders
  // part words, so "Gud" and "himmel" get a space. The <v> inside the footnote still starts verse
  // 6: the footnote's own words are left out, and "efter" falls to 6 instead of 5. "3-4" is filed
  // as 3.
  const auto bible = imported_xml(R"(<usfx xml:lang="sv">före boken
    <book id="GEN"><id id="GEN">Genesis</id><h>1 Mos</h><toc level="1">Första</toc>
      <c id="1"/>efter kapitlet
      <p><v id="1"/>I begynnelsen<f>fotnot</f> skapade <w>Gud</w></p><q>himmel<x>korsref</x></q><p>och jord</p>
      <v id="2"/>Jorden<ve/>efter slutet
      <s>Rubrik</s><v id="3-4"/>tre
      <v id="a"/>utan nummer
      <v id="5"/>fem<f><v id="6"/>i fotnot</f> efter
    </book>
    <book id="gen"><c id="2"/><v id="1"/>kapitel två</book>
    <book id="TOB"><c id="1"/><v id="1"/>Tobit</book>
    <book><c id="1"/><v id="1"/>utan id</book>
    <book id="EXO"><c/><v id="1"/>kapitel noll<V id="2"/>versal<Book id="LEV"/> fortsätter</book>
  </usfx>)");
  // The book with id "gen" adds its chapter to the Genesis already begun, so case does not matter
  // in ids. It does in element names: V and Book in the last book start nothing.
  EXPECT_THAT(positions(bible),
              ElementsAre("gen 1:1 I begynnelsen skapade Gud himmel och jord", "gen 1:2 Jorden", "gen 1:3 tre",
                          "gen 1:5 fem", "gen 1:6 efter", "gen 2:1 kapitel två", "x-tobit 1:1 Tobit",
                          "x-ok-nd-bok 1:1 utan id"));
  EXPECT_EQ(bible.lang, "sv");
  EXPECT_EQ(bible.name, "");
  // One skipped verse is the one with id "a". The other is in Exodus, where a chapter without an
  // id reads as 0 and no verse is kept at 0:1; as V opens no verse, that book adds one to the
  // count, not two.
  EXPECT_THAT(bible.warnings,
              ElementsAre("2 bok/böcker utanför de 66 vanliga importerades under eget namn: Tobit, Okänd bok",
                          "2 vers(er) hoppades över (saknade nummer eller text): 2 Mos 0:1 och 1 till"));
}

}  // namespace
}  // namespace zx::bibles
