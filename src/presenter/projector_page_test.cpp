/*
 * Checks the slide page builders by comparing the markup they return, from the small line helpers
 * up to whole pages in the projector, overlay and lower-third forms. Most tests take the snapshot
 * from song_slide, change the fields of interest, render, and then look at the whole page or cut
 * out one div with element. Tables of cases cover the credit line, the media kinds and the size
 * steps. The tests share no state, since each builds its own snapshot and theme.
 */
#include "presenter/projector_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zx::presenter {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The search moves on by one character after a hit, so overlapping matches count too: "aa" is
// found twice in "aaa". The text to find must not be empty.
std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t found = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

// The content of the first element whose start tag begins with `start` (up to the next "</div>"
// for a div without nested elements, else to the matching depth).
std::string element(std::string_view html, std::string_view start) {
  // A start without its closing quote matches by prefix, so one call finds both "content" and
  // "content fit-2". The marker strings returned on failure make a failed comparison show what
  // went wrong.
  const std::size_t open = html.find(start);
  if (open == std::string_view::npos) return "<missing>";
  std::size_t pos = html.find('>', open) + 1;
  const std::size_t begin = pos;
  // The div already entered counts as one level. Only div tags are tracked, so other elements
  // inside are copied without affecting the depth.
  int depth = 1;
  while (depth > 0) {
    const std::size_t next_open = html.find("<div", pos);
    const std::size_t next_close = html.find("</div>", pos);
    if (next_close == std::string_view::npos) return "<unclosed>";
    if (next_open != std::string_view::npos && next_open < next_close) {
      ++depth;
      pos = next_open + 4;
    } else {
      --depth;
      pos = next_close + 6;
    }
  }
  // pos stands just after the closing tag, whose 6 characters are taken off again. If the content
  // begins at 15 and its closing tag at 17, pos is 23 and the length is 23 - 6 - 15 = 2.
  return std::string(html.substr(begin, pos - 6 - begin));
}

// The base slide for most tests: a chord in the first line, none in the second, and all four
// credit fields filled. The title equals the first line without its chords, which matters when a
// test searches for that text.
PresenterSnapshot song_slide() {
  PresenterSnapshot s;
  s.index = 3;
  s.total = 9;
  s.title = "Härlig är jorden";
  s.label = "v1";
  s.plugin = "songs";
  s.lines = {"[G]Härlig är [D]jorden", "härlig är Guds himmel"};
  s.source = "Psalm 297";
  s.copyright = "© Förlaget";
  s.ccli = "123";
  s.ccli_license = "456";
  return s;
}

// A wrap of 0 leaves lines whole, and an empty picture means the theme has none.
SlideTheme theme_with(std::uint8_t wrap, std::string picture = "") {
  SlideTheme t = make_default_theme();
  t.wrap_chars = wrap;
  t.background_image_url = std::move(picture);
  return t;
}

TEST(SlideNoticeText, JoinsTheTrimmedCreditsOfSongsAndBibles) {
  struct Case {
    std::string plugin;
    std::optional<std::string> source, copyright, ccli, licence;
    bool blank;
    std::string want;
  };
  const Case cases[] = {
      {"songs", "source", "© X", "123", "456", false, "source · © X · CCLI 123 · Licens 456"},
      {"songs", "source", "© X", std::nullopt, std::nullopt, false, "source · © X"},
      {"songs", "source", " ", "  ", "456", false, "source · Licens 456"},
      {"songs", "  Psalm 1 ", "\t© F\n", " 123 ", std::nullopt, false, "Psalm 1 · © F · CCLI 123"},
      {"songs", std::nullopt, std::nullopt, "7", std::nullopt, false, "CCLI 7"},
      {"songs", "source", "© X", "123", "456", true, ""},
      {"bibles", "Bibel 2000", "BIBEL 2000", std::nullopt, std::nullopt, false, "Bibel 2000"},
      {"bibles", "Joh 3:16", "© Bibelsällskapet", "1", "2", false, "Joh 3:16 · © Bibelsällskapet"},
      {"bibles", std::nullopt, "© B", std::nullopt, std::nullopt, false, "© B"},
      {"custom", "source", "© X", "123", "456", false, ""},
  };
  for (const Case& c : cases) {
    PresenterSnapshot s;
    s.plugin = c.plugin;
    s.source = c.source;
    s.copyright = c.copyright;
    s.ccli = c.ccli;
    s.ccli_license = c.licence;
    s.blank = c.blank;
    // Plugin and source are printed on failure because the cases have no names of their own.
    EXPECT_EQ(slide_notice_text(s), c.want) << c.plugin << " " << c.source.value_or("-");
  }
}

