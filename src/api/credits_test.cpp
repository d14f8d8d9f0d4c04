/*
 * Checks how a live song slide gets its credits from the song library and how its use is logged
 * for CCLI. The PresenterView tests build a LiveFixture, set a running order and ask for the
 * presenter view. That call returns the credits and, as side effects, stores them on the slides
 * and adds a usage event. The assertions therefore look at the returned view, the slides behind
 * the presenter lock and f.usage(). The remaining tests call the credit functions directly,
 * without building the view.
 */
#include "api/credits.h"
#include "api/state_view.h"

#include <gtest/gtest.h>

#include "api/test_fixture.h"
#include "presenter/navigation.h"

namespace zx::api {
namespace {

using testing::LiveFixture;
using testing::library_song;
using testing::song_slide;
using testing::text_slide;

std::vector<songs::StoredSong> church_songs() {
  return {library_song("Härlig är jorden", {"B. S. Ingemann", "C. Bernhardt"}, "Public domain", "123456")};
}

TEST(PresenterView, ALiveSongGetsTheLibrarysCreditsAndOneUsageEvent) {
  LiveFixture f(church_songs(), "  98765  ");
  // The slide's title differs in ASCII letter case and has spaces around it.
  f.set_running_order({song_slide(" HäRLIG äR JORDEN ", {"Härlig är jorden"}), song_slide(" HäRLIG äR JORDEN ", {"v2"})});

  const auto view = presenter_view(f.presenter, f.context);
  EXPECT_EQ(view.source, "B. S. Ingemann, C. Bernhardt");
  EXPECT_EQ(view.copyright, "Public domain");
  EXPECT_EQ(view.ccli, "123456");
  EXPECT_EQ(view.ccli_license, "98765");
  {
    auto p = f.presenter.lock();  // both slides of the song now hold the credits
    for (const auto& slide : p->slides) {
      EXPECT_EQ(slide.ccli, "123456");
      EXPECT_EQ(slide.source, "B. S. Ingemann, C. Bernhardt");
    }
  }
  // Two slides of one song give one event. Its title is the slide's own text with the outer spaces
  // trimmed, not the library's spelling.
  auto events = f.usage();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].title, "HäRLIG äR JORDEN");
  EXPECT_EQ(events[0].authors, "B. S. Ingemann, C. Bernhardt");
  EXPECT_EQ(events[0].ccli, "123456");
  EXPECT_EQ(events[0].service, "Högmässa");

  presenter_view(f.presenter, f.context);  // the same day: no second event
  EXPECT_EQ(f.usage().size(), 1u);
}

TEST(PresenterView, TheSlidesOwnNumberWinsOverTheLibrarys) {
  LiveFixture f(church_songs());
  f.set_running_order({song_slide("Härlig är jorden", {"x"}, std::nullopt, std::nullopt, "555")});
  const auto view = presenter_view(f.presenter, f.context);
  EXPECT_EQ(view.ccli, "555");
  EXPECT_EQ(view.copyright, "Public domain");
  EXPECT_FALSE(view.ccli_license);  // no licence stored
  ASSERT_EQ(f.usage().size(), 1u);
  EXPECT_EQ(f.usage()[0].ccli, "555");
}

TEST(PresenterView, ASongNotInTheLibraryIsLoggedWithItsOwnValues) {
  LiveFixture f(church_songs());
  f.set_running_order({song_slide("Okänd sång", {"x"})});
  const auto view = presenter_view(f.presenter, f.context);
  EXPECT_FALSE(view.source);
  ASSERT_EQ(f.usage().size(), 1u);
  // With no library match, missing authors are logged as an empty string, while a missing number
  // stays unset.
  EXPECT_EQ(f.usage()[0].authors, "");
  EXPECT_FALSE(f.usage()[0].ccli);
}

TEST(PresenterView, NoLookupAndNoEventWhenNoSongIsLive) {
  struct Case {
    const char* name;
    std::vector<model::Slide> slides;
    bool blank;
  } cases[] = {
      {"empty running order", {}, false},
      {"blank", {song_slide("Härlig är jorden", {"x"})}, true},
      {"another kind", {text_slide("Härlig är jorden", {"x"})}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A licence is stored in each case, so its absence from the view comes from there being no
    // live song. The fresh fixture also starts each case with its own usage log.
    LiveFixture f(church_songs(), "98765");
    f.set_running_order(c.slides);
    if (c.blank) presenter::set_blank(*f.presenter.lock(), true);
    const auto view = presenter_view(f.presenter, f.context);
    EXPECT_FALSE(view.ccli_license);
    EXPECT_FALSE(view.ccli);
    EXPECT_TRUE(f.usage().empty());
  }
}

TEST(PresenterView, PastTheLastSlideNothingIsLooked) {
  LiveFixture f(church_songs(), "98765");
  f.set_running_order({song_slide("Härlig är jorden", {"x"})});
  // The running order has one slide, so index 5 points past its end.
  f.presenter.lock()->position = 5;
  presenter_view(f.presenter, f.context);
  EXPECT_TRUE(f.usage().empty());
}

TEST(PresenterView, WithoutADataFolderTheViewIsStillServed) {
  LiveFixture f({}, std::nullopt, /*with_data=*/false);
  f.set_running_order({song_slide("Härlig är jorden", {"x"})});
  const auto view = presenter_view(f.presenter, f.context);
  EXPECT_EQ(view.title, "Härlig är jorden");
  EXPECT_FALSE(view.ccli_license);
  EXPECT_FALSE(view.source);
}

TEST(CurrentCcliLicense, BlankIsNoneAndSpacesAreTrimmed) {
  LiveFixture blank({}, "   ");
  EXPECT_FALSE(current_ccli_license(blank.context));
  LiveFixture spaced({}, " 42 ");
  EXPECT_EQ(current_ccli_license(spaced.context), "42");
}

TEST(AttachSongCredits, BlankValuesGiveWayAndOtherViewsLoseTheLicence) {
  LiveFixture f(church_songs(), "98765");
  presenter::PresenterSnapshot song;
  song.plugin = "songs";
  song.title = "HäRLIG äR JORDEN";
  // Two spaces count as no source, so the library's authors replace them. The 777 is a real value
  // and stays, and "old" gives way to the stored licence.
  song.source = "  ";
  song.ccli = "777";
  song.ccli_license = "old";
  const auto view = attach_song_credits(f.context, song);
  EXPECT_EQ(view.source, "B. S. Ingemann, C. Bernhardt");
  EXPECT_EQ(view.ccli, "777");
  EXPECT_EQ(view.ccli_license, "98765");

  // The copies still carry "old" as their licence, so these checks show that the field is cleared
  // for another plugin or a blank screen, not merely left unfilled.
  auto bible = song;
  bible.plugin = "bibles";
  EXPECT_FALSE(attach_song_credits(f.context, bible).ccli_license);
  auto blank = song;
  blank.blank = true;
  EXPECT_FALSE(attach_song_credits(f.context, blank).ccli_license);
}

TEST(ConsoleCredits, FillAndRecordWithThePresenterLockedByTheCaller) {
  LiveFixture f(church_songs());
  f.set_running_order({song_slide("Härlig är jorden", {"x"})});
  {
    // One lock covers both calls, which take the locked state by reference. The block ends before
    // the usage log is read.
    auto p = f.presenter.lock();
    fill_live_song_credits(f.context, *p);
    EXPECT_EQ(p->slides[0].copyright, "Public domain");
    record_ccli_usage(f.context, *p);
  }
  EXPECT_EQ(f.usage().size(), 1u);
}

}  // namespace
}  // namespace zx::api
