#pragma once
// The stage page: the singers' and musicians' screen with the live slide's chords in the hall's
// key above the words, the next slide, position, clock and the transposition buttons.
#include <cstdint>
#include <string>
#include <vector>

#include "presenter/snapshot.h"
#include "presenter/theme.h"

namespace zx::presenter {

// Every row of every line wrapped at `width`, each as a stage line with chords shifted by
// `shift` semitones; joined.
std::string render_stage_lines(const std::vector<std::string>& lines, std::uint8_t width, std::int32_t shift);

// The page; `transpose` is limited to -12..12 whatever it is.
std::string render_stage_page(const PresenterSnapshot& snapshot, const SlideTheme& theme, std::int32_t transpose);

}  // namespace zx::presenter
