/*
 * Checks the rendered stage page as text, without a browser. One sample song slide has a chord in
 * both its live and its next line; most tests change a few of its members, render the page and
 * look for fragments of markup. They cover wrapping, the limits of the transposition, the blank
 * state, the headings, escaping and the theme's width. The fragments are exact down to attribute
 * order, so a change of markup has to be followed here.
 */
#include "presenter/stage_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zx::presenter {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

PresenterSnapshot stage_slide() {
  PresenterSnapshot s;
  s.title = "Amazing grace";
  s.label = "v1";
  s.plugin = "songs";
  s.lines = {"[G]Amazing [D]grace"};
  s.preview_title = "Amazing grace";
  s.preview_label = "v2";
  s.preview_lines = {"[C]Twas grace"};
  return s;
}

// Cuts out what stands between the transposition span and its end tag; 18 is the length of that
// opening tag. If the span is not found, a marker text is returned, so the comparison fails with a
// readable value.
std::string tr_value(const std::string& html) {
  const std::size_t at = html.find("<span id=\"tr-val\">");
  if (at == std::string::npos) return "<missing>";
  const std::size_t begin = at + 18;
  return html.substr(begin, html.find("</span>", begin) - begin);
}

// Width 0 means no wrapping. At 16, "Amazing grace" has 13 characters and " how" would make 17, so
// the row ends there. A chunk without a chord still gets an empty chord element.
TEST(StageLines, WrapsAndTransposesEveryRow) {
  EXPECT_EQ(render_stage_lines({}, 16, 3), "");
  EXPECT_EQ(render_stage_lines({"[G]Amazing [D]grace"}, 0, 2),
            "<p class=\"lyric\"><span class=\"chunk\"><i class=\"ch\">A</i>Amazing </span>"
            "<span class=\"chunk\"><i class=\"ch\">E</i>grace</span></p>");
  // Chords stay with their words when the line wraps.
  EXPECT_EQ(render_stage_lines({"[G]Amazing grace how [D]sweet the sound"}, 16, 0),
            "<p class=\"lyric\"><span class=\"chunk\"><i class=\"ch\">G</i>Amazing grace</span></p>"
            "<p class=\"lyric\"><span class=\"chunk\"><i class=\"ch\"></i>how </span>"
            "<span class=\"chunk\"><i class=\"ch\">D</i>sweet the</span></p>"
            "<p class=\"lyric\"><span class=\"chunk\"><i class=\"ch\"></i>sound</span></p>");
}

TEST(StagePage, TranspositionIsLimitedAndSigned) {
  // The chord proves the limit as well as the number does: an unlimited shift of 15 would turn G
  // into A#, while 12 semitones lead back to G. The shifted note is written with a sharp, so G
  // plus 3 is A#.
  const std::tuple<std::int32_t, std::string, std::string> cases[] = {
      {15, "+12", "G"}, {12, "+12", "G"}, {3, "+3", "A#"}, {0, "0", "G"}, {-3, "-3", "E"}, {-20, "-12", "G"},
      {INT32_MIN, "-12", "G"}, {INT32_MAX, "+12", "G"}};
  for (const auto& [shift, text, chord] : cases) {
    const std::string html = render_stage_page(stage_slide(), make_default_theme(), shift);
    EXPECT_EQ(tr_value(html), text) << shift;
    EXPECT_THAT(html, HasSubstr("<i class=\"ch\">" + chord + "</i>Amazing")) << shift;
  }
}

