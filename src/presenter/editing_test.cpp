/*
 * Tests each change to the running order on small presenters built in memory. running_order gives
 * every slide a title, translation and clip that tell where it started, so the tests can see
 * whether the parallel lists moved together. Most tests set position, blank or playback first, run
 * one operation, and compare what should change as well as what should not. Table cases share a
 * data directory but build a new presenter each time, so no case depends on the one before.
 */
#include "presenter/editing.h"

#include <gtest/gtest.h>

#include "core/testing/temp_data_dir.h"

namespace zx::presenter {
namespace {

using K = ServiceItemKind;
using zx::testing::TempDataDir;

Slide slide(std::string title, K kind = K::Custom, std::vector<std::string> body = {}) {
  Slide s;
  s.kind = kind;
  s.title = std::move(title);
  s.body = std::move(body);
  return s;
}

// Slides titled by their item id and number ("B2" is the second slide of item B), each with a
// translation and a clip, so that moved and dropped entries show.
Presenter running_order(const TempDataDir& dir, const std::vector<std::string>& ids) {
  Presenter p = new_presenter_in("Gudstjänst", dir.path());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    p.slides.push_back(slide(ids[i] + std::to_string(i + 1)));
    p.slide_items.push_back(ids[i]);
    p.translations.push_back({"t" + std::to_string(i + 1)});
    // Starts at 1 so that no entry equals a default PackageClip, which is how the tests recognise
    // the clip of a new slide.
    p.clips.push_back({static_cast<std::uint32_t>(i + 1), std::nullopt});
  }
  return p;
}

std::vector<std::string> titles(const Presenter& p) {
  std::vector<std::string> out;
  for (const auto& s : p.slides) out.push_back(s.title);
  return out;
}

// A playback state in use and the same state after a reset. The first three values differ; 45, 2
// and 7 are equal in both, so a reset that also cleared those would be noticed.
constexpr PlaybackState kRunning{false, 150, true, false, 45, 2, 7};
constexpr PlaybackState kReset{true, 100, false, false, 45, 2, 7};

TEST(SetServiceTitle, TrimsAndKeepsTheOldTitleForABlankName) {
  const struct {
    // The last case has a no-break space in front and a newline behind, so trimming has to cover
    // more than ASCII spaces. The two names with nothing left keep the old title.
    std::string_view name;
    std::string title;
  } cases[] = {{"  Söndag  ", "Söndag"}, {"   ", "Gudstjänst"}, {"", "Gudstjänst"}, {"\u00a0Mässa\n", "Mässa"}};
  TempDataDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Presenter p = running_order(dir, {"A", "A"});
    p.position = 1;
    p.blank = true;
    p.playback = kRunning;
    const PresenterSnapshot s = set_service_title(p, c.name);
    EXPECT_EQ(p.title, c.title);
    EXPECT_EQ(s.service_title, c.title);
    EXPECT_EQ(p.position, 1u);
    EXPECT_TRUE(p.blank);
    EXPECT_EQ(p.playback, kRunning);
  }
}

TEST(AppendSlides, AddsOneItemAndLeavesTheLiveSlide) {
  TempDataDir dir;
  Presenter p = running_order(dir, {"A", "A", "B", "B", "C"});
  p.position = 2;
  p.blank = true;
  p.playback = kRunning;
  // The first slide has only spaces as its title and takes the item title; the second has its own
  // and keeps it.
  std::vector<Slide> added = {slide("  "), slide("Egen")};
  auto n = append_slides(p, K::Bibles, " Joh 3 ", std::move(added));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 6u);
  // The item title is used exactly as given, with its outer spaces; trimming only decides whether
  // a slide's own title counts as missing.
  EXPECT_EQ(titles(p), (std::vector<std::string>{"A1", "A2", "B3", "B4", "C5", " Joh 3 ", "Egen"}));
  // Five slides were there, so the item starts at number 6, and its second slide carries the same
  // id rather than one ending in 7.
  EXPECT_EQ(p.slide_items[5], "bibles-6");
  EXPECT_EQ(p.slide_items[6], "bibles-6");
  EXPECT_EQ(p.translations.size(), 7u);
  EXPECT_TRUE(p.translations[6].empty());
  EXPECT_EQ(p.clips.size(), 7u);
  EXPECT_EQ(p.clips[6], PackageClip{});
  EXPECT_EQ(p.position, 2u);
  EXPECT_TRUE(p.blank);
  EXPECT_EQ(p.playback, kRunning);

  Presenter empty = new_presenter_in("t", dir.path());
  auto first = append_slides(empty, K::Songs, "Psalm", {slide("")});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(empty.slide_items, std::vector<std::string>{"songs-1"});
}

