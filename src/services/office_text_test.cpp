/*
 * Tests the conversion of Word and PowerPoint files against archives built in memory. Small
 * builders write the XML of paragraphs and slides and pack it with make_zip; most tests then run a
 * table of named cases through one entry point. Some call the converters of office_text directly,
 * others go through convert_dropped_file or convert_dropped_file_at, which choose the conversion
 * by the file's name. Size limits are tested by patching the size field of a zip entry or by
 * building text right at a limit and just past it.
 */
#include "services/office_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/zip.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"
#include "services/dropped_file.h"
#include "services/text_slides.h"

namespace zx::services {
namespace {

using zx::testing::Entries;
using zx::testing::make_zip;
using Lines = std::vector<std::string>;

// Declares the "w" prefix the Word fixtures use. The converter compares local names only, so the
// addresses play no part in what is matched.
constexpr std::string_view kWordNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
constexpr std::string_view kSlideNs =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

// The section properties close the body without holding a paragraph, so they must add no line to
// any result.
std::string word_xml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document " + std::string(kWordNs) +
         "><w:body>" + std::string(body) + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
}

// A Word paragraph of runs, written the way Word splits text into runs.
std::string word_paragraph(const Lines& runs) {
  // The paragraph properties and run formatting make the walk pass elements without text before it
  // reaches a "t". Runs are inserted unescaped, so a case can hand in entities or broken bytes. An
  // empty list gives a paragraph without runs.
  std::string p = "<w:p w:rsidR=\"00A1\"><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr>";
  for (const auto& run : runs) p += "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + run + "</w:t></w:r>";
  return p + "</w:p>";
}

// A .docx as Word lays it out: content types, relationships, the document and its styles.
std::string make_docx(std::string_view document_xml) {
  // The document is neither the first nor the last entry, so it has to be found by its name and
  // not by its place.
  return make_zip({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
      {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"},
      {"word/document.xml", std::string(document_xml)},
      {"word/_rels/document.xml.rels", "<Relationships/>"},
      {"word/styles.xml", "<w:styles " + std::string(kWordNs) + "><w:style><w:t>Stil</w:t></w:style></w:styles>"},
  });
}

// Each inner list is one paragraph and each of its strings a run of its own. An empty outer list
// gives a well-formed slide without any text.
std::string slide_xml(const std::vector<Lines>& paragraphs) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><p:sld " + std::string(kSlideNs) +
                  "><p:cSld><p:spTree><p:nvGrpSpPr/><p:sp><p:txBody><a:bodyPr/>";
  for (const auto& runs : paragraphs) {
    x += "<a:p>";
    for (const auto& run : runs) x += "<a:r><a:rPr lang=\"sv-SE\"/><a:t>" + run + "</a:t></a:r>";
    x += "</a:p>";
  }
  return x + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// Goes straight to collect_paragraphs with no byte limit, leaving out the zip and the part budget,
// so a failing case points at the paragraph rules. A parse failure is recorded and gives no lines.
Lines word_lines(std::string_view body, OfficeText variant = OfficeText::Word) {
  auto document = zx::parse_xml(word_xml(body));
  EXPECT_TRUE(document.has_value());
  Lines lines;
  if (document) collect_paragraphs(document->root(), lines, variant);
  return lines;
}

// Each case holds one rule of the paragraph walk. Field codes and deleted text sit in "instrText"
// and "delText", not "t", so they drop out, while an insertion is descended into. The nested case
// gives the single line "yttreinre", because an inner "p" adds no separator; table cells lie
// outside any "p", so each gives a line of its own.
TEST(OfficeParagraphs, RunsBreaksAndWhiteSpace) {
  const struct {
    const char* name;
    std::string body;
    Lines lines;
  } cases[] = {
      {"runs join", word_paragraph({"Hal", "leluja"}), {"Halleluja"}},
      {"space-only run kept", word_paragraph({"Herre", " ", "Gud"}), {"Herre Gud"}},
      {"break separates", "<w:p><w:r><w:t>Herre</w:t><w:br/><w:t>Gud</w:t></w:r></w:p>", {"Herre Gud"}},
      {"carriage return separates", "<w:p><w:r><w:t>a</w:t><w:cr/><w:t>b</w:t></w:r></w:p>", {"a b"}},
      {"tab adds nothing", "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>", {"ab"}},
      {"spaces collapse", word_paragraph({"  många   ord\u00A0 här  "}), {"många ord här"}},
      {"blank paragraph dropped", word_paragraph({"   "}) + word_paragraph({}) + word_paragraph({"x"}), {"x"}},
      {"entities resolved", word_paragraph({"A &amp; O &#8211; slut"}), {"A & O \u2013 slut"}},
      {"field code and deleted text left out",
       "<w:p><w:r><w:instrText> PAGE </w:instrText></w:r><w:del><w:r><w:delText>bort</w:delText></w:r></w:del>"
       "<w:ins><w:r><w:t>ny</w:t></w:r></w:ins></w:p>",
       {"ny"}},
      {"text outside runs left out", "<w:p>lös text<w:r><w:t>kvar</w:t></w:r><!-- c --></w:p>", {"kvar"}},
      {"nested paragraph folds outward",
       "<w:p><w:r><w:t>yttre</w:t><w:pict><w:txbxContent><w:p><w:r><w:t>inre</w:t></w:r></w:p>"
       "</w:txbxContent></w:pict></w:r></w:p>",
       {"yttreinre"}},
      {"table cells are paragraphs",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>c1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>c2</w:t></w:r></w:p>"
       "</w:tc></w:tr></w:tbl>",
       {"c1", "c2"}},
  };
  for (const auto& c : cases) {
    // Names the case in a failure, as all of them share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(word_lines(c.body), c.lines);
  }
  // In a slide a carriage-return element means nothing.
  EXPECT_EQ(word_lines("<w:p><w:r><w:t>a</w:t><w:cr/><w:t>b</w:t></w:r></w:p>", OfficeText::Slide), Lines{"ab"});
}

TEST(ConvertWordFile, OneSlidePerParagraph) {
  // Five paragraphs give four slides: the empty one and the space-only one fall away, which leaves
  // three, and "[---]" splits the last into two.
  std::string body = word_paragraph({"Första"}) + word_paragraph({}) + word_paragraph({"Andra ", "stycket"}) +
                     word_paragraph({" "}) + word_paragraph({"Tredje [---] fjärde"});
  // Enters by the file name, so this also covers the choice of the Word conversion and the title
  // losing its extension.
  auto file = convert_dropped_file("Predikan.docx", make_docx(word_xml(body)));
  ASSERT_TRUE(file.has_value()) << display_text(file.error());
  EXPECT_EQ(file->title, "Predikan");
  EXPECT_EQ(file->kind, ServiceItemKind::Custom);
  EXPECT_EQ(file->media, std::nullopt);
  ASSERT_EQ(file->slides.size(), 4u);
  const Lines labels = {"1", "2", "3", "4"};
  const std::vector<Lines> bodies = {{"Första"}, {"Andra stycket"}, {"Tredje"}, {"fjärde"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(file->slides[i].kind, ServiceItemKind::Custom);
    EXPECT_EQ(file->slides[i].label, labels[i]);
    EXPECT_EQ(file->slides[i].body, bodies[i]);
    EXPECT_EQ(file->slides[i].source, "Predikan");
  }

  // A lone slide gets no label, where several are numbered from 1.
  auto single = convert_word_file("En", make_docx(word_xml(word_paragraph({"bara en"}))));
  ASSERT_TRUE(single.has_value());
  ASSERT_EQ(single->slides.size(), 1u);
  EXPECT_EQ(single->slides[0].label, std::nullopt);
}

TEST(ConvertWordFile, Refusals) {
  // Built with the converter's own helper, so the comparison holds however service_message shapes
  // its cause.
  const ServiceError kNoDocument = service_message("Word-filen saknar document.xml");
  // The cause is left empty where the wording comes from the zip or XML reader, so a change of
  // words there does not break these cases.
  const struct {
    const char* name;
    std::string bytes;
    ServiceError::Kind kind;
    std::string cause;  // empty: only the kind is checked
  } cases[] = {
      {"not a zip", "just text", ServiceError::Kind::Zip, ""},
      {"no document part", make_zip({{"word/styles.xml", "<x/>"}}), ServiceError::Kind::Message, kNoDocument.cause},
      {"no text", make_docx(word_xml(word_paragraph({" "}))), ServiceError::Kind::Message,
       "Word-filen hade ingen text"},
      {"not utf-8", make_docx(word_xml(word_paragraph({"H\xE4lsa"}))), ServiceError::Kind::Io,
       "filen är inte giltig UTF-8-text"},
      {"not xml", make_docx("<w:document><w:body>"), ServiceError::Kind::Message, ""},
      {"dtd refused",
       make_docx("<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY x \"boom\">]><w:document><w:p><w:t>&x;</w:t>"
                 "</w:p></w:document>"),
       ServiceError::Kind::Message, ""},
  };
  // The kind tells which stage refused: Zip is the opening of the archive, Io the UTF-8 check, and
  // Message a missing part, refused XML or a document without text. The byte E4 followed by "l" is
  // not UTF-8, so that case stops before the parser and gives Io.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = convert_word_file("T", c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    if (!c.cause.empty()) {
      EXPECT_EQ(r.error().cause, c.cause);
    }
    // Refusals whose wording is not pinned must still give the user something to read.
    EXPECT_FALSE(display_text(r.error()).empty());
  }
}

// is_slide_entry turns "\" into "/" itself but slide_number does not, so the second case is a
// slide with number 0. The eleven-digit number is above 4,294,967,295, the most 32 bits hold, and
// also gives 0.
TEST(SlideEntries, NamesAndNumbers) {
  const struct {
    std::string name;
    bool slide;
    std::uint32_t number;
  } cases[] = {
      {"ppt/slides/slide12.xml", true, 12},
      {"ppt\\slides\\slide3.xml", true, 0},  // numbered only once listed with "/"
      {"ppt/slides/slide.xml", true, 0},
      {"x/ppt/slides/slideslide7.xml.xml", true, 7},
      {"ppt/slides/slide+4.xml", true, 4},
      {"ppt/slides/slideA.xml", true, 0},
      {"ppt/slides/slide99999999999.xml", true, 0},
      {"ppt/slides/_rels/slide1.xml.rels", false, 1},
      {"ppt/slides/_rels/slide1.xml", false, 1},
      {"ppt/slideLayouts/slideLayout1.xml", false, 0},
      {"ppt/notesSlides/notesSlide1.xml", false, 0},
      {"ppt/slides/Slide1.xml", false, 0},
      {"ppt/slides/bild1.xml", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_slide_entry(c.name), c.slide);
    // Numbers are compared for slide parts only, the one kind of name the converter sorts and
    // labels by; the figures in the other rows are not checked.
    if (c.slide) {
      EXPECT_EQ(slide_number(c.name), c.number);
    }
  }
}

// The slides follow the fixed parts in the order given, so a caller decides the archive order. A
// conversion that parsed one of the broken parts would fail, which shows that only slide parts are
// read.
std::string make_pptx(const Entries& slides) {
  Entries entries = {{"[Content_Types].xml", "<Types/>"},
                     {"ppt/presentation.xml", "<p:presentation " + std::string(kSlideNs) + "/>"},
                     // never read: broken on purpose
                     {"ppt/slides/_rels/slide1.xml.rels", "<not xml"},
                     {"ppt/slideLayouts/slideLayout1.xml", "<not xml"},
                     {"ppt/slideMasters/slideMaster1.xml", "<not xml"},
                     {"ppt/notesSlides/notesSlide1.xml", "<not xml"}};
  entries.insert(entries.end(), slides.begin(), slides.end());
  return make_zip(entries);
}

TEST(ConvertPresentationFile, SlidesInNumberOrder) {
  // The archive order 1, 2, 10, 9 and no number must come out as 0, 1, 9, 10. The part without a
  // number counts as 0 and leads, 9 sorts before 10, and slide 2 has no text and disappears
  // without renumbering the rest.
  std::string bytes = make_pptx({
      {"ppt/slides/slide1.xml", slide_xml({{"Välkommen"}, {"till ", "gudstjänst"}})},
      {"ppt/slides/slide2.xml", slide_xml({})},  // a picture only
      {"ppt/slides/slide10.xml", slide_xml({{"tio"}})},
      {"ppt/slides/slide9.xml", slide_xml({{"nio"}})},
      {"ppt/slides/slide.xml", slide_xml({{"noll"}})},
  });
  auto file = convert_dropped_file("Kungörelser.pptx", bytes);
  ASSERT_TRUE(file.has_value()) << display_text(file.error());
  EXPECT_EQ(file->kind, ServiceItemKind::Presentations);
  EXPECT_EQ(file->media, std::nullopt);
  Lines labels;
  for (const auto& s : file->slides) labels.push_back(s.label.value_or(""));
  EXPECT_EQ(labels, (Lines{"s0", "s1", "s9", "s10"}));
  // Index 1 is slide1.xml, as the part without a number comes first. Its second paragraph is two
  // runs that must join into one line.
  Slide first = file->slides[1];
  EXPECT_EQ(first.kind, ServiceItemKind::Presentations);
  EXPECT_EQ(first.title, "Kungörelser");
  EXPECT_EQ(first.source, "Kungörelser");
  EXPECT_EQ(first.body, (Lines{"Välkommen", "till gudstjänst"}));

  // The name is normalized when it is listed, before it is numbered, so the label is "s3" and not
  // the "s0" that the raw name would give.
  auto windows_names = convert_presentation_file("T", "t.pptx", make_pptx({{"ppt\\slides\\slide3.xml", slide_xml({{"tre"}})}}));
  ASSERT_TRUE(windows_names.has_value()) << display_text(windows_names.error());
  ASSERT_EQ(windows_names->slides.size(), 1u);
  EXPECT_EQ(windows_names->slides[0].label, "s3");

  // The lines of one slide part stay together however many they are: twelve paragraphs give one
  // slide of twelve lines.
  std::vector<Lines> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back({"rad " + std::to_string(i)});
  auto long_slide = convert_presentation_file("T", "t.pptx", make_pptx({{"ppt/slides/slide1.xml", slide_xml(twelve)}}));
  ASSERT_TRUE(long_slide.has_value());
  ASSERT_EQ(long_slide->slides.size(), 1u);
  EXPECT_EQ(long_slide->slides[0].body.size(), 12u);
}

TEST(ConvertPresentationFile, NoteSlides) {
  // Leaves `source` unset, as presentation_note_slide does, since the slides are compared whole.
  auto note = [](std::string title, std::string line) {
    Slide s;
    s.kind = ServiceItemKind::Presentations;
    s.title = title;
    s.label = "ppt";
    s.body = {title, line};
    return std::vector<Slide>{s};
  };
  // The first two cases are decided by their extension, so their bytes need not be a zip or even
  // exist. The last two open as presentations but give no text: one has a blank run, the other no
  // slide parts at all.
  const struct {
    std::string name;
    std::string bytes;
    std::string line;
  } cases[] = {
      {"Gammal.ppt", "not a presentation at all", "Spara som .pptx för att visa slidetext i zintrax."},
      {"Öppen.ODP", "", "Spara som .pptx för att visa slidetext i zintrax."},
      {"Bilder.pptx", make_pptx({{"ppt/slides/slide1.xml", slide_xml({{" "}})}}), "PowerPoint utan text på sliderna"},
      {"Tom.pptx", make_pptx({}), "PowerPoint utan text på sliderna"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = convert_dropped_file(c.name, c.bytes);
    ASSERT_TRUE(file.has_value()) << display_text(file.error());
    EXPECT_EQ(file->kind, ServiceItemKind::Presentations);
    // The expected slide takes its title from the result, so this checks that the slide and the
    // file agree on it.
    EXPECT_EQ(file->slides, note(file->title, c.line));
  }
}

TEST(ConvertPresentationFile, Refusals) {
  // The second case puts a good slide before a broken one: a single slide that cannot be parsed
  // refuses the whole presentation instead of giving the slides before it. The byte FF never
  // occurs in UTF-8, so the third case fails before parsing.
  const struct {
    const char* name;
    std::string bytes;
    ServiceError::Kind kind;
    std::string cause;
  } cases[] = {
      {"not a zip", "PK but no zip", ServiceError::Kind::Zip, ""},
      {"slide not xml",
       make_pptx({{"ppt/slides/slide1.xml", slide_xml({{"ok"}})}, {"ppt/slides/slide2.xml", "<p:sld>"}}),
       ServiceError::Kind::Message, ""},
      {"slide not utf-8", make_pptx({{"ppt/slides/slide1.xml", slide_xml({{"\xFF"}})}}), ServiceError::Kind::Io,
       "filen är inte giltig UTF-8-text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = convert_presentation_file("T", "t.pptx", c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    if (!c.cause.empty()) {
      EXPECT_EQ(r.error().cause, c.cause);
    }
  }
}

// The part a document or a slide is read from has its budget: one that declares more (1 GiB of
// zeros, declared honestly) or inflates past what it declares is refused before more of it is
// inflated, with its name and the budget; one at the budget is read.
TEST(OfficeParts, AreBoundedByTheirDeclaredSizes) {
  const std::string slide = slide_xml({{"Hej"}});
  std::string honest = make_pptx({{"ppt/slides/slide1.xml", slide}});
  // Only the size field is changed and the data stays a short slide, so the refusal must come from
  // the declared size alone.
  zx::testing::patch_field(honest, "ppt/slides/slide1.xml", zx::testing::Field::Size, 1u << 30);
  std::string lying = make_pptx({{"ppt/slides/slide1.xml", slide + std::string(4 * 1024 * 1024, ' ')}});
  // The part holds more than 4 MiB but declares 100 bytes, so reading stops at 101 bytes and the
  // one byte too many gives it away.
  zx::testing::patch_field(lying, "ppt/slides/slide1.xml", zx::testing::Field::Size, 100);
  std::string document = make_docx(word_xml(word_paragraph({"Hej"})));
  // One byte above the budget is the smallest size that is refused.
  zx::testing::patch_field(document, "word/document.xml", zx::testing::Field::Size, kOfficePartBudget + 1);
  // Spaces after the root element fill the part to exactly 16 MiB without adding text or breaking
  // the XML. It must pass, because only a size above the budget is refused.
  const std::string at_budget = make_pptx({{"ppt/slides/slide1.xml", slide + std::string(kOfficePartBudget - slide.size(), ' ')}});
  const std::string pptx_error = "«ppt/slides/slide1.xml» i PowerPoint-filen är för stor (max 16 MB)";
  // A part that declares too much and one that declares too little are refused with the same
  // message.
  for (const auto* bytes : {&honest, &lying}) {
    auto r = convert_presentation_file("T", "t.pptx", *bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), service_message(pptx_error));
  }
  auto word = convert_word_file("T", document);
  ASSERT_FALSE(word.has_value());
  EXPECT_EQ(word.error(), service_message("«word/document.xml» i Word-filen är för stor (max 16 MB)"));
  auto read = convert_presentation_file("T", "t.pptx", at_budget);
  ASSERT_TRUE(read.has_value()) << display_text(read.error());
  EXPECT_EQ(read->slides.at(0).body, Lines{"Hej"});
}

TEST(ReadZipTextEntry, CutsAtThePartLimit) {
  // A part longer than the limit is cut there; cut inside a character it is no longer UTF-8.
  std::string long_part(kOfficePartReadLimit - 1, 'a');
  // The byte C3 takes the last place within the limit and A4 falls outside it, so the text read
  // ends in half a character.
  long_part += "\xC3\xA4";  // "ä" across the limit
  auto zip = make_zip({{"word/document.xml", long_part}});
  auto archive = ZipReader::open(zip);
  ASSERT_TRUE(archive.has_value());
  auto entry = archive->open_entry(0);
  ASSERT_TRUE(entry.has_value());
  // Uses the default limit. The converters pass the declared size plus one instead, so they never
  // read this far.
  auto text = read_zip_text_entry(*entry);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), (ServiceError{ServiceError::Kind::Io, "filen är inte giltig UTF-8-text"}));
}

