/*
 * Steps, jumps and blanking all go through move_live, which compares before it writes, so a call
 * that changes nothing leaves a running film alone. It stores whatever position it is given, so
 * the range checks sit in its callers.
 */
#include "presenter/navigation.h"

namespace zx::presenter {

bool move_live(Presenter& p, std::size_t position, bool blank) {
  if (p.position == position && p.blank == blank) return false;
  p.position = position;
  p.blank = blank;
  p.playback.reset();
  return true;
}

std::size_t named_slide_index(const Presenter& p, std::optional<std::uint64_t> slide) {
  if (!slide) return p.position;
  // Slide 3 gives index 2. The range check below runs in 64 bits, before the cast can narrow the
  // number.
  const std::uint64_t index = *slide == 0 ? 0 : *slide - 1;
  return index > p.slides.size() ? p.slides.size() : static_cast<std::size_t>(index);
}

PresenterSnapshot next_slide(Presenter& p) {
  if (p.blank) {
    move_live(p, p.position, false);
  } else if (p.position + 1 < p.slides.size()) {
    // Adding to the position, not subtracting from the size, keeps zero slides from wrapping.
    move_live(p, p.position + 1, false);
  }
  return presenter_snapshot(p);
}

PresenterSnapshot previous_slide(Presenter& p) {
  if (p.blank) {
    move_live(p, p.position, false);
  } else if (p.position > 0) {
    move_live(p, p.position - 1, false);
  }
  return presenter_snapshot(p);
}

PresenterSnapshot goto_slide(Presenter& p, std::uint64_t number) {
  const std::uint64_t index = number - 1;  // 0 wraps past every slide
  if (index < p.slides.size()) move_live(p, static_cast<std::size_t>(index), false);
  return presenter_snapshot(p);
}

PresenterSnapshot set_blank(Presenter& p, bool blank) {
  move_live(p, p.position, blank);
  return presenter_snapshot(p);
}

}  // namespace zx::presenter
