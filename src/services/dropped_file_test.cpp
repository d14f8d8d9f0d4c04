#include "services/dropped_file.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/testing/zip_fixtures.h"
#include "services/service.h"
#include "services/text_slides.h"

namespace zx::services {
namespace {

using Lines = std::vector<std::string>;

std::vector<Lines> bodies_of(const std::vector<Slide>& slides) {
  std::vector<Lines> bodies;
  for (const auto& s : slides) bodies.push_back(s.body);
  return bodies;
}

std::string utf16(std::u16string_view text, bool big_endian, bool bom = true) {
  std::string out;
  if (bom) out += big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
    if (big_endian) {
      out += hi;
      out += lo;
    } else {
      out += lo;
      out += hi;
    }
  }
  return out;
}

TEST(TextToSlides, BlocksMarkersAndRuns) {
  const struct {
    const char* name;
    std::string text;
    std::vector<Lines> bodies;
  } cases[] = {
      {"one block", "a\nb\n", {{"a", "b"}}},
      {"two blocks", "a\n\nb", {{"a"}, {"b"}}},
      {"marker inside a line", "a [---] b", {{"a"}, {"b"}}},
      {"lone carriage returns", "a\rb\r\rc", {{"a", "b"}, {"c"}}},
      {"crlf blocks", "a\r\nb\r\n\r\nc", {{"a", "b"}, {"c"}}},
      {"space-only line does not separate", "a\n  \nb", {{"a", "b"}}},
      {"three line feeds", "a\n\n\nb", {{"a"}, {"b"}}},
      {"lines trimmed", "  a \t\n\u00A0b\u00A0", {{"a", "b"}}},
      {"nine lines", "1\n2\n3\n4\n5\n6\n7\n8\n9", {{"1", "2", "3", "4", "5", "6", "7", "8"}, {"9"}}},
      {"markdown kept", "# Rubrik\n*fet* - punkt", {{"# Rubrik", "*fet* - punkt"}}},
      {"blank blocks skipped", "\n\n  \n\n[---]\n\na", {{"a"}}},
      {"only markers", "[---]\n[---]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bodies_of(text_to_slides("T", c.text)), c.bodies);
  }
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += std::to_string(i) + "\n";
  std::vector<std::size_t> sizes;
  for (const auto& b : bodies_of(text_to_slides("T", twenty))) sizes.push_back(b.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 8, 4}));
}

TEST(TextToSlides, LabelsOnlyForTwoOrMore) {
  auto one = text_to_slides("Psalm", "a\nb");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].kind, ServiceItemKind::Custom);
  EXPECT_EQ(one[0].title, "Psalm");
  EXPECT_EQ(one[0].label, std::nullopt);
  EXPECT_EQ(one[0].source, "Psalm");
  EXPECT_EQ(one[0].copyright, std::nullopt);
  auto three = text_to_slides("Psalm", "a\n\nb[---]c");
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].label, "1");
  EXPECT_EQ(three[2].label, "3");
}

TEST(SplitNonEmptyLines, TrimsAndDropsBlankLines) {
  EXPECT_EQ(split_non_empty_lines(" a \n\n \t\nb"), (Lines{"a", "b"}));
  EXPECT_TRUE(split_non_empty_lines("").empty());
}

TEST(DecodeTextFile, EncodingsAndRefusals) {
  const ServiceError kNotUtf8 = service_message("textfilen är inte UTF-8");
  const ServiceError kBadUtf16 = service_message("ogiltig UTF-16-text");
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;
    std::optional<ServiceError> error;
  } cases[] = {
      {"utf-8", "Hälsa", "Hälsa", {}},
      {"utf-8 with two boms", "\xEF\xBB\xBF\xEF\xBB\xBFHej", "Hej", {}},
      {"bom after text stays", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF", {}},
      {"utf-16 le", utf16(u"Hälsa", false), "Hälsa", {}},
      {"utf-16 be", utf16(u"Hälsa", true), "Hälsa", {}},
      {"utf-16 odd length loses the last byte", utf16(u"ab", false) + "x", "ab", {}},
      {"second bom after utf-16 stays", utf16(u"\uFEFFa", false), "\xEF\xBB\xBF" "a", {}},
      {"utf-16 unpaired surrogate", utf16(u"a\xD800", false), {}, kBadUtf16},
      {"windows-1252 is refused", "H\xE4lsa", {}, kNotUtf8},
      {"empty", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = decode_text_file(c.bytes);
    if (c.error) {
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error(), *c.error);
    } else {
      ASSERT_TRUE(text.has_value()) << display_text(text.error());
      EXPECT_EQ(*text, *c.text);
    }
  }
}

