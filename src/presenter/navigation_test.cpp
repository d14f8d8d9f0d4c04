/*
 * Runs a table of single steps, each on a fresh presenter with its own slide count, position and
 * blank flag. The film starts in a state that differs from a reset one, so the test can tell a
 * restart from a step that left playback alone. Both the returned snapshot and the presenter
 * itself are checked.
 */
#include "presenter/navigation.h"

#include <gtest/gtest.h>

#include "core/testing/temp_data_dir.h"

namespace zx::presenter {
namespace {

using zx::testing::TempDataDir;

enum class Op { Next, Prev, Goto, Blank, Live };

struct Step {
  Op op;
  std::uint64_t number = 0;  // for Goto
};

PresenterSnapshot run(Presenter& p, const Step& step) {
  switch (step.op) {
    case Op::Next:
      return next_slide(p);
    case Op::Prev:
      return previous_slide(p);
    case Op::Goto:
      return goto_slide(p, step.number);
    case Op::Blank:
      return set_blank(p, true);
    case Op::Live:
      return set_blank(p, false);
  }
  // Reached only by a value outside the enumerators; each case above returns.
  return presenter_snapshot(p);
}

// A film running fast and looping, so a reset shows.
constexpr PlaybackState kFilmRunning{false, 150, true, false, 45, 2, 7};
// Differs from kFilmRunning in the first three fields only. The equal tail means a reset must
// leave those fields as they were.
constexpr PlaybackState kFilmReset{true, 100, false, false, 45, 2, 7};

TEST(Navigation, MovesAndResetsPlaybackOnlyOnAChange) {
  const struct {
    const char* name;
    std::size_t slides;
    std::size_t position;
    bool blank;
    Step step;
    std::uint64_t index;  // after the step
    bool blank_after;
    bool reset;
  } cases[] = {
      {"next", 3, 0, false, {Op::Next}, 2, false, true},
      {"next at the last slide", 3, 2, false, {Op::Next}, 3, false, false},
      {"next while blank clears blank", 3, 1, true, {Op::Next}, 2, false, true},
      {"prev", 3, 2, false, {Op::Prev}, 2, false, true},
      {"prev at the first slide", 3, 0, false, {Op::Prev}, 1, false, false},
      {"prev while blank clears blank", 3, 1, true, {Op::Prev}, 2, false, true},
      {"goto", 3, 0, false, {Op::Goto, 3}, 3, false, true},
      {"goto 0", 3, 1, false, {Op::Goto, 0}, 2, false, false},
      {"goto past the end", 3, 1, false, {Op::Goto, 4}, 2, false, false},
      {"goto the largest number", 3, 1, true, {Op::Goto, UINT64_MAX}, 2, true, false},
      {"goto the live slide", 3, 1, false, {Op::Goto, 2}, 2, false, false},
      {"goto the live slide while blank", 3, 1, true, {Op::Goto, 2}, 2, false, true},
      {"goto another slide while blank", 3, 1, true, {Op::Goto, 1}, 1, false, true},
      {"blank", 3, 1, false, {Op::Blank}, 2, true, true},
      {"blank while blank", 3, 1, true, {Op::Blank}, 2, true, false},
      {"live", 3, 1, true, {Op::Live}, 2, false, true},
      {"live while live", 3, 1, false, {Op::Live}, 2, false, false},
      {"next with no slides", 0, 0, false, {Op::Next}, 0, false, false},
      {"prev with no slides", 0, 0, false, {Op::Prev}, 0, false, false},
      {"goto 1 with no slides", 0, 0, false, {Op::Goto, 1}, 0, false, false},
  };
  // One folder serves all cases, since the steps only change the presenter in memory.
  TempDataDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Presenter p = new_presenter_in("t", dir.path());
    for (std::size_t i = 0; i < c.slides; ++i) {
      Slide s;
      s.title = "s" + std::to_string(i + 1);
      p.slides.push_back(s);
    }
    // Set directly, not through move_live, so the starting state does not itself reset the
    // playback.
    p.position = c.position;
    p.blank = c.blank;
    p.playback = kFilmRunning;
    const PresenterSnapshot s = run(p, c.step);
    // The snapshot counts from 1 while p.position counts from 0: next from position 0 must report
    // 2. With no slides it reports 0.
    EXPECT_EQ(s.index, c.index);
    EXPECT_EQ(p.blank, c.blank_after);
    // The flag stays set on an empty running order; the snapshot reports it off.
    EXPECT_EQ(s.blank, c.slides > 0 && c.blank_after);
    EXPECT_EQ(s.playback, c.reset ? kFilmReset : kFilmRunning);
    // The snapshot is taken after the move, so it must already carry the playback that the
    // presenter was left with.
    EXPECT_EQ(p.playback, s.playback);
  }
}

}  // namespace
}  // namespace zx::presenter
