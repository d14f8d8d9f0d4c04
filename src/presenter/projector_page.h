#pragma once
// The projector, overlay and lower-third page: the live slide of one snapshot, built whole on
// request; its script then keeps it current by polling. Every text from the snapshot or the theme
// is escaped with html_escape; the builders are pure and cannot fail.
//
//   std::string html = render_projector_page(snapshot, false, theme, true);   // "/projector"
#include <cstdint>
#include <string>
#include <vector>

#include "model/slide.h"
#include "presenter/snapshot.h"
#include "presenter/theme.h"

namespace zx::presenter {

// The credit line under the slide: while blank nothing; songs: source · copyright · "CCLI n ·
// Licens m"; bibles: source · copyright unless it repeats the source (ASCII case ignored);
// other kinds nothing. Values count only when not blank after trimming, and are trimmed.
std::string slide_notice_text(const PresenterSnapshot& snapshot);

// Each line as <div class="line"> holding it without chords, escaped; one text per line.
std::vector<std::string> lyric_lines_to_html(const std::vector<std::string>& lines);

// Every row of every line wrapped at `width` (0: not wrapped) as <div class="line">, joined.
std::string render_slide_lines(const std::vector<std::string>& lines, std::uint8_t width);

// <div class="line translated"> holding the line without chords, escaped.
std::string render_translated_line(std::string_view line);

// Every row of every translated line wrapped at `width`, each through render_translated_line.
std::vector<std::string> translated_line_blocks(const std::vector<std::string>& lines, std::uint8_t width);

// One <div class="col"> (or "col rtl" with dir="rtl") per column: the escaped heading, then its
// lines rendered at `width`.
std::vector<std::string> render_translation_columns(const std::vector<model::SlideColumn>& columns, std::uint8_t width);

// The page. Projector: lower_third false, projector true; overlay: both false. The theme is
// normalised again here.
std::string render_projector_page(const PresenterSnapshot& snapshot, bool lower_third, const SlideTheme& theme,
                                  bool projector);

// The lower-third form with the default theme.
std::string render_lower_third_page(const PresenterSnapshot& snapshot);

}  // namespace zx::presenter
