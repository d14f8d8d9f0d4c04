// OSIS files read straight from their text must read as their parsed tree does: every case is
// imported both ways and compared, and each says whether the text is read directly at all (a
// case left to the tree only checks that the import still reads it the tree's way).
#include <gtest/gtest.h>

#include <string>

#include "bibles/import_xml.h"
#include "bibles/imported_bible_testing.h"
#include "bibles/osis.h"
#include "bibles/osis_text.h"

namespace zx::bibles {
namespace {

// Wraps `text` in a whole document whose header holds a single work, SV. With the default
// attributes finish_osis finds that work by its osisWork. A case that passes its own attributes
// drops osisIDWork, and since the work does have an osisWork, the choice then falls through to the
// first work, which is the same one. `attributes` follows the element name directly, so it has to
// begin with a space.
std::string osis_file(std::string_view text, std::string_view attributes = " osisIDWork=\"SV\"") {
  // The header stands right below osisText and before the text because the direct pass gives up on
  // a label header at any other depth or inside an open marker's text. `text` goes in unescaped,
  // so a case can hold markup, references or malformed XML.
  return "<osis xmlns=\"http://www.bibletechnologies.net/2003/OSIS/namespace\"><osisText" + std::string(attributes) +
         "><header><work osisWork=\"SV\"><title>Svenska</title><rights>Fri</rights></work></header>" +
         std::string(text) + "</osisText></osis>";
}

// Puts the chapters in a book division, which is also an edge that ends a marker's text when the
// pass leaves it. The division's osisID does not decide the book of a verse: both readers take
// that from the verse's own identifier, so a case may name other books inside it.
std::string osis_book(std::string_view chapters) {
  return osis_file("<div type=\"book\" osisID=\"Gen\">" + std::string(chapters) + "</div>");
}

// A verse as two empty elements with its text between them as siblings. The start marker has both
// sID and osisID, of which osisID is the one read as the key. The end marker adds no verse, having
// eID without sID, but as a verse element it ends the text gathered so far.
std::string osis_milestone(std::string_view id, std::string_view text) {
  return "<verse sID=\"" + std::string(id) + "\" osisID=\"" + std::string(id) + "\"/>" + std::string(text) +
         "<verse eID=\"" + std::string(id) + "\"/>";
}

// One document and the route it is expected to take. The name serves only to tell failures apart.
struct OsisCase {
  std::string name;
  std::string xml;
  bool direct;  // read straight from the text, not left to the tree
};

// Runs each document through the import and through the tree alone. Several cases come in near
// pairs that mark where the direct pass stops: a verse inside a note of a marker's text is read
// directly, as the walk never enters a note, while one inside rdg is left to the tree, as the walk
// does read it there. Likewise a header inside a verse is harmless once the label header has been
// seen, but not before it.
TEST(OsisText, ReadsAsTheParsedTreeDoes) {
  // Without white space nothing collapses, so the full 20,010 characters count towards
  // kLongestVerseText, and both readers must cut at the same place. Should that limit be raised
  // above this length, the case would still pass but no longer test the cut.
  const std::string long_verse(20'010, 'a');
  // Expected readings are not written out, so they have to be worked out from the readers.
  // Gen.1.3-Gen.1.4 splits at its first dots into Gen, 1 and 3-Gen, and cutting at the hyphen
  // gives verse 3. Gen.1 has only two parts and counts as skipped, whereas an empty osisID is
  // passed over uncounted. In the verse across a chapter milestone, the chapter's end marker
  // closes the text, so the verse reads "a" and the "b" is dropped.
  const OsisCase cases[] = {
      {"milestones in chapters",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- OSIS -->\n" +
           osis_book("<chapter osisID=\"Gen.1\"><p>\n" + osis_milestone("Gen.1.1", "I begynnelsen") + "\n" +
                     osis_milestone("Gen.1.2", " och <w lemma=\"x\">jorden</w>\n var ") + "</p></chapter>"),
       true},
      {"containers",
       osis_book("<chapter osisID=\"Gen.1\"><verse osisID=\"Gen.1.1\">a <w>b</w>c</verse>"
                 "<verse osisID=\"Gen.1.2\">\n d\r\n</verse></chapter>"),
       true},
      {"chapter milestones",
       osis_book("<chapter sID=\"Gen.1\" osisID=\"Gen.1\"/>" + osis_milestone("Gen.1.1", "a") +
                 "<chapter eID=\"Gen.1\"/><chapter sID=\"Gen.2\"/>" + osis_milestone("Gen.2.1", "b") +
                 "<chapter eID=\"Gen.2\"/>"),
       true},
      {"notes, titles and readings inside verses",
       osis_book("<chapter osisID=\"Gen.1\"><title>Skapelsen</title>" +
                 osis_milestone("Gen.1.1",
                                "a<note type=\"x\">not<verse osisID=\"Gen.1.9\">n</verse></note> b<rdg>r</rdg>"
                                "<catchword>c</catchword><index name=\"x\"/><Note>N</Note>d") +
                 "<verse osisID=\"Gen.1.2\">e<note>f</note><title>t</title>g<verse osisID=\"Gen.1.8\">h</verse></verse>"
                 "</chapter>"),
       true},
      {"parting and joining elements",
       osis_book("<chapter osisID=\"Gen.1\"><verse osisID=\"Gen.1.1\">a<p>b</p>c<l>d</l><lb/>e<divineName>Herre"
                 "</divineName>ns<q>f</q></verse>" +
                 osis_milestone("Gen.1.2", "g<lg><l>h</l></lg>i") + "</chapter>"),
       true},
      {"a verse across a chapter milestone",
       osis_book("<chapter sID=\"Gen.1\"/><verse sID=\"Gen.1.1\" osisID=\"Gen.1.1\"/>a<chapter eID=\"Gen.1\"/>b"
                 "<verse eID=\"Gen.1.1\"/>"),
       true},
      {"a missing end marker",
       osis_book("<chapter osisID=\"Gen.1\"><p><verse sID=\"Gen.1.1\" osisID=\"Gen.1.1\"/>a</p><p>b</p></chapter>"
                 "<chapter osisID=\"Gen.2\"><verse sID=\"Gen.2.1\" osisID=\"Gen.2.1\"/>c</chapter>d") +
           "",
       true},
      {"a marker running to the end of the work",
       osis_file("<div type=\"book\" osisID=\"Gen\"><verse sID=\"Gen.1.1\" osisID=\"Gen.1.1\"/>a</div>"
                 "<div type=\"x\">b</div>c"),
       true},
      {"nested divisions",
       osis_file("<div type=\"bookGroup\"><div type=\"book\" osisID=\"Exod\"><div type=\"section\"><head>h</head>"
                 "<chapter osisID=\"Exod.1\"><div type=\"paragraph\">" +
                 osis_milestone("Exod.1.1", "a") + "</div></chapter></div></div><div type=\"book\">" +
                 osis_milestone("Lev.1.1", "b") + "</div></div>"),
       true},
      {"references and comments",
       osis_book(osis_milestone("Gen.1.1", "a &amp; b &lt;c&gt; &quot;&apos; &#229;&#xE5; d&#160;e<!-- x -->f")), true},
      {"several osisIDs and ranges",
       osis_book("<verse osisID=\"Gen.1.1 Gen.1.2\">a</verse><verse osisID=\"Gen.1.3-Gen.1.4\">b</verse>"
                 "<verse sID=\"x\" osisID=\"  Gen.1.5  Gen.1.6\"/>c<verse eID=\"x\"/>"),
       true},
      {"identifiers skipped and read",
       osis_book("<verse osisID=\"Gen.1\">a</verse><verse osisID=\"\">b</verse><verse>c</verse>"
                 "<verse osisID=\"Gen.x.1\">d</verse><verse sID=\"Gen.1.7\"/>e<verse eID=\"Gen.1.7\"/>"
                 "<verse osisID=\"Gen.1.8\"></verse>f<verse osisID=\"Gen.1.9\"/>g<verse osisID=\"Gen.1.1\">dup</verse>"
                 "<verse osisID=\"Tob.1.1\">t</verse><verse osisID=\"Okänd.1.1\">o</verse>"),
       true},
      {"an unknown element",
       osis_book("<chapter osisID=\"Gen.1\"><foo:bar xmlns:foo=\"urn:f\">" +
                 osis_milestone("Gen.1.1", "a<seg><x>b</x></seg>") + "</foo:bar></chapter>"),
       true},
      {"a verse in the header and before the text",
       "<osis><verse osisID=\"Gen.1.5\">x</verse><osisText osisIDWork=\"SV\" xml:lang=\"sv\"><header>"
       "<work osisWork=\"NT\"><title>Fel</title></work><work osisWork=\"SV\"><title>Rätt <b>titel</b></title>"
       "<publisher>P</publisher><language>en</language></work><verse osisID=\"Gen.1.6\">y</verse></header>" +
           osis_milestone("Gen.1.1", "a") + "</osisText><verse osisID=\"Gen.1.7\">z</verse></osis>",
       true},
      {"a work without a name", osis_file(osis_milestone("Gen.1.1", "a"), " lang=\" \""), true},
      {"no work id, a long one",
       "<osis><osisText><header><work osisWork=\"A\"><title>A</title></work><work><title>B</title>"
       "<language>sv</language></work></header>" +
           osis_milestone("Gen.1.1", "a") + "</osisText></osis><!-- end -->",
       true},
      {"prefixed names",
       "<o:osis xmlns:o=\"urn:o\"><o:osisText o:osisIDWork=\"SV\"><o:div type=\"book\"><o:chapter o:osisID=\"x\">"
       "<o:verse sID=\"Gen.1.1\" osisID=\"Gen.1.1\"/>a<o:verse o:osisID=\"Gen.1.2\">b</o:verse><o:verse "
       "osisID=\"Gen.1.3\">c</o:verse></o:chapter></o:div></o:osisText></o:osis>",
       true},
      {"verses in other cases of left-out names",
       osis_book("<Title><verse osisID=\"Gen.1.1\">a</verse></Title><NOTE>" + osis_milestone("Gen.1.2", "b<x>c</x>") +
                 "d</NOTE>e<Verse osisID=\"Gen.1.3\">f</Verse>"),
       true},
      {"a verse cut at its limit", osis_book(osis_milestone("Gen.1.1", long_verse)), true},
      {"no verses", osis_file("<div type=\"book\"/>"), true},
      {"no header", "<osis><osisText>" + osis_milestone("Gen.1.1", "a") + "</osisText></osis>", true},
      {"a header and an osisText inside verses after the header",
       osis_book("<verse osisID=\"Gen.1.1\">a<header>b</header><osisText osisIDWork=\"X\">c</osisText>"
                 "<note><header/><osisText/></note>d</verse>"),
       true},
      {"a header inside a verse before the header",
       "<osis><osisText><verse osisID=\"Gen.1.1\">a<note><header><work><title>T</title></work></header></note>"
       "</verse><header><work><title>U</title></work></header></osisText></osis>",
       false},

      {"no osisText", "<osis>" + osis_milestone("Gen.1.1", "a") + "</osis>", false},
      {"a DTD named", "<!DOCTYPE osis SYSTEM \"osis.dtd\">" + osis_book(osis_milestone("Gen.1.1", "a")), false},
      {"CDATA", osis_book(osis_milestone("Gen.1.1", "a<![CDATA[<b>]]>")), false},
      {"an instruction", osis_book(osis_milestone("Gen.1.1", "a<?pi x?>")), false},
      {"another entity", osis_book(osis_milestone("Gen.1.1", "a&nbsp;b")), false},
      {"a start marker with content", osis_book("<verse sID=\"Gen.1.1\" osisID=\"Gen.1.1\">a</verse>b"), false},
      {"a verse the walk reads in a left-out element",
       osis_book(osis_milestone("Gen.1.1", "a<rdg><verse osisID=\"Gen.1.2\">b</verse></rdg>c")), false},
      {"the header below a division",
       "<osis><osisText><div><header><work><title>T</title></work></header></div>" + osis_milestone("Gen.1.1", "a") +
           "</osisText></osis>",
       false},
      {"a header of another case",
       "<osis><osisText><Header><work><title>T</title></work></Header>" + osis_milestone("Gen.1.1", "a") +
           "</osisText></osis>",
       false},
      {"a mismatched end", osis_book("<verse osisID=\"Gen.1.1\">a</Verse>"), false},
      {"text after the root", osis_book(osis_milestone("Gen.1.1", "a")) + "efter", false},
      {"another format",
       "<XMLBIBLE><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a</VERS>"
       "</CHAPTER></BIBLEBOOK></XMLBIBLE>",
       false},
  };
  for (const auto& c : cases) {
    // Adds the case's name to failures raised during this round, including those from inside the
    // helpers.
    SCOPED_TRACE(c.name);
    import_testing::check_import_promises(c.xml);
    // Checked in both directions, so a pass that starts to accept more texts fails here too.
    // Without this, a pass that gave up on everything could go unnoticed, as the comparison below
    // looks only at the imported results.
    EXPECT_EQ(read_osis_text(c.xml).has_value(), c.direct);
    // The tree import is handed its own copy of the text, which leaves the case's string
    // untouched.
    const auto difference =
        import_testing::difference(import_bible_xml(c.xml), import_bible_xml_by_tree(std::string(c.xml)));
    // The streamed operand is evaluated only when the expectation fails, so an empty `difference`
    // is never dereferenced.
    EXPECT_FALSE(difference) << *difference;
  }
}

}  // namespace
}  // namespace zx::bibles