TEST(StagePage, HeaderButtonsAndSections) {
  const std::string html = render_stage_page(stage_slide(), make_default_theme(), 2);
  EXPECT_THAT(html, HasSubstr("<html lang=\"sv\">"));
  EXPECT_THAT(html, HasSubstr("<title>Stage</title>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"chip\">NU</span><span id=\"pos\"></span><span id=\"clock\">00:00</span>"));
  // The buttons are named by what they do; their signs are what they show.
  EXPECT_THAT(html, HasSubstr("<span>Transponera</span>"
                              "<button id=\"tr-down\" type=\"button\" aria-label=\"Transponera ned\">\u2212</button>"));
  EXPECT_THAT(html, HasSubstr("<button id=\"tr-up\" type=\"button\" aria-label=\"Transponera upp\">+</button>"));
  EXPECT_THAT(html, HasSubstr("<h1>Amazing grace · v1</h1>"));
  EXPECT_THAT(html, HasSubstr("<h2>Nästa · Amazing grace · v2</h2>"));
  EXPECT_THAT(html, HasSubstr("<i class=\"ch\">D</i>Twas grace"));
  EXPECT_THAT(html, HasSubstr("<div class=\"alert\" id=\"alert\"></div>"));
  // The stage has no picture and no dim layer.
  EXPECT_THAT(html, HasSubstr(":root{--slide-bg:"));
  EXPECT_THAT(html, Not(HasSubstr("--slide-image")));
  EXPECT_THAT(html, Not(HasSubstr("--slide-dim")));
}

TEST(StagePage, BlankShowsBlankButKeepsTheNextSlide) {
  PresenterSnapshot s = stage_slide();
  s.blank = true;
  const std::string html = render_stage_page(s, make_default_theme(), 0);
  EXPECT_THAT(html, HasSubstr("<h1>BLANK</h1><div id=\"now-lines\"><p class=\"blank\">BLANK</p></div>"));
  // Searched with the chunk's trailing space and end tag, because "Amazing grace" still stands in
  // the next slide's heading.
  EXPECT_THAT(html, Not(HasSubstr("Amazing </span>")));
  EXPECT_THAT(html, HasSubstr("<i class=\"ch\">C</i>Twas grace"));
}

TEST(StagePage, NextTitleWithoutPreview) {
  PresenterSnapshot s = stage_slide();
  s.preview_title.clear();
  s.preview_lines.clear();
  s.preview_label.reset();
  EXPECT_THAT(render_stage_page(s, make_default_theme(), 0),
              HasSubstr("<h2>Nästa · \u2014</h2><div id=\"next-lines\"></div>"));
  // The server shows the dash alone even when the next slide has a label.
  s.preview_label = "v2";
  EXPECT_THAT(render_stage_page(s, make_default_theme(), 0), HasSubstr("<h2>Nästa · \u2014</h2>"));
  // An empty label adds nothing.
  s = stage_slide();
  s.label = "";
  EXPECT_THAT(render_stage_page(s, make_default_theme(), 0), HasSubstr("<h1>Amazing grace</h1>"));
}

TEST(StagePage, EscapesTitlesAndLines) {
  PresenterSnapshot s = stage_slide();
  s.title = "<b>\"Tom\" & 'Jerry'</b>";
  s.preview_title = "</script>";
  // The bracketed G is still read as a chord, while the rest of the line is escaped.
  s.lines = {"[G]<i>x</i> & y"};
  const std::string html = render_stage_page(s, make_default_theme(), 0);
  EXPECT_THAT(html, HasSubstr("<h1>&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt; · v1</h1>"));
  EXPECT_THAT(html, HasSubstr("<h2>Nästa · &lt;/script&gt; · v2</h2>"));
  EXPECT_THAT(html, HasSubstr("<i class=\"ch\">G</i>&lt;i&gt;x&lt;/i&gt; &amp; y</span>"));
}

TEST(StagePage, ThemeWidthWrapsBothSections) {
  PresenterSnapshot s = stage_slide();
  s.lines = {"[G]Amazing grace how [D]sweet the sound"};
  // Breaks before "wretch", as "that saved a" has 12 characters and 7 more make 19. The second row
  // has 14 characters without "[C]" and 17 with it, so the chord does not count toward the width.
  s.preview_lines = {"that saved a [C]wretch like me"};
  SlideTheme theme = make_default_theme();
  theme.wrap_chars = 16;
  const std::string html = render_stage_page(s, theme, 0);
  EXPECT_THAT(html, HasSubstr("<i class=\"ch\">G</i>Amazing grace</span></p><p class=\"lyric\">"));
  EXPECT_THAT(html, HasSubstr("<i class=\"ch\"></i>that saved a</span></p><p class=\"lyric\"><span class=\"chunk\">"
                              "<i class=\"ch\">C</i>wretch like me</span></p>"));
}

}  // namespace
}  // namespace zx::presenter