TEST(LineMarkup, StripsChordsEscapesAndWraps) {
  EXPECT_EQ(render_slide_lines({}, 20), "");
  // "[Chorus]" stays in the text because it is not a chord, unlike "[G]". Width 0 turns wrapping
  // off.
  EXPECT_EQ(render_slide_lines({"[G]a <b> & \"c\"", "[Chorus] 'd'"}, 0),
            "<div class=\"line\">a &lt;b&gt; &amp; &quot;c&quot;</div>"
            "<div class=\"line\">[Chorus] &#39;d&#39;</div>");
  // Chords do not count towards the width: the line has 17 characters with them and 11 without, so
  // it stays on one row at 16.
  EXPECT_EQ(render_slide_lines({"[G]aa bb [D]cc dd"}, 16), "<div class=\"line\">aa bb cc dd</div>");
  // "Härlig är" has 9 characters and " jorden," would make it 17, one too many for 16. The second
  // row breaks for the same reason, as 14 plus " är" is also 17.
  EXPECT_EQ(render_slide_lines({"Härlig är jorden, härlig är [C]Guds himmel"}, 16),
            "<div class=\"line\">Härlig är</div><div class=\"line\">jorden, härlig</div>"
            "<div class=\"line\">är Guds himmel</div>");
  EXPECT_EQ(render_translated_line("[G]Fair <is> the earth"),
            "<div class=\"line translated\">Fair &lt;is&gt; the earth</div>");
  // "six" would fit behind "four five", but rows from different source lines are not joined.
  EXPECT_EQ(translated_line_blocks({"one two three four five", "six"}, 16),
            (std::vector<std::string>{"<div class=\"line translated\">one two three</div>",
                                      "<div class=\"line translated\">four five</div>",
                                      "<div class=\"line translated\">six</div>"}));
  // An empty line must keep its row instead of vanishing.
  EXPECT_EQ(lyric_lines_to_html({"[C]x", ""}),
            (std::vector<std::string>{"<div class=\"line\">x</div>", "<div class=\"line\"></div>"}));
}

TEST(LineMarkup, ColumnsCarryEscapedHeadingAndDirection) {
  std::vector<model::SlideColumn> columns(2);
  columns[0].heading = "B2000 <sv>";
  columns[0].body = {"I begynnelsen"};
  columns[1].heading = "فارسی";
  columns[1].body = {"در ابتدا"};
  columns[1].rtl = true;
  // Compared as whole strings, so the order of class, dir, heading and lines is fixed by this
  // test. The Persian text must pass through escaping unchanged.
  EXPECT_EQ(render_translation_columns(columns, 0),
            (std::vector<std::string>{
                "<div class=\"col\"><div class=\"heading\">B2000 &lt;sv&gt;</div>"
                "<div class=\"line\">I begynnelsen</div></div>",
                "<div class=\"col rtl\" dir=\"rtl\"><div class=\"heading\">فارسی</div>"
                "<div class=\"line\">در ابتدا</div></div>"}));
}

TEST(ProjectorPage, EscapesSnapshotTextEverywhere) {
  PresenterSnapshot s = song_slide();
  // The title appears in two places, the title element and the meta row, and both are checked
  // below.
  s.title = "Tom & \"Jerry\" <b></script>";
  s.label = "v'1";
  // This line tries to close and reopen a script element, which the two counts below would notice.
  s.lines = {"a </script><script>alert(1)</script>"};
  s.source = "<i>x</i>";
  const std::string html = render_projector_page(s, false, make_default_theme(), true);
  EXPECT_THAT(html, HasSubstr("<title>Tom &amp; &quot;Jerry&quot; &lt;b&gt;&lt;/script&gt;</title>"));
  EXPECT_EQ(element(html, "<div class=\"meta\""), "Tom &amp; &quot;Jerry&quot; &lt;b&gt;&lt;/script&gt; · v&#39;1");
  EXPECT_THAT(element(html, "<div class=\"notice\""), HasSubstr("&lt;i&gt;x&lt;/i&gt;"));
  // The only script element is the page's own.
  EXPECT_EQ(occurrences(html, "<script"), 1u);
  // Together with the count above, this shows that slide text neither opens nor ends a script. It
  // also means the page's own script must not contain either tag as text.
  EXPECT_EQ(occurrences(html, "</script>"), 1u);
  EXPECT_THAT(html, HasSubstr("<html lang=\"sv\">"));
  EXPECT_THAT(html, HasSubstr("<meta charset=\"utf-8\">"));
}