TEST(AppendSlides, NothingToAddChangesNothing) {
  TempDataDir dir;
  Presenter p = running_order(dir, {"A"});
  auto n = append_slides(p, K::Bibles, "x", {});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "inga slides att lägga till");
  EXPECT_EQ(p.slides.size(), 1u);
}

TEST(ReplaceLiveItemSlides, ReplacesTheFirstRunOfTheLiveItem) {
  // The middle item covers indexes 2 to 4, so its replacement is bibles-3 and starts at position
  // 2. In the second case the live slide is B4, yet the run at index 0 is replaced and B4 stays in
  // the list. In the third the position remains 1.
  const struct {
    const char* name;
    std::vector<std::string> ids;
    std::size_t position;
    std::vector<std::string> titles;
    std::vector<std::string> items;
    std::size_t position_after;
  } cases[] = {
      {"middle item", {"A", "A", "B", "B", "B", "C"}, 3,
       {"A1", "A2", "n1", "n2", "C6"}, {"A", "A", "bibles-3", "bibles-3", "C"}, 2},
      {"an earlier run of the same id", {"B", "A", "B", "B"}, 3,
       {"n1", "n2", "A2", "B3", "B4"}, {"bibles-1", "bibles-1", "A", "B", "B"}, 0},
      {"last item", {"A", "B"}, 1, {"A1", "n1", "n2"}, {"A", "bibles-2", "bibles-2"}, 1},
  };
  TempDataDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Presenter p = running_order(dir, c.ids);
    p.position = c.position;
    // Starting blank makes the reset expected in every case, even for the last item, where the
    // position does not change.
    p.blank = true;
    p.playback = kRunning;
    auto s = replace_live_item_slides(p, K::Bibles, "Joh", {slide("n1"), slide("n2")});
    ASSERT_TRUE(s);
    EXPECT_EQ(titles(p), c.titles);
    EXPECT_EQ(p.slide_items, c.items);
    EXPECT_EQ(p.position, c.position_after);
    EXPECT_FALSE(p.blank);
    EXPECT_EQ(p.playback, kReset);
    // The snapshot counts slides from 1, the position from 0.
    EXPECT_EQ(s->index, c.position_after + 1);
    ASSERT_EQ(p.translations.size(), p.slides.size());
    ASSERT_EQ(p.clips.size(), p.slides.size());
    for (std::size_t i = 0; i < p.slides.size(); ++i) {
      SCOPED_TRACE(p.slides[i].title);
      // Only the new slides have titles starting with "n". Comparing against this flag checks both
      // directions: new slides have neither translation nor clip, and the remaining ones still
      // have theirs.
      const bool is_new = p.slides[i].title.starts_with("n");
      EXPECT_EQ(p.translations[i].empty(), is_new);
      EXPECT_EQ(p.clips[i] == PackageClip{}, is_new);
    }
  }
}

TEST(ReplaceLiveItemSlides, SameSlideNotBlankKeepsThePlayback) {
  TempDataDir dir;
  Presenter p = running_order(dir, {"A", "B"});
  // Position and blank are left as a new presenter has them. The replaced item is the first one,
  // so the live position is 0 before and after, and the playback must run on instead of being
  // reset.
  p.playback = kRunning;
  ASSERT_TRUE(replace_live_item_slides(p, K::Custom, "x", {slide("n")}));
  EXPECT_EQ(p.position, 0u);
  EXPECT_EQ(p.playback, kRunning);
}

