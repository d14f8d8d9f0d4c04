/*
 * Checks how a caption line becomes an HTML fragment, from the language tag to the escaped text.
 * The tag decides direction and font family, render_fragment puts both into the paragraph's
 * attributes, and isolate_bidi_runs wraps the parts of a text that run against the line's
 * direction. Expected values are whole strings in most places, so a change in attribute order or
 * spacing also fails here.
 */
#include "translation/caption.h"

#include <gtest/gtest.h>

namespace zx::translation {
namespace {

constexpr std::string_view kVazirmatn = "'Vazirmatn','Noto Naskh Arabic','Segoe UI',Tahoma,sans-serif";
constexpr std::string_view kNaskh = "'Noto Naskh Arabic','Vazirmatn','Traditional Arabic','Segoe UI',Tahoma,serif";
constexpr std::string_view kSystem = "system-ui,'Segoe UI',Roboto,'Helvetica Neue',Arial,sans-serif";

// The subtag before the first "-" or "_" is compared as a whole and without regard to case:
// "ur_PK" counts as "ur", but "arb" and "ckb2" do not match by their beginnings. "-fa" has an
// empty first subtag and is left to right.
TEST(CaptionLanguage, RightToLeftByPrimarySubtag) {
  const struct {
    std::string_view tag;
    bool rtl;
  } cases[] = {{"fa", true},  {"fa-IR", true}, {"AR", true},  {"ckb", true},   {"ur_PK", true},
               {"he", true},  {"yi", true},    {"sv", false}, {"es", false},   {"arb", false},
               {"ckb2", false}, {"", false},   {"-fa", false}, {"Fa-x", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(is_rtl_language(c.tag), c.rtl);
  }
}

TEST(CaptionLanguage, FontFamilies) {
  EXPECT_EQ(font_family_for("fa-IR"), kVazirmatn);
  EXPECT_EQ(font_family_for("AR"), kNaskh);
  EXPECT_EQ(font_family_for("und"), kSystem);
  EXPECT_EQ(font_family_for(""), kSystem);
}

TEST(CaptionLanguage, FontFacesIgnoreTrailingSolidi) {
  const std::string expected =
      "@font-face{font-family:'Vazirmatn';src:url('/fonts/Vazirmatn-Regular.ttf') format('truetype');"
      "font-weight:400;font-display:swap}\n"
      "@font-face{font-family:'Noto Naskh Arabic';src:url('/fonts/NotoNaskhArabic-Regular.ttf') "
      "format('truetype');font-weight:400;font-display:swap}\n";
  for (const std::string_view base : {"/fonts", "/fonts/", "/fonts//"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(font_face_css(base), expected);
  }
}

TEST(CaptionFragment, SegmentCaption) {
  const auto line = new_segment_caption(7, "fa-IR", "سلام");
  EXPECT_EQ(line, (CaptionLine{"fa-IR", "سلام", {}, std::nullopt, 7, true, false}));
  EXPECT_EQ(render_fragment(new_segment_caption(3, "sv", "Hej & <väl>")),
            "<p class=\"live-text\" lang=\"sv\" dir=\"ltr\" data-segment=\"3\" style=\"font-family:" +
                std::string(kSystem) + "\">Hej &amp; &lt;väl&gt;</p>");
}

TEST(CaptionFragment, AttributeLanguageAndClasses) {
  // The line is marked as untranslated, so its text is still in the source language: the lang
  // attribute and the font follow "sv_SE" and not the target "fa". The underscore becomes a hyphen
  // in the attribute.
  CaptionLine untranslated{"fa", "Gud är god", {"Joh 99:1"}, "sv_SE", 12, false, true};
  EXPECT_EQ(render_fragment(untranslated),
            "<p class=\"live-text untranslated unresolved-ref\" lang=\"sv-SE\" dir=\"ltr\" data-segment=\"12\" "
            "style=\"font-family:" + std::string(kSystem) + "\">Gud är god</p>");

  // Outer spaces are trimmed and the letters keep their case. A tag with an inner space, a
  // quotation mark or a non-ASCII letter is replaced as a whole by "und", so it cannot break the
  // attribute.
  const struct {
    std::string lang;
    std::string_view attribute;
  } cases[] = {{"", "und"}, {"  ", "und"}, {"s v", "und"}, {"sü", "und"}, {" fa_IR ", "fa-IR"},
               {"AR", "AR"}, {"x\"y", "und"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    CaptionLine line;
    line.lang = c.lang;
    const auto html = render_fragment(line);
    EXPECT_NE(html.find(" lang=\"" + std::string(c.attribute) + "\" "), std::string::npos) << html;
  }
  CaptionLine arabic;
  arabic.lang = "AR";
  arabic.rtl = true;
  EXPECT_NE(render_fragment(arabic).find("dir=\"rtl\" data-segment=\"0\" style=\"font-family:" +
                                         std::string(kNaskh) + "\""),
            std::string::npos);
}

TEST(CaptionFragment, IsolatesOppositeRuns) {
  // A joiner stays in a run only when more of the run follows it: the colon in "3:16" is inside,
  // the full stop after it outside. "&" does not join, so "A&B" gives two runs with the escaped
  // "&" between them, while the apostrophe in "don't" joins and is escaped inside the run.
  const struct {
    std::string_view text;
    bool rtl;
    std::string_view html;
  } cases[] = {
      // a reference inside Persian text: one run with the space and the colon, the full stop outside
      {"خدا Joh 3:16. را", true, "خدا <bdi>Joh 3:16</bdi>. را"},
      // Persian digits are not letters: not isolated; ASCII digits are
      {"آیه ۳ و 3", true, "آیه ۳ و <bdi>3</bdi>"},
      // joiners after the run stay outside; the right single quotation mark and the en dash join
      {"در Guds’ord 1–3 - ", true, "در <bdi>Guds’ord 1–3</bdi> - "},
      {"يقول Jesus, ", true, "يقول <bdi>Jesus</bdi>, "},
      // a non-Latin left-to-right letter is opposite in a right-to-left line
      {"ای Ωμέγα", true, "ای <bdi>Ωμέγα</bdi>"},
      // left to right: an Arabic word is one run; an Arabic comma alone is not
      {"Han sa مرحبا بكم idag", false, "Han sa <bdi>مرحبا بكم</bdi> idag"},
      {"ett ، två", false, "ett ، två"},
      // escaping inside and outside the runs
      {"a < b & \"c\" 'd'", false, "a &lt; b &amp; &quot;c&quot; &#39;d&#39;"},
      {"سلام <A&B>", true, "سلام &lt;<bdi>A</bdi>&amp;<bdi>B</bdi>&gt;"},
      {"سلام don't", true, "سلام <bdi>don&#39;t</bdi>"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isolate_bidi_runs(c.text, c.rtl), c.html);
  }
}

}  // namespace
}  // namespace zx::translation
