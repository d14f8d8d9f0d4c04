#pragma once
// Moving the live position and the blank flag. Each call returns the snapshot after the move.
// Any change of the position or of the blank flag, and only a change, restarts the film
// playback (playing, normal speed, no loop); moves past either end or to a slide that does not
// exist change nothing.
#include <cstdint>
#include <optional>

#include "presenter/presenter.h"
#include "presenter/snapshot.h"

namespace zx::presenter {

// While blank: clears blank and stays. Otherwise one slide on, unless at the last slide.
PresenterSnapshot next_slide(Presenter& presenter);
// While blank: clears blank and stays. Otherwise one slide back, unless at the first slide.
PresenterSnapshot previous_slide(Presenter& presenter);
// Slide `number` (from 1) goes live and blank is cleared; 0 or a number past the last slide
// changes nothing.
PresenterSnapshot goto_slide(Presenter& presenter, std::uint64_t number);
PresenterSnapshot set_blank(Presenter& presenter, bool blank);

// Sets the live position and the blank flag, restarting the playback when either changed.
// Gives whether anything changed. The operations above and the running-order edits use it.
bool move_live(Presenter& presenter, std::size_t position, bool blank);

// The index of the slide an operation names: a number from 1 (0 counts as 1), or the live
// position when none. A number past the last slide gives the slide count.
std::size_t named_slide_index(const Presenter& presenter, std::optional<std::uint64_t> slide);

}  // namespace zx::presenter