TEST(ReplaceLiveItemSlides, Failures) {
  TempDataDir dir;
  Presenter empty = new_presenter_in("t", dir.path());
  // Both the running order and the new slides are empty here; the running order is checked first,
  // so its message is the one returned.
  auto nothing = replace_live_item_slides(empty, K::Bibles, "x", {});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "inget att ersätta");

  Presenter p = running_order(dir, {"A", "B"});
  auto no_slides = replace_live_item_slides(p, K::Bibles, "x", {});
  ASSERT_FALSE(no_slides);
  EXPECT_EQ(no_slides.error(), "inga slides att visa");
  EXPECT_EQ(titles(p), (std::vector<std::string>{"A1", "B2"}));
}

TEST(RemoveLiveItem, RemovesEverySlideOfTheItem) {
  // In the first case three slides remain, so position 4 falls back to 2, the last one. Removing
  // the first item at position 1 leaves the position at 1, which is now B4 and not the first slide
  // after the removed item. In the case with two runs both A slides go, although B stands between
  // them. Blank survives while slides remain and is cleared with the last one.
  const struct {
    const char* name;
    std::vector<std::string> ids;
    std::size_t position;
    bool blank;
    std::vector<std::string> titles;
    std::size_t position_after;
    bool blank_after;
  } cases[] = {
      {"third of three", {"A", "A", "B", "B", "B", "C"}, 4, false, {"A1", "A2", "C6"}, 2, false},
      {"first of three", {"A", "A", "B", "B", "B", "C"}, 3, false, {"A1", "A2", "C6"}, 2, false},
      {"first item", {"A", "A", "B", "B", "B", "C"}, 1, false, {"B3", "B4", "B5", "C6"}, 1, false},
      {"two separate runs", {"A", "B", "A", "C"}, 0, false, {"B2", "C4"}, 0, false},
      {"last item moves back", {"A", "B", "B"}, 2, false, {"A1"}, 0, false},
      {"blank stays", {"A", "B"}, 1, true, {"A1"}, 0, true},
      {"only item", {"A", "A"}, 1, true, {}, 0, false},
  };
  TempDataDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Presenter p = running_order(dir, c.ids);
    p.position = c.position;
    p.blank = c.blank;
    p.playback = kRunning;
    auto s = remove_live_item(p);
    ASSERT_TRUE(s);
    EXPECT_EQ(titles(p), c.titles);
    EXPECT_EQ(p.position, c.position_after);
    EXPECT_EQ(p.blank, c.blank_after);
    EXPECT_EQ(p.playback, kReset);  // also when the position kept its number
    ASSERT_EQ(p.slide_items.size(), p.slides.size());
    ASSERT_EQ(p.translations.size(), p.slides.size());
    for (std::size_t i = 0; i < p.slides.size(); ++i) {
      // Each remaining slide keeps its own translation: "C6" still has "t6".
      EXPECT_EQ(p.translations[i], std::vector<std::string>{"t" + p.slides[i].title.substr(1)});
    }
  }
}

TEST(RemoveLiveItem, EmptyRunningOrderFailsAndAFreshAppendStartsAtOne) {
  TempDataDir dir;
  Presenter p = new_presenter_in("t", dir.path());
  auto failed = remove_live_item(p);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "inget att ta bort");

  Presenter q = running_order(dir, {"A"});
  // Removes the only slide. The next append must then count from 1 again, since numbers come from
  // the current list length and not from a running counter.
  ASSERT_TRUE(remove_live_item(q));
  auto n = append_slides(q, K::Custom, "x", {slide("y")});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(q.slide_items, std::vector<std::string>{"custom-1"});
}

TEST(EditingWithoutItemIds, TheLiveSlideCountsAsItsOwnItem) {
  TempDataDir dir;
  Presenter p = running_order(dir, {"A", "B", "B"});
  // Leaves only the first slide with an id. The other two are filled in as item-2 and item-3, so
  // they no longer belong together and only the live third slide is removed.
  p.slide_items.resize(1);
  p.position = 2;
  ASSERT_TRUE(remove_live_item(p));
  EXPECT_EQ(titles(p), (std::vector<std::string>{"A1", "B2"}));
  EXPECT_EQ(p.slide_items, (std::vector<std::string>{"A", "item-2"}));

  // The missing id is now that of the second slide, known as item-2. Replacing it must leave A1
  // alone and name the new item after its start, custom-2.
  p.slide_items.resize(1);
  p.position = 1;
  ASSERT_TRUE(replace_live_item_slides(p, K::Custom, "x", {slide("n")}));
  EXPECT_EQ(titles(p), (std::vector<std::string>{"A1", "n"}));
  EXPECT_EQ(p.slide_items, (std::vector<std::string>{"A", "custom-2"}));
}