TEST(ProjectorPage, BlankKeepsLinesButDropsMetaNoticeAndMedia) {
  PresenterSnapshot s = song_slide();
  s.blank = true;
  s.media_url = "/media/m1";
  // Audio is chosen because it is the kind that leaves the lines in the content; with an image the
  // content would be empty and the last check on the lines could not hold.
  s.media_kind = "audio";
  const std::string html = render_projector_page(s, false, make_default_theme(), true);
  EXPECT_THAT(html, HasSubstr("<body class=\"is-blank\">"));
  // The document title is kept while blank, although the visible meta row is emptied.
  EXPECT_THAT(html, HasSubstr("<title>Härlig är jorden</title>"));
  EXPECT_EQ(element(html, "<div class=\"meta\""), "");
  EXPECT_EQ(element(html, "<div class=\"notice\""), "");
  EXPECT_THAT(html, Not(HasSubstr("<audio")));
  EXPECT_THAT(element(html, "<div class=\"content"), HasSubstr("<div class=\"line\">Härlig är jorden</div>"));
  // The counterpart: a slide that is not blank has an empty body class.
  EXPECT_THAT(render_projector_page(song_slide(), false, make_default_theme(), true), HasSubstr("<body class=\"\">"));
}

TEST(ProjectorPage, MediaKindsDecideBetweenPlayerAndLines) {
  struct Case {
    std::optional<std::string> kind;
    std::optional<std::uint32_t> start, end;
    std::string media;
    bool lines;
  };
  // The last row has no kind and must become a film; with just an end given, the clip starts at 0.
  // Audio is the one kind here that also keeps the lines.
  const Case cases[] = {
      {"image", std::nullopt, std::nullopt, "<img src=\"/media/m7\" alt=\"\">", false},
      {"audio", 5, std::nullopt,
       "<div class=\"line\">Härlig är jorden</div><audio src=\"/media/m7#t=5\" autoplay controls></audio>", true},
      {"video", 10, 20, "<video src=\"/media/m7#t=10,20\" autoplay playsinline preload=\"auto\"></video>", false},
      {std::nullopt, std::nullopt, 20, "<video src=\"/media/m7#t=0,20\" autoplay playsinline preload=\"auto\"></video>",
       false},
  };
  for (const Case& c : cases) {
    PresenterSnapshot s = song_slide();
    s.media_url = "/media/m7";
    s.media_kind = c.kind;
    s.clip_start = c.start;
    s.clip_end = c.end;
    // Both framed forms must treat media alike.
    for (const bool projector : {true, false}) {
      const std::string content = element(render_projector_page(s, false, make_default_theme(), projector),
                                          "<div class=\"content");
      EXPECT_TRUE(content.starts_with(c.media)) << content;
      // Looks for the first line directly followed by the second. The audio block also prints the
      // title, which reads the same as the first line, so searching for that text alone would
      // prove nothing.
      EXPECT_EQ(content.find("Härlig är jorden</div><div class=\"line\">härlig") != std::string::npos, c.lines)
          << content;
    }
    // The lower third never shows media, always the lines.
    const std::string lower = element(render_lower_third_page(s), "<div class=\"content");
    EXPECT_EQ(lower, "<div class=\"line\">Härlig är jorden</div><div class=\"line\">härlig är Guds himmel</div>");
  }
}

TEST(ProjectorPage, MediaAddressIsEscaped) {
  PresenterSnapshot s = song_slide();
  // The quote would end the src attribute if it were written as it stands.
  s.media_url = "/media/m1\"><script>";
  s.media_kind = "video";
  const std::string html = render_projector_page(s, false, make_default_theme(), true);
  EXPECT_THAT(html, HasSubstr("<video src=\"/media/m1&quot;&gt;&lt;script&gt;\""));
}