// A dropped file kept on disk is converted as its bytes would be, read from the file within its
// kind's budget: a kind that is refused, or a text over its budget, is refused from the name and
// size alone (the file here does not even exist), and a document is read part by part.
TEST(ConvertDroppedFileAt, ReadsTheFileWithinItsKindsBudget) {
  zx::testing::TempDataDir dir;
  const std::string docx = make_docx(word_xml(word_paragraph({"Herren är min herde"})));
  const std::string pptx = make_pptx({{"ppt/slides/slide1.xml", slide_xml({{"Guds frid"}})}});
  std::string over = make_docx(word_xml(word_paragraph({"Hej"})));
  zx::testing::patch_field(over, "word/document.xml", zx::testing::Field::Size, kOfficePartBudget + 1);
  const std::string text = "Herren är min herde\n\nmig skall intet fattas\n";
  // Nothing is written under this name, so a case that opened the file could not give its expected
  // answer.
  const auto missing = dir / "saknas";
  // The size is handed over apart from the file, so a case can claim 200 MiB or one byte too many
  // without any such file.
  const struct {
    const char* name;
    std::filesystem::path file;
    std::uint64_t size;
    std::string bytes;  // what the bytes form converts: the same answer is expected
    std::string error;  // empty: converted
  } cases[] = {
      {"psalm.txt", dir.write("psalm.txt", text), text.size(), text, ""},
      {"psalm.docx", dir.write("psalm.docx", docx), docx.size(), docx, ""},
      {"psalm.pptx", dir.write("psalm.pptx", pptx), pptx.size(), pptx, ""},
      {"gammal.ppt", missing, 1000, "", ""},
      {"stor.docx", dir.write("stor.docx", over), over.size(), over,
       "«word/document.xml» i Word-filen är för stor (max 16 MB)"},
      {"stor.txt", missing, kDroppedTextBudget + 1, "", "textfilen är för stor (max 8 MB)"},
      {"sånger.db", missing, 200 * 1024 * 1024, "",
       "kan inte släppa .db — använd sångtext, Word, bild, film, ljud eller PowerPoint"},
      {"film.mp4", missing, kMaxDroppedFileBytes + 1, "", "filen är större än 256 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto converted = convert_dropped_file_at(c.name, c.file, c.size);
    if (!c.error.empty()) {
      ASSERT_FALSE(converted.has_value());
      EXPECT_EQ(display_text(converted.error()), c.error);
      continue;
    }
    ASSERT_TRUE(converted.has_value()) << display_text(converted.error());
    // The bytes form is the yardstick: title, slides, media and kind must be the same from disk as
    // from memory. For "gammal.ppt" neither form looks at the content, so a missing file and empty
    // bytes agree.
    const auto from_bytes = convert_dropped_file(c.name, c.bytes);
    ASSERT_TRUE(from_bytes.has_value());
    EXPECT_EQ(*converted, *from_bytes);
  }
  // The bytes form keeps the text budget too.
  const auto large = convert_dropped_file("stor.txt", std::string(kDroppedTextBudget + 1, 'a'));
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(display_text(large.error()), "textfilen är för stor (max 8 MB)");
}

// Numbers the parts from 1 in the order given, so archive order and slide order are the same here.
std::string pptx_of(const std::vector<std::string>& slide_parts) {
  Entries entries = {{"[Content_Types].xml", "<Types/>"}};
  for (std::size_t i = 0; i < slide_parts.size(); ++i) {
    entries.emplace_back("ppt/slides/slide" + std::to_string(i + 1) + ".xml", slide_parts[i]);
  }
  return make_zip(entries);
}

// What a dropped file adds to the running order is bounded in slides and text, whatever its
// kind: each shape just within a limit converts, one past it is refused with the limit's text.
TEST(ConvertDroppedFile, SlidesAndTextKeepToTheDropLimits) {
  const std::string slide_line(kMostSlideText, 'x');
  const auto slides_of_text = [](std::size_t slides, std::size_t bytes_each) {
    std::string text;
    // The blank line after each block makes it a slide of its own, so the count and the size of
    // the slides can be set apart from each other.
    for (std::size_t i = 0; i < slides; ++i) text += std::string(bytes_each, 'y') + "\n\n";
    return text;
  };
  const auto pptx_slides = [](std::size_t slides, std::size_t bytes_each) {
    return pptx_of(std::vector<std::string>(slides, slide_xml({{std::string(bytes_each, 'p')}})));
  };
  const auto docx_text = [](std::size_t paragraphs, std::size_t bytes_each) {
    std::string body;
    // One run per paragraph keeps the byte count of a paragraph equal to `bytes_each`.
    for (std::size_t i = 0; i < paragraphs; ++i) body += word_paragraph({std::string(bytes_each, 'w')});
    return make_docx(word_xml(body));
  };
  // Written out instead of taken from dropped_limit_text, so the wording and the figures shown to
  // users are pinned.
  const std::string too_many = "filen ger för många slides (max 500)";
  const std::string slide_too_long = "en slide i filen har för mycket text (max 16 KB)";
  const std::string too_much = "filen har för mycket text (max 256 KB)";
  // Sixteen slides of 16 KiB make 256 KiB, just at the total, and a seventeenth passes it. Where
  // two limits are passed, the one checked first gives the message: four slides of 1 MiB stop at
  // the limit of the first slide, while a Word paragraph of 300 KiB stops at the total, as its
  // text is collected before it is split into slides.
  const struct {
    const char* name;
    std::string bytes;
    std::string error;  // empty: converts
  } cases[] = {
      {"a.txt", slides_of_text(500, 10), ""},
      {"b.txt", slides_of_text(501, 10), too_many},
      {"c.txt", std::string(kDroppedTextBudget, '\n') , "textfilen är tom"},
      {"d.txt", slide_line, ""},
      {"e.txt", slide_line + "x", slide_too_long},
      {"f.txt", slides_of_text(16, 16 * 1024), ""},
      {"g.txt", slides_of_text(17, 16 * 1024), too_much},
      {"h.txt", std::string(kDroppedTextBudget, 'a'), slide_too_long},
      {"a.pptx", pptx_slides(500, 10), ""},
      {"b.pptx", pptx_slides(501, 10), too_many},
      {"c.pptx", pptx_slides(1, kMostSlideText + 1), slide_too_long},
      {"d.pptx", pptx_slides(4, 1024 * 1024), slide_too_long},
      {"e.pptx", pptx_slides(17, 16 * 1024), too_much},
      {"a.docx", docx_text(16, 16 * 1024), ""},
      {"b.docx", docx_text(1, 300 * 1024), too_much},
      {"c.docx", docx_text(501, 10), too_many},
  };
  zx::testing::TempDataDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same name serves both forms, so its extension picks the same conversion.
    const auto file = dir.path() / c.name;
    {
      // Binary mode keeps the bytes of the zip archives as they are on every platform.
      std::FILE* out = std::fopen(file.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      std::fwrite(c.bytes.data(), 1, c.bytes.size(), out);
      // Closing flushes the file, so the conversion below reads it in full.
      std::fclose(out);
    }
    // Both conversions run before either is checked, and the limits must give the same answer from
    // memory and from disk.
    for (const auto& converted : {convert_dropped_file(c.name, c.bytes), convert_dropped_file_at(c.name, file, c.bytes.size())}) {
      if (c.error.empty()) {
        ASSERT_TRUE(converted.has_value()) << display_text(converted.error());
        EXPECT_LE(converted->slides.size(), kMostDroppedSlides);
      } else {
        ASSERT_FALSE(converted.has_value());
        EXPECT_EQ(display_text(converted.error()), c.error);
      }
    }
  }
}

}  // namespace
}  // namespace zx::services
