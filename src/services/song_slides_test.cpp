/*
 * Checks the song-to-slide functions, mostly through tables of cases whose trace text names the
 * failing row. make_song supplies fixed credits, so a test states only the verse order and verses
 * it is about, and labels_of reduces slides to the verse ids they came from. The later tests cover
 * the plain-text form, the filling of credits and the walk over a service.
 */
#include "services/song_slides.h"

#include <gtest/gtest.h>

namespace zx::services {
namespace {

songs::Song make_song(std::vector<std::string> order, std::vector<songs::Verse> verses) {
  songs::Song song;
  song.titles = {"Helig"};
  song.authors = {{"A", std::nullopt}, {"B", std::nullopt}};
  song.copyright = " Förlaget ";
  song.ccli = "123";
  song.verse_order = std::move(order);
  song.verses = std::move(verses);
  return song;
}

std::vector<std::string> labels_of(const std::vector<Slide>& slides) {
  std::vector<std::string> labels;
  // The marker keeps an absent label distinct from an empty one.
  for (const auto& s : slides) labels.push_back(s.label.value_or("<none>"));
  return labels;
}

// In the first row "c" has no exact match and falls back to "c1", so the four entries give c1, c1,
// c2, c1.
TEST(SongSlides, VerseOrderChoosesAndRepeatsVerses) {
  const struct {
    std::vector<std::string> order;
    std::vector<std::string> ids;
    std::vector<std::string> labels;
  } cases[] = {
      {{"c1", "c", "c2", "c"}, {"c1", "c2"}, {"c1", "c1", "c2", "c1"}},
      {{"C1"}, {"c1"}, {"c1"}},
      {{"c"}, {"c1"}, {"c1"}},
      {{"c1"}, {"c"}, {"c"}},
      {{"c2", "v1"}, {"c", "v1"}, {"v1"}},  // c2 never finds c
      {{"x", "y"}, {"v1", "v2"}, {}},         // no fallback to stored order
      {{}, {"v2", "v1"}, {"v2", "v1"}},        // empty order: stored order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.order));
    std::vector<songs::Verse> verses;
    // One line per verse gives one section and one body, so each chosen verse shows up as exactly
    // one label.
    for (const auto& id : c.ids) verses.push_back({id, std::nullopt, {"rad " + id}});
    EXPECT_EQ(labels_of(song_to_slides(make_song(c.order, verses))), c.labels);
  }
}

// The empty string takes part in the suffix rule as well: "" finds "1" and "1" finds "", but a
// stored empty id is preferred for "". The last row shows "c" taking the exact id although "c1" is
// stored too.
TEST(SongSlides, FindOrderVerseMatchesOnlyTheSuffixOne) {
  const struct {
    std::string entry;
    std::vector<std::string> ids;
    std::optional<std::string> found;
  } cases[] = {
      {"CHORUS", {"chorus1"}, "chorus1"}, {"c01", {"c1"}, std::nullopt},
      {"c11", {"c1"}, std::nullopt},      {"", {"x", ""}, ""},
      {"", {"1"}, "1"},                   {"1", {""}, ""},
      {"b1", {"B"}, "B"},                 {"c", {"c", "c1"}, "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    std::vector<songs::Verse> verses;
    for (const auto& id : c.ids) verses.push_back({id, std::nullopt, {}});
    // The song needs a name here because the returned pointer points into its verses.
    auto song = make_song({}, verses);
    const auto* verse = find_order_verse(song, c.entry);
    // This has to be an assertion that ends the test: it guarantees that `c.found` holds a value
    // before it is dereferenced below.
    ASSERT_EQ(verse != nullptr, c.found.has_value());
    if (verse) {
      EXPECT_EQ(verse->id, *c.found);
    }
  }
}

TEST(SongSlides, SlidesCarryTheSongAsStored) {
  // The id and the first line carry outer spaces that must survive into the label and the body.
  auto song = make_song({}, {{"V1 ", std::nullopt, {" a ", "b"}}});
  auto slides = song_to_slides(song);
  ASSERT_EQ(slides.size(), 1u);
  const Slide& s = slides[0];
  EXPECT_EQ(s.kind, ServiceItemKind::Songs);
  EXPECT_EQ(s.title, "Helig");
  EXPECT_EQ(s.label, "V1 ");
  EXPECT_EQ(s.body, (std::vector<std::string>{" a ", "b"}));
  EXPECT_EQ(s.source, "A, B");
  EXPECT_EQ(s.copyright, " Förlaget ");
  EXPECT_EQ(s.ccli, "123");
  EXPECT_TRUE(s.columns.empty());

  song.titles.clear();
  song.authors.clear();
  song.copyright = "";
  // The assignment replaces the slides that `s` refers to, so the checks from here on index
  // `slides` again.
  slides = song_to_slides(song);
  EXPECT_EQ(slides[0].title, "Untitled");
  EXPECT_EQ(slides[0].source, std::nullopt);
  EXPECT_EQ(slides[0].copyright, "");
  // An empty first title is still a title; "Untitled" appears only when the list of titles is
  // empty.
  song.titles = {""};
  EXPECT_EQ(song_to_slides(song)[0].title, "");
}

// A space inside the brackets makes an ordinary line, while spaces around them do not matter. In
// the third row the leading and the doubled separators meet an empty section and add nothing,
// leaving "a" and " b ", the latter with its spaces.
TEST(SongSlides, SectionsSplitAtTrimmedSeparatorOnly) {
  using Lines = std::vector<std::string>;
  const struct {
    Lines lines;
    std::vector<Lines> sections;
  } cases[] = {
      {{"a", "  [---]  ", "b"}, {{"a"}, {"b"}}},
      {{"a", "[--- ]", "b"}, {{"a", "[--- ]", "b"}}},
      {{"[---]", "a", "[---]", "[---]", " b ", "[---]"}, {{"a"}, {" b "}}},
      {{}, {{}}},
      {{"[---]", "[---]"}, {{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    EXPECT_EQ(split_verse_sections(c.lines), c.sections);
  }
}

// Five lines at a limit of 2 start bodies at 0, 2 and 4, giving sizes 2, 2 and 1. Limits of 5 and
// 200 reach the line count, so they return the lines as one body.
TEST(SongSlides, BodiesHoldAtMostTheLimit) {
  const std::vector<std::string> five = {"1", "2", "3", "4", "5"};
  const struct {
    std::uint8_t limit;
    std::vector<std::size_t> sizes;
  } cases[] = {{2, {2, 2, 1}}, {0, {5}}, {5, {5}}, {200, {5}}, {1, {1, 1, 1, 1, 1}}, {4, {4, 1}}};
  for (const auto& c : cases) {
    // Without the cast the limit would be printed as a character.
    SCOPED_TRACE(static_cast<int>(c.limit));
    std::vector<std::size_t> sizes;
    for (const auto& body : chunk_slide_lines(five, c.limit)) sizes.push_back(body.size());
    EXPECT_EQ(sizes, c.sizes);
  }
  EXPECT_EQ(chunk_slide_lines({}, 3), (std::vector<std::vector<std::string>>{{}}));

  // The limit applies within each section, so "a" stays alone instead of taking "b" onto its
  // slide.
  auto song = make_song({}, {{"v1", std::nullopt, {}}, {"v2", std::nullopt, {"a", "[---]", "b", "c", "d"}}});
  auto slides = split_song_into_slides(song, 2);
  ASSERT_EQ(slides.size(), 4u);  // v1 empty, v2: a | b c | d
  EXPECT_TRUE(slides[0].body.empty());
  EXPECT_EQ(slides[2].body, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(labels_of(slides), (std::vector<std::string>{"v1", "v2", "v2", "v2"}));
}

TEST(SongSlides, RenderSlideText) {
  Slide s;
  s.title = "T";
  s.label = "c1";
  s.body = {"x", "y"};
  s.source = "A, B";
  s.ccli = "123";
  EXPECT_EQ(render_slide_text(s), "[T \u00B7 c1]\nx\ny\n\u2014 A, B\nCCLI 123\n");

  Slide bare;
  bare.title = "T";
  bare.label = "";
  bare.copyright = "";
  EXPECT_EQ(render_slide_text(bare), "[T \u00B7 ]\n\n");

  // With a single column the body is printed and the column ignored. The second column added below
  // reverses this: "kropp" disappears, and a blank line parts the two columns.
  Slide one;
  one.title = "Joh 3:16";
  one.body = {"kropp"};
  one.columns = {{"SV", {"kolumn"}, std::nullopt, false}};
  EXPECT_EQ(render_slide_text(one), "[Joh 3:16]\nkropp\n");

  Slide two = one;
  two.columns.push_back({"EN", {"c1", "c2"}, std::nullopt, false});
  EXPECT_EQ(render_slide_text(two), "[Joh 3:16]\nSV\nkolumn\n\nEN\nc1\nc2\n");
}

TEST(SongSlides, FillCreditsOnlyWhereMissing) {
  const SongCredits full{"A, B", "© X", "77"};
  const SongCredits none{};
  struct Case {
    const char* name;
    ServiceItemKind kind;
    std::optional<std::string> source, copyright, ccli;
    SongCredits credits;
    std::optional<std::string> want_source, want_copyright, want_ccli;
  };
  const Case cases[] = {
      {"fills absent", ServiceItemKind::Songs, std::nullopt, std::nullopt, std::nullopt, full, "A, B", "© X", "77"},
      {"fills blank", ServiceItemKind::Songs, " ", "", "\t", full, "A, B", "© X", "77"},
      {"keeps present", ServiceItemKind::Songs, "Z", "Y", "1", full, "Z", "Y", "1"},
      {"blank copyright becomes absent", ServiceItemKind::Songs, "  ", "  ", "  ", none, "  ", std::nullopt,
       std::nullopt},
      {"bibles untouched", ServiceItemKind::Bibles, std::nullopt, " ", std::nullopt, full, std::nullopt, " ",
       std::nullopt},
      {"credits trimmed", ServiceItemKind::Songs, std::nullopt, std::nullopt, std::nullopt,
       SongCredits{" A ", " C ", " 9 "}, "A", "C", "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two equal slides show that the whole list is filled, not just its first slide.
    std::vector<Slide> slides(2);
    for (auto& s : slides) {
      s.kind = c.kind;
      s.source = c.source;
      s.copyright = c.copyright;
      s.ccli = c.ccli;
    }
    fill_song_credits(c.credits, slides);
    for (const auto& s : slides) {
      EXPECT_EQ(s.source, c.want_source);
      EXPECT_EQ(s.copyright, c.want_copyright);
      EXPECT_EQ(s.ccli, c.want_ccli);
    }
  }
}

TEST(SongSlides, CreditsOfASong) {
  songs::Song song;
  song.authors = {{"A", std::nullopt}, {"", std::nullopt}, {"B", std::nullopt}};
  song.copyright = "  ";
  song.ccli = " 42 ";
  EXPECT_EQ(collect_song_credits(song), (SongCredits{"A, , B", std::nullopt, "42"}));
}

TEST(SongSlides, ServiceSlidesInItemOrder) {
  Service service;
  ServiceItem first;
  first.slides.resize(2);
  first.slides[0].title = "a";
  first.slides[1].title = "b";
  // An item without slides in the middle must neither add anything nor stop the walk.
  ServiceItem empty;
  ServiceItem last;
  last.slides.resize(1);
  last.slides[0].title = "c";
  push_service_item(service, first);
  push_service_item(service, empty);
  push_service_item(service, last);
  ASSERT_EQ(service.items.size(), 3u);
  std::string titles;
  for (const Slide& s : collect_service_slides(service)) titles += s.title;
  EXPECT_EQ(titles, "abc");
}

}  // namespace
}  // namespace zx::services