TEST(ProjectorPage, FitMarkCountsWrappedRowsOfTheLinesOnly) {
  // Pairs of row count and expected mark, with both ends of each step: 2 and 3, 4 and 5, 6 and 7,
  // 8 and 9. Zero rows share the first step.
  const std::pair<std::size_t, int> cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 6},
                                               {6, 6}, {7, 8}, {8, 8}, {9, 9}, {13, 9}};
  for (const auto& [rows, mark] : cases) {
    PresenterSnapshot s = song_slide();
    s.lines.assign(rows, "kort rad");
    // If these six rows counted, even a slide without lines would get mark 6 instead of 2.
    s.translated.assign(6, "translated rows do not count");
    const std::string projector = render_projector_page(s, false, make_default_theme(), true);
    EXPECT_THAT(projector, HasSubstr("<div class=\"content fit-" + std::to_string(mark) + "\" id=\"content\">"))
        << rows;
    // The overlay gets no fit class at all.
    EXPECT_THAT(render_projector_page(s, false, make_default_theme(), false),
                HasSubstr("<div class=\"content\" id=\"content\">"));
  }
  // One line that wraps into three rows at 16 characters.
  PresenterSnapshot s = song_slide();
  s.lines = {"Härlig är jorden, härlig är [C]Guds himmel"};
  // Three rows give mark 4; the same line unwrapped is a single row and gives 2.
  EXPECT_THAT(render_projector_page(s, false, theme_with(16), true), HasSubstr("\"content fit-4\""));
  EXPECT_THAT(render_projector_page(s, false, theme_with(0), true), HasSubstr("\"content fit-2\""));
  // The mark is also given while blank and under media.
  s.lines.assign(5, "rad");
  s.blank = true;
  s.media_url = "/media/m1";
  EXPECT_THAT(render_projector_page(s, false, theme_with(0), true), HasSubstr("\"content fit-6\""));
}

TEST(ProjectorPage, ParallelColumnsAreAllRenderedAndFitTwo) {
  PresenterSnapshot s = song_slide();
  s.plugin = "bibles";
  // Twelve lines would give mark 9, so the fit-2 expected below shows that they are ignored once
  // there are columns.
  s.lines.assign(12, "rad");
  for (int i = 0; i < 5; ++i) {
    model::SlideColumn column;
    column.heading = "Översättning " + std::to_string(i);
    column.body = {"I begynnelsen skapade Gud himlen och jorden."};
    column.rtl = i == 4;
    s.columns.push_back(column);
  }
  const std::string html = render_projector_page(s, false, theme_with(20), true);
  const std::string content = element(html, "<div class=\"content");
  EXPECT_TRUE(content.starts_with("<div class=\"parallel n-4\"><div class=\"col\">")) << content;
  // The prefix matches plain and right-to-left columns alike, so five means four of one and one of
  // the other. The class above still says n-4.
  EXPECT_EQ(occurrences(content, "<div class=\"col"), 5u);
  EXPECT_EQ(occurrences(content, "<div class=\"col rtl\" dir=\"rtl\">"), 1u);
  EXPECT_THAT(content, HasSubstr("<div class=\"line\">I begynnelsen</div>"));
  EXPECT_THAT(html, HasSubstr("\"content fit-2\""));
  // One column is not a parallel slide.
  s.columns.resize(1);
  EXPECT_THAT(element(render_projector_page(s, false, theme_with(0), true), "<div class=\"content"),
              Not(HasSubstr("parallel")));
  // Growing from one to two adds a default column without heading or body, which is enough to make
  // the slide parallel.
  s.columns.resize(2);
  EXPECT_THAT(render_projector_page(s, false, theme_with(0), true), HasSubstr("<div class=\"parallel n-2\">"));
}

TEST(ProjectorPage, TranslatedBlockFollowsTheLines) {
  PresenterSnapshot s = song_slide();
  // The first line breaks at 20 after "earth,", where it has 18 characters without the chord.
  s.translated = {"[G]Fair is the earth, fair is the heaven", "and <glorious>"};
  const std::string content = element(render_projector_page(s, false, theme_with(20), true), "<div class=\"content");
  // Checking the end of the content proves that the translation comes after the lines.
  EXPECT_TRUE(content.ends_with("<div class=\"secondary\"><div class=\"line translated\">Fair is the earth,</div>"
                                "<div class=\"line translated\">fair is the heaven</div>"
                                "<div class=\"line translated\">and &lt;glorious&gt;</div></div>"))
      << content;
  s.translated.clear();
  // Searches the whole page, so neither the style nor the script may contain this word either.
  EXPECT_THAT(render_projector_page(s, false, theme_with(20), true), Not(HasSubstr("secondary")));
}