TEST(FillSongCreditsByTitle, SongSlidesWithTheSameTitleIgnoringAsciiCase) {
  TempDataDir dir;
  Presenter p = new_presenter_in("t", dir.path());
  // The first two differ from the searched title only in letter case and match. The third has an
  // extra "!", the fourth is not a song, and the fifth has no title.
  p.slides = {slide("blott en dag", K::Songs), slide("Blott en dag", K::Songs), slide("Blott en dag!", K::Songs),
              slide("BLOTT EN DAG", K::Custom), slide("", K::Songs)};
  p.slides[1].ccli = "999";
  const services::SongCredits credits{"Lina Sandell", "Public domain", "123"};
  fill_song_credits_by_title(p, "BLOTT EN DAG", credits);
  EXPECT_EQ(p.slides[0].source, "Lina Sandell");
  EXPECT_EQ(p.slides[0].ccli, "123");
  EXPECT_EQ(p.slides[1].copyright, "Public domain");
  EXPECT_EQ(p.slides[1].ccli, "999");
  EXPECT_EQ(p.slides[2].source, std::nullopt);
  EXPECT_EQ(p.slides[3].source, std::nullopt);
  EXPECT_EQ(p.slides[4].source, std::nullopt);

  // An empty title is no wildcard: it is compared like any other and equals only the title of the
  // last slide.
  fill_song_credits_by_title(p, "", credits);
  EXPECT_EQ(p.slides[4].source, "Lina Sandell");
}

TEST(TranslateRunningOrder, EveryNonBlankLineOnceAndAllOrNothing) {
  TempDataDir dir;
  Presenter p = new_presenter_in("t", dir.path());
  p.slides = {slide("a", K::Songs, {"Gud", "  ", "Herre"}), slide("b", K::Custom, {}),
              slide("c", K::Bibles, {" ljus "})};
  p.translations = {{"old"}};
  std::vector<std::string> asked;
  int fail_at = 0;  // 0: never
  // Captures by reference, so the runs below can change fail_at and clear the list. The line is
  // recorded before the check, so the count is at least 1 and a fail_at of 0 never matches.
  const LineTranslator translate = [&](std::string_view line) -> Result<std::string, std::string> {
    asked.emplace_back(line);
    if (static_cast<int>(asked.size()) == fail_at) return fail(std::string("översättningen misslyckades"));
    return "[" + std::string(line) + "]";
  };

  // The third line asked for is " ljus " on the last slide, since the blank line is not sent. Two
  // lines have been translated by then, and the old translations must still be in place.
  fail_at = 3;
  auto failed = translate_running_order(p, translate);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "översättningen misslyckades");
  EXPECT_EQ(p.translations, (std::vector<std::vector<std::string>>{{"old"}}));

  // The failure point is compared with the length of this list, and the next check expects the
  // lines of the second run alone.
  asked.clear();
  fail_at = 0;
  ASSERT_TRUE(translate_running_order(p, translate));
  EXPECT_EQ(asked, (std::vector<std::string>{"Gud", "Herre", " ljus "}));
  // The blank line keeps its place as "", the slide without a body gets an empty list, and " ljus
  // " reaches the translator with its spaces.
  EXPECT_EQ(p.translations, (std::vector<std::vector<std::string>>{{"[Gud]", "", "[Herre]"}, {}, {"[ ljus ]"}}));

  Presenter empty = new_presenter_in("t", dir.path());
  ASSERT_TRUE(translate_running_order(empty, translate));
  EXPECT_TRUE(empty.translations.empty());
}

}  // namespace
}  // namespace zx::presenter
