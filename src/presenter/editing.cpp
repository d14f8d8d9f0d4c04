/*
 * Edits the running order, which a Presenter holds as parallel lists: slides, item ids,
 * translations and clips, where one index means one slide. Appending, replacing and removing first
 * give every slide an id, then change the same range in each list so that the entries stay
 * aligned. Input is checked before anything is changed, and translation builds its result aside,
 * so a failure leaves the presenter untouched. Where the live slide has to move, move_live does
 * it; removal adjusts the position itself.
 */
#include "presenter/editing.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/unicode.h"
#include "presenter/navigation.h"

namespace zx::presenter {
namespace {

std::string item_id(ServiceItemKind kind, std::size_t number) {
  return std::string(model::service_item_kind_name(kind)) + "-" + std::to_string(number);
}

void fill_titles(std::vector<Slide>& slides, std::string_view item_title) {
  for (auto& slide : slides) {
    if (is_blank(slide.title)) slide.title = std::string(item_title);
  }
}

// translations to exactly one list per slide, clips to at least one per slide.
void fit_parallel_lists(Presenter& p) {
  // A slide without translations gets an empty list. Translations are also cut to the slide count,
  // while surplus clips are left in place.
  p.translations.resize(p.slides.size());
  if (p.clips.size() < p.slides.size()) p.clips.resize(p.slides.size());
}

template <class T>
void replace_range(std::vector<T>& list, std::size_t start, std::size_t end, std::vector<T> replacement) {
  // Needs start <= end <= list.size(). erase returns the place after the removed range, which is
  // where the replacement goes, also when that is the end of the list.
  auto first = list.erase(list.begin() + static_cast<std::ptrdiff_t>(start),
                          list.begin() + static_cast<std::ptrdiff_t>(end));
  list.insert(first, std::make_move_iterator(replacement.begin()), std::make_move_iterator(replacement.end()));
}

std::string fallback_id(std::size_t index) { return "item-" + std::to_string(index + 1); }

// One id per slide: a slide without one gets the id it is already known by ("item-<number>").
void fill_missing_ids(Presenter& p) {
  p.slide_items.reserve(p.slides.size());
  while (p.slide_items.size() < p.slides.size()) p.slide_items.push_back(fallback_id(p.slide_items.size()));
  // Drops ids beyond the last slide; otherwise newly appended ids would land after them, out of
  // step with their slides.
  p.slide_items.resize(p.slides.size());
}

}  // namespace

std::string live_item_id(const Presenter& p) {
  // The fallback is the same id that fill_missing_ids would store for this position, so the live
  // item has one id before and after the filling.
  if (p.position < p.slide_items.size()) return p.slide_items[p.position];
  return fallback_id(p.position);
}

PresenterSnapshot set_service_title(Presenter& p, std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (!trimmed.empty()) p.title = std::string(trimmed);
  return presenter_snapshot(p);
}

Result<std::uint64_t, std::string> append_slides(Presenter& p, ServiceItemKind kind, std::string_view item_title,
                                                 std::vector<Slide> slides) {
  if (slides.empty()) return fail(std::string("inga slides att lägga till"));
  fill_titles(slides, item_title);
  // Taken before the insertion: with 5 slides in the list the new item starts at number 6, and all
  // its slides share that number in their id.
  const std::size_t n = p.slides.size() + 1;
  fill_missing_ids(p);  // so the new ids line up with their slides
  p.slide_items.insert(p.slide_items.end(), slides.size(), item_id(kind, n));
  p.slides.insert(p.slides.end(), std::make_move_iterator(slides.begin()), std::make_move_iterator(slides.end()));
  fit_parallel_lists(p);
  return static_cast<std::uint64_t>(n);
}

Result<std::uint64_t, std::string> append_slides_unshown(Presenter& p, ServiceItemKind kind,
                                                         std::string_view item_title, std::vector<Slide> slides) {
  // Has to be read before the append, after which the list is no longer empty.
  const bool nothing_was_shown = p.slides.empty();
  auto first = append_slides(p, kind, item_title, std::move(slides));
  // Runs only when the append succeeded; a running order that already had slides keeps its
  // position and blank.
  if (first && nothing_was_shown) move_live(p, 0, true);
  return first;
}

Result<PresenterSnapshot, std::string> replace_live_item_slides(Presenter& p, ServiceItemKind kind,
                                                                std::string_view item_title,
                                                                std::vector<Slide> slides) {
  if (p.slides.empty()) return fail(std::string("inget att ersätta"));
  if (slides.empty()) return fail(std::string("inga slides att visa"));
  fill_titles(slides, item_title);

  // With every slide given an id, the search below finds the live one, and the indexes it yields
  // hold for the slides as well.
  fill_missing_ids(p);
  const std::string live_id = live_item_id(p);
  // Searches from the front, so an earlier run with the same id is taken instead of the one around
  // the live slide. With ids B, A, B, B and position 3, start is 0 and end is 1.
  const auto first = std::find(p.slide_items.begin(), p.slide_items.end(), live_id);
  const std::size_t start = static_cast<std::size_t>(first - p.slide_items.begin());
  std::size_t end = start;
  while (end < p.slide_items.size() && p.slide_items[end] == live_id) ++end;

  // The translations and clips may be shorter than the slides; they must reach past the range
  // before it is erased from them.
  fit_parallel_lists(p);
  // Kept because the slides are moved away in the next step, while the other three lists still
  // need their number.
  const std::size_t count = slides.size();
  replace_range(p.slides, start, end, std::move(slides));
  replace_range(p.slide_items, start, end, std::vector<std::string>(count, item_id(kind, start + 1)));
  replace_range(p.translations, start, end, std::vector<std::vector<std::string>>(count));
  replace_range(p.clips, start, end, std::vector<PackageClip>(count));
  move_live(p, start, false);
  return presenter_snapshot(p);
}

void fill_song_credits_by_title(Presenter& p, std::string_view title, const services::SongCredits& credits) {
  for (auto& slide : p.slides) {
    // The title is compared untrimmed, and an empty one matches song slides whose title is empty.
    if (slide.kind == ServiceItemKind::Songs && equal_ignoring_ascii_case(slide.title, title)) {
      services::fill_song_slide_credits(credits, slide);
    }
  }
}

Result<PresenterSnapshot, std::string> remove_live_item(Presenter& p) {
  if (p.slides.empty()) return fail(std::string("inget att ta bort"));
  fill_missing_ids(p);
  const std::string live_id = live_item_id(p);
  std::size_t i = 0;
  // Goes through the whole list, so separate runs of the live id are removed too. After an erase
  // the index stays put, because the next slide has moved into its place.
  while (i < p.slides.size()) {
    if (p.slide_items[i] != live_id) {
      ++i;
      continue;
    }
    const auto at = static_cast<std::ptrdiff_t>(i);
    p.slides.erase(p.slides.begin() + at);
    p.slide_items.erase(p.slide_items.begin() + at);
    // These two lists are not extended first, so an entry is erased only where one exists.
    if (i < p.translations.size()) p.translations.erase(p.translations.begin() + at);
    if (i < p.clips.size()) p.clips.erase(p.clips.begin() + at);
  }
  // Handled apart because size() - 1 would wrap around on an empty list. A blank screen stays
  // blank as long as slides remain.
  if (p.slides.empty()) {
    p.position = 0;
    p.blank = false;
  } else if (p.position >= p.slides.size()) {
    p.position = p.slides.size() - 1;
  }
  p.playback.reset();
  return presenter_snapshot(p);
}

Result<void, std::string> translate_running_order(Presenter& p, const LineTranslator& translate) {
  std::vector<std::vector<std::string>> translations;
  translations.reserve(p.slides.size());
  for (const auto& slide : p.slides) {
    std::vector<std::string> lines;
    lines.reserve(slide.body.size());
    for (const auto& line : slide.body) {
      if (is_blank(line)) {
        // The empty entry keeps each translation at the same index as its body line.
        lines.emplace_back();
        continue;
      }
      auto translated = translate(line);
      if (!translated) return fail(std::move(translated.error()));
      lines.push_back(std::move(*translated));
    }
    translations.push_back(std::move(lines));
  }
  // Reached only when every line succeeded, so the old translations are replaced as a whole.
  p.translations = std::move(translations);
  return {};
}

}  // namespace zx::presenter