TEST(ProjectorPage, FormsDifferInLayersRulesAndPrelude) {
  const PresenterSnapshot s = song_slide();
  // Projector and overlay get the same theme with a picture, so the differences below come from
  // the form alone.
  const SlideTheme theme = theme_with(20, "/media/bild.jpg");
  const std::string projector = render_projector_page(s, false, theme, true);
  const std::string overlay = render_projector_page(s, false, theme, false);
  const std::string lower = render_lower_third_page(s);

  EXPECT_THAT(projector, HasSubstr("--slide-image:url('/media/bild.jpg')"));
  EXPECT_THAT(projector, HasSubstr("<div class=\"bgphoto on\" id=\"bgphoto\"></div><div class=\"bgdim on\""));
  EXPECT_THAT(projector, HasSubstr("<div class=\"rule\" id=\"rule\"></div>"));
  // The first property follows the brace directly, with no separator before it.
  EXPECT_THAT(projector, HasSubstr(":root{--slide-bg:"));
  EXPECT_THAT(projector, HasSubstr("\nlet lyricWrap = 20;\nconst LOWER_THIRD = false;\n"));

  // The overlay keeps the property but leaves it empty, even though the theme names a picture.
  EXPECT_THAT(overlay, HasSubstr("--slide-image:;"));
  EXPECT_THAT(overlay, Not(HasSubstr("id=\"bgphoto\"")));
  EXPECT_THAT(overlay, Not(HasSubstr("class=\"rule\"")));
  EXPECT_THAT(overlay, HasSubstr("const LOWER_THIRD = false;"));

  // The lower third uses the default theme and writes no theme properties into the page.
  EXPECT_THAT(lower, Not(HasSubstr(":root{")));
  EXPECT_THAT(lower, Not(HasSubstr("id=\"bgphoto\"")));
  EXPECT_THAT(lower, Not(HasSubstr("id=\"bgdim\"")));
  EXPECT_THAT(lower, Not(HasSubstr("class=\"rule\"")));
  EXPECT_THAT(lower, HasSubstr("background:transparent!important"));
  EXPECT_THAT(lower, HasSubstr("<div class=\"stage\" id=\"stage\"><div class=\"bar\" id=\"bar\"><div class=\"meta\""));
  // The 0 is the wrap width of the default theme.
  EXPECT_THAT(lower, HasSubstr("\nlet lyricWrap = 0;\nconst LOWER_THIRD = true;\n"));
  EXPECT_THAT(lower, HasSubstr("<div class=\"content\" id=\"content\">"));

  // Without a picture the projector's layers are there but off.
  const std::string plain = render_projector_page(s, false, theme_with(0), true);
  EXPECT_THAT(plain, HasSubstr("--slide-image:;"));
  EXPECT_THAT(plain, HasSubstr("<div class=\"bgphoto\" id=\"bgphoto\"></div><div class=\"bgdim\" id=\"bgdim\">"));
}

TEST(ProjectorPage, OverlayKeepsOneStageElementAndRuleForThePictureInsert) {
  for (const std::string& html : {render_projector_page(song_slide(), false, make_default_theme(), false),
                                  render_projector_page(song_slide(), false, make_default_theme(), true),
                                  render_lower_third_page(song_slide())}) {
    // One stage element in each form, counted by prefix so that an added class would still match.
    EXPECT_EQ(occurrences(html, "class=\"stage"), 1u);
    const std::size_t rule = html.find(".stage{");
    ASSERT_NE(rule, std::string::npos);
    // The first .stage rule must lie inside the style element, and the alert box must come before
    // the stage in the body.
    EXPECT_LT(rule, html.find("</style>"));
    EXPECT_LT(html.find("<div class=\"alert\""), html.find("<div class=\"stage\""));
  }
}

TEST(ProjectorPage, ThemeIsNormalisedAndEscapedBeforeItEntersThePage) {
  SlideTheme theme = make_default_theme();
  // The brace would end the :root rule and the tag would end the style element.
  theme.background = "red;}</style><script>";
  theme.background_image_url = "/media/a.jpg');}body{x:url('";
  theme.wrap_chars = 5;  // below the smallest width
  theme.margin_x = 200;
  const std::string html = render_projector_page(song_slide(), false, theme, true);
  EXPECT_THAT(html, Not(HasSubstr("red;")));
  // The address is dropped, not just escaped: the property is empty and the picture layer below is
  // there without "on".
  EXPECT_THAT(html, HasSubstr("--slide-image:;"));
  EXPECT_THAT(html, HasSubstr("<div class=\"bgphoto\" id=\"bgphoto\">"));
  // A margin of 200 is brought down to 30, and the wrap of 5 is raised to 16 in the script as
  // well.
  EXPECT_THAT(html, HasSubstr("--slide-mx:30vw"));
  EXPECT_THAT(html, HasSubstr("let lyricWrap = 16;"));
  EXPECT_EQ(occurrences(html, "</style>"), 1u);
}

}  // namespace
}  // namespace zx::presenter