TEST(ConvertDroppedFile, TextFiles) {
  auto file = convert_dropped_file("C:\\Sånger\\Tack.txt", "\xEF\xBB\xBFTack\nför allt\n\nAmen");
  ASSERT_TRUE(file.has_value()) << display_text(file.error());
  EXPECT_EQ(file->title, "Tack");
  EXPECT_EQ(file->kind, ServiceItemKind::Custom);
  EXPECT_EQ(file->media, std::nullopt);
  EXPECT_EQ(bodies_of(file->slides), (std::vector<Lines>{{"Tack", "för allt"}, {"Amen"}}));

  auto be = convert_dropped_file("psalm.md", utf16(u"Tack\nför allt\n\nAmen", true));
  ASSERT_TRUE(be.has_value());
  EXPECT_EQ(bodies_of(be->slides), bodies_of(file->slides));

  const struct {
    std::string name;
    std::string bytes;
    std::string message;
  } refusals[] = {
      {"tom.txt", "", "textfilen är tom"},
      {"tom.txt", "\n [---] \n\n", "textfilen är tom"},
      {"tom.txt", "\xFF\xFE", "textfilen är tom"},
      {"gammal.txt", "H\xE4lsa", "textfilen är inte UTF-8"},
      {"trasig.txt", utf16(u"\xDC00", true), "ogiltig UTF-16-text"},
      {"brev.doc", "x", "kan inte släppa .doc — använd sångtext, Word, bild, film, ljud eller PowerPoint"},
      {"Brev.PDF", "x", "kan inte släppa .pdf — använd sångtext, Word, bild, film, ljud eller PowerPoint"},
      {"utan", "x", "kan inte släppa . — använd sångtext, Word, bild, film, ljud eller PowerPoint"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    auto r = convert_dropped_file(c.name, c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), service_message(c.message));
  }
}

// Lines of every kind of text file keep the rule of texts from outside: direction marks, hidden
// controls and NUL go (a tab reads as a space), a line is cut to its length in characters, and a
// line or slide left blank goes.
TEST(ConvertDroppedFile, EveryLineKeepsTheRuleOfTextsFromOutside) {
  const std::string turned = "Tack\u202E f\u00F6r" + std::string(1, '\0') + "\tallt";
  const std::string isolated = "\u2067Amen\u2069";
  const std::string only_marks = "\u202E\u2066";
  const auto paragraph = [](const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; };
  const auto run = [](const std::string& text) { return "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>"; };
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"\u202EV\u00E4nd.txt", turned + "\n\n" + only_marks + "\n\n" + isolated},
      {"\u202EV\u00E4nd.docx",
       zx::testing::make_zip(
           {{"word/document.xml", "<w:document xmlns:w=\"w\"><w:body>" + paragraph("Tack\u202E f\u00F6r allt") +
                                      paragraph(only_marks) + paragraph(isolated) + "</w:body></w:document>"}})},
      {"\u202EV\u00E4nd.pptx",
       zx::testing::make_zip(
           {{"ppt/slides/slide1.xml", "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><p:cSld><p:spTree><p:sp><p:txBody>" +
                                          run("Tack\u202E f\u00F6r allt") + run(only_marks) + run(isolated) +
                                          "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = convert_dropped_file(c.name, c.bytes);
    ASSERT_TRUE(file.has_value()) << display_text(file.error());
    EXPECT_EQ(file->title, "V\u00E4nd");
    Lines lines;
    for (const auto& slide : file->slides) {
      EXPECT_FALSE(slide.body.empty());
      EXPECT_EQ(stored_text_refusal(slide.title, "titeln", kLongestServiceTitle), std::nullopt);
      lines.insert(lines.end(), slide.body.begin(), slide.body.end());
    }
    EXPECT_EQ(lines, (Lines{"Tack f\u00F6r allt", "Amen"}));
  }
  // A line past a slide line's length is cut there; a file of marks alone shows nothing.
  auto long_line = convert_dropped_file("lang.txt", std::string(3 * kLongestSlideLine, 'a'));
  ASSERT_TRUE(long_line.has_value());
  EXPECT_EQ(long_line->slides.at(0).body, (Lines{std::string(kLongestSlideLine, 'a')}));
  auto marks = convert_dropped_file("tecken.txt", only_marks + "\n" + only_marks);
  ASSERT_FALSE(marks.has_value());
  EXPECT_EQ(marks.error(), service_message("filen har ingen text som kan visas"));
}

TEST(ConvertDroppedFile, MediaFiles) {
  const struct {
    std::string name;
    std::string title;
    ServiceItemKind kind;
    std::string label;
    std::string extension;
    std::string mime;
  } cases[] = {
      {"bilder/Foto.JPG", "Foto", ServiceItemKind::Images, "bild", "jpg", "image/jpeg"},
      {"Sång.flac", "Sång", ServiceItemKind::Media, "ljud", "flac", "audio/flac"},
      {"Intro.mp4", "Intro", ServiceItemKind::Media, "film", "mp4", "video/mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = convert_dropped_file(c.name, "bytes");
    ASSERT_TRUE(file.has_value()) << display_text(file.error());
    EXPECT_EQ(file->title, c.title);
    EXPECT_EQ(file->kind, c.kind);
    ASSERT_EQ(file->slides.size(), 1u);
    Slide want;
    want.kind = c.kind;
    want.title = c.title;
    want.label = c.label;
    want.body = {c.title};
    EXPECT_EQ(file->slides[0], want);
    EXPECT_EQ(file->media, (DroppedMedia{c.mime, c.extension, "bytes"}));
  }
}

TEST(ConvertDroppedFile, SizeLimitComesFirst) {
  const std::string buffer(kMaxDroppedFileBytes + 1, 'a');
  const std::string_view over = buffer;
  const std::string_view at_limit = over.substr(0, kMaxDroppedFileBytes);
  const ServiceError kTooLarge = service_message("filen är större än 256 MB");
  // At the limit the file's kind decides; one byte more is refused whatever the kind.
  auto at = convert_dropped_file("stor.exe", at_limit);
  ASSERT_FALSE(at.has_value());
  EXPECT_NE(at.error(), kTooLarge);
  for (const char* name : {"stor.jpg", "stor.exe"}) {
    SCOPED_TRACE(name);
    auto r = convert_dropped_file(name, over);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kTooLarge);
  }
}

}  // namespace
}  // namespace zx::services
