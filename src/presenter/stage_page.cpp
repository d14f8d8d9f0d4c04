/*
 * Builds the stage page as one HTML string. The snapshot's live and next lines go through the same
 * wrapping and transposing, and the results are placed in two sections under their headings. The
 * theme is normalized first, and both the CSS properties in :root and the wrap width are taken
 * from that copy. Titles and theme values are escaped as they are put in; finished blocks are then
 * added as they are. The scripts close the body, so the page's elements exist by the time they
 * run.
 */
#include "presenter/stage_page.h"

#include <algorithm>
#include <string_view>

#include "core/html_escape.h"
#include "presenter/chords.h"
#include "presenter/page_scripts.h"

namespace zx::presenter {
namespace {

constexpr std::string_view kStageDot = " \u00B7 ";

// Follows the :root block in the same style element and reads the theme through var(), with a
// fallback for a property that is not set. The live lyrics scale with --fit, which counts as 1
// until it is set: at 0.8 they are 5.6vh * 0.8 = 4.48vh. The next slide's lyrics keep 2.5vh, as
// the .next .lyric rule is the more specific one. The fixed height of .ch keeps the chord row open
// over words without a chord.
constexpr std::string_view kStageStyle =
    "html,body{margin:0;height:100%;overflow:hidden}"
    // The page's landmark holds everything and leaves the layout alone.
    "main.page{display:contents}"
    "body{background:#090909;color:var(--slide-fg,#fff);font-family:var(--slide-font,Georgia,serif);"
    "display:flex;flex-direction:column}"
    ".alert{display:none}"
    ".alert.on{display:block;background:#7a1f1f;color:#fff;font:2.2vh system-ui,sans-serif;padding:.8vh 2vw}"
    ".desk{display:flex;align-items:center;gap:1.5vw;padding:1.2vh 2vw;font-family:system-ui,sans-serif}"
    ".chip{background:var(--slide-accent,#c9a227);color:#1a1408;font-weight:700;letter-spacing:.15em;"
    "font-size:1.8vh;padding:.3vh 1vw;border-radius:999px}"
    "#pos,#clock{color:#d0d0d0;font-variant-numeric:tabular-nums;font-size:2vh}"
    "#clock{margin-left:auto}"
    ".trbar{display:flex;align-items:center;justify-content:flex-end;gap:.8vw;padding:0 2vw;"
    "font:1.8vh system-ui,sans-serif;color:#d0d0d0}"
    ".trbar button{background:#2a2a2a;color:#fff;border:0;border-radius:.6vh;font-size:2.2vh;padding:.4vh 1.2vw;"
    "min-width:24px;min-height:24px}"
    "#tr-val{color:var(--slide-accent,#c9a227);min-width:3ch;text-align:center;font-weight:600}"
    // The live text's box takes what the bars and "Nästa" leave; its text shrinks to fit, then scrolls.
    ".now{flex:1 1 auto;min-height:0;overflow-y:auto;box-sizing:border-box;padding:2vh var(--slide-mx,6vw)}"
    ".now:focus-visible{outline:3px solid var(--slide-accent,#c9a227);outline-offset:-3px}"
    ".now h1{margin:0 0 1.5vh;font:600 1.8vh system-ui,sans-serif;text-transform:uppercase;letter-spacing:.14em;"
    "color:var(--slide-accent,#c9a227)}"
    ".lyric{margin:0 0 .5em;font-size:calc(5.6vh * var(--fit,1));line-height:1.1;text-shadow:var(--slide-shadow,none)}"
    ".chunk{display:inline-block;vertical-align:bottom;white-space:pre-wrap}"
    ".ch{display:block;height:1.25em;line-height:1.25em;font:normal 600 .42em system-ui,sans-serif;"
    "color:var(--slide-accent,#c9a227)}"
    ".blank{margin:0;font-size:5.2vh;opacity:.4;letter-spacing:.3em}"
    ".next{flex:none;margin-top:auto;min-height:26vh;max-height:34vh;overflow:hidden;box-sizing:border-box;padding:1."
    "5vh var(--slide-mx,6vw);"
    "background:#121212;border-top:3px solid var(--slide-accent,#c9a227)}"
    ".next h2{margin:0 0 1vh;font:600 1.6vh system-ui,sans-serif;color:#b5b5b5;text-transform:uppercase;"
    "letter-spacing:.12em}"
    ".next .lyric{font-size:2.5vh}"
    ".desk,.trbar,.alert{flex:none}";

// A missing label and an empty one are treated alike. Both texts are escaped here, so callers add
// the result to the page as it is.
std::string with_label(const std::string& title, const std::optional<std::string>& label) {
  std::string out = html_escape(title);
  if (label && !label->empty()) out += std::string(kStageDot) + html_escape(*label);
  return out;
}

}  // namespace

std::string render_stage_lines(const std::vector<std::string>& lines, std::uint8_t width, std::int32_t shift) {
  std::string out;
  for (const std::string& line : lines) {
    // Wrapping comes before rendering, while the chords still stand in brackets in the text, so
    // each chord moves to the next row with its word.
    for (const std::string& row : wrap_chord_lines(line, width)) out += render_lyrics_html(row, shift);
  }
  return out;
}

std::string render_stage_page(const PresenterSnapshot& snapshot, const SlideTheme& theme, std::int32_t transpose) {
  const SlideTheme t = normalize_slide_theme(theme);
  const std::uint8_t width = t.wrap_chars;
  // Limited before anything uses it, so the chords and the number shown agree: 15 shows as "+12"
  // and shifts by 12.
  const std::int32_t shift = std::clamp(transpose, -12, 12);

  // Only the live block is blanked; the next slide is rendered either way.
  const std::string now_block =
      snapshot.blank ? "<p class=\"blank\">BLANK</p>" : render_stage_lines(snapshot.lines, width, shift);
  const std::string next_block = render_stage_lines(snapshot.preview_lines, width, shift);
  const std::string now_title = snapshot.blank ? "BLANK" : with_label(snapshot.title, snapshot.label);
  // Without a preview title the dash stands alone, and a preview label is dropped.
  const std::string next_title = snapshot.preview_title.empty()
                                     ? std::string("\u2014")
                                     : with_label(snapshot.preview_title, snapshot.preview_label);
  // to_string writes a minus sign but no plus: 3 becomes "+3", 0 stays "0" and -3 stays "-3".
  const std::string shift_text = shift >= 1 ? "+" + std::to_string(shift) : std::to_string(shift);

  std::string out;
  out.reserve(8192 + now_block.size() + next_block.size());
  out += "<!DOCTYPE html><html lang=\"sv\"><head><meta charset=\"utf-8\"><link rel=\"icon\" href=\"data:,\"><title>Stage</title><style>:root{";
  bool first = true;
  for (const auto& [name, value] : theme_css_properties(t, false)) {
    if (name == "--slide-dim" || name == "--slide-image") continue;
    // The separator goes before each property but the first one written. A flag is needed because
    // skipped properties would throw off a test on the position.
    if (!first) out += ';';
    first = false;
    out += name;
    out += ':';
    out += html_escape(value);
  }
  out += '}';
  out += kStageStyle;
  out += "</style></head><body><main class=\"page\">";
  out += "<div class=\"alert\" id=\"alert\"></div>";
  out += "<header class=\"desk\"><span class=\"chip\">NU</span><span id=\"pos\"></span>"
         "<span id=\"clock\">00:00</span></header>";
  out +=
      "<div class=\"trbar\"><span>Transponera</span>"
      "<button id=\"tr-down\" type=\"button\" aria-label=\"Transponera ned\">\u2212</button><span id=\"tr-val\">";
  out += shift_text;
  out += "</span><button id=\"tr-up\" type=\"button\" aria-label=\"Transponera upp\">+</button></div>";
  // The live text scrolls when it is long: it takes the focus, so the keys can scroll it.
  out += "<section class=\"now\" id=\"now\" tabindex=\"0\" aria-label=\"Nu: texten som visas\"><h1>" + now_title +
         "</h1><div id=\"now-lines\">" + now_block + "</div></section>";
  out += "<section class=\"next\" id=\"next\"><h2>N\u00E4sta" + std::string(kStageDot) + next_title +
         "</h2><div id=\"next-lines\">" + next_block + "</div></section></main>";
  out += "<script>";
  // The newlines keep the end of one script apart from the start of the next, so a closing line
  // comment cannot swallow code.
  out += chord_script();
  out += "\n";
  out += fit_script();
  out += "\n";
  out += stage_script();
  out += "</script></body></html>";
  return out;
}

}  // namespace zx::presenter
