/*
 * Builds the complete HTML of a slide page as one string, in three forms: projector, overlay and
 * lower third. Data runs one way: the theme is normalised, the snapshot's media, lines, columns
 * and translations become escaped fragments, and render_projector_page joins head, style, body and
 * script around them. Lines are wrapped first, stripped of chords next and escaped last, and the
 * line helpers depend on that order. The style constants depend on the order they are appended in,
 * since a later rule overrides an earlier one of equal specificity. The functions share no mutable
 * state.
 */
#include "presenter/projector_page.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/ascii.h"
#include "core/html_escape.h"
#include "core/unicode.h"
#include "presenter/chords.h"
#include "presenter/film_time.h"
#include "presenter/page_scripts.h"

namespace zx::presenter {
namespace {

// Used both in the credit line and between title and label. It holds no character that HTML
// escaping would change, so it may be added before or after escaping.
constexpr std::string_view kProjectorDot = " \u00B7 ";

// The trimmed value when it is present and not blank.
std::optional<std::string_view> part_of(const std::optional<std::string>& value) {
  // The result is a view into the caller's string, so it may be used only while that string lives
  // unchanged. An absent value and one of mere white space both give nullopt, so callers have one
  // condition to test.
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string join_parts(const std::vector<std::string_view>& parts) {
  std::string out;
  for (const std::string_view part : parts) {
    // The separator is written before a part, once something stands in front of it, so an empty
    // list gives an empty string. Parts must not be empty: an empty one after others would leave a
    // dot with nothing behind it.
    if (!out.empty()) out += kProjectorDot;
    out += part;
  }
  return out;
}

// 2 for up to 2 rows, 4 for 3 or 4, 6 for 5 or 6, 8 for 7 or 8, 9 above.
int fit_mark(std::size_t rows) {
  // The result becomes the suffix of a fit- class, so these values and the selectors in
  // kStyleProjector must change together. Three rows give 4, and .fit-4 sets 6.5vh; nine rows give
  // 9 and 3.5vh.
  if (rows <= 2) return 2;
  if (rows <= 4) return 4;
  if (rows <= 6) return 6;
  if (rows <= 8) return 8;
  return 9;
}

// The theme as the ":root{...}" rule, each value escaped; `keep` picks the properties.
template <typename Keep>
std::string root_rule(const SlideTheme& theme, bool with_picture, Keep keep) {
  std::string out = ":root{";
  bool first = true;
  for (const auto& [name, value] : theme_css_properties(theme, with_picture)) {
    // Filtering comes before the separator, so a property that is left out leaves no stray
    // semicolon.
    if (!keep(name)) continue;
    if (!first) out += ';';
    first = false;
    out += name;
    out += ':';
    // The picture is a checked "/media/" address; only its inside is escaped so url('...') stays.
    if (name == "--slide-image" && !value.empty()) {
      // Here value only tells whether there is a picture to show; the address comes from the
      // theme. When value is empty the other branch runs, and the property is still written with
      // nothing after its colon.
      out += "url('" + html_escape(theme.background_image_url) + "')";
    } else {
      out += html_escape(value);
    }
  }
  out += '}';
  return out;
}

// Goes into all three forms. The alert, sermon and puck boxes stay hidden until they also carry
// the class "on"; when several show at once, z-index puts the puck (60) over the alert (50) and
// the alert over the sermon (40).
constexpr std::string_view kStyleAll =
    "html,body{margin:0;height:100%;overflow:hidden}"
    // The page's one landmark holds everything and leaves the layout alone; its heading is read,
    // not shown.
    "main.page{display:contents}"
    ".visually-hidden{position:absolute;width:1px;height:1px;margin:-1px;overflow:hidden;clip:rect(0 0 0 0);"
    "white-space:nowrap}"
    ".alert{display:none}"
    ".alert.on{display:block;position:fixed;top:0;left:0;right:0;z-index:50;background:#7a1f1f;color:#fff;"
    "font:2.6vh system-ui,sans-serif;padding:1vh 2vw;text-align:center}"
    ".sermon{display:none}"
    ".sermon.on{display:block;position:fixed;left:0;right:0;bottom:0;z-index:40;background:rgba(0,0,0,.78);"
    "color:#fff;padding:1.4vh 4vw;font-family:\"Noto Naskh Arabic\",\"Noto Sans Arabic\",system-ui,sans-serif}"
    ".sermon .tr{font-size:3.6vh}.sermon .src{font-size:1.7vh;opacity:.6}"
    // A language's lag mark belongs to the row above it: on that row's side, close under it, and
    // set apart from the next row; what the phones say of a failing language stands out in it.
    ".sermon .lag{font:1.6vh system-ui,sans-serif;opacity:.75;margin:0 0 1.2vh;text-align:start}"
    // Its parts run left to right inside, each as wide as its words, at the row's side (the side an
    // over-constrained block takes is its container's start).
    ".sermon .lag>*{display:block;width:fit-content;max-width:100%}"
    ".sermon .lag>span{border-top:1px solid rgba(255,255,255,.45);padding-top:.3vh}"
    ".sermon .lag .note{color:#ffd8a8}"
    ".puck{display:none}"
    ".puck.on{display:block;position:fixed;top:2vh;right:2vw;z-index:60;background:#c1121f;color:#fff;"
    "font:bold 7vh system-ui,sans-serif;padding:.4vh 2.4vh;border-radius:999px}";

// Each var() has a fallback, so the page still has a usable look when a property is missing. The
// bottom padding is 4vh larger than the top one, 10vh against 6vh by default, which leaves room
// for the notice placed at the bottom edge. min-height:0 lets the content box become smaller than
// its text, without which it would not scroll.
constexpr std::string_view kStyleFramed =
    "body{background:#000;background:var(--slide-bg,#000);color:var(--slide-fg,#fff);"
    "font-family:var(--slide-font,Georgia,serif)}"
    ".stage{position:absolute;inset:0;box-sizing:border-box;display:flex;flex-direction:column;"
    "align-items:center;justify-content:center;text-align:center;"
    "padding:var(--slide-my,6vh) var(--slide-mx,8vw) calc(var(--slide-my,6vh) + 4vh);"
    "text-shadow:var(--slide-shadow,0 0 18px #000)}"
    // The text's box takes the height the stage leaves; its text shrinks to fit, then scrolls.
    // A screen in the hall shows no scroll bar: glyphs that reach a pixel past the last line's
    // box would otherwise give it one beside text that fits.
    ".content{min-height:0;max-width:100%;overflow-y:auto;scrollbar-width:none}"
    ".stage>.meta,.stage>.rule{flex:none}";

// The page writes no :root rule for this form, so var() starts from its fallback here. The
// background is forced transparent so that whatever lies behind the page shows through.
constexpr std::string_view kStyleLowerThird =
    "html,body{background:transparent!important}"
    "body{color:#fff;font-family:Georgia,serif}"
    ".stage{position:absolute;inset:0;box-sizing:border-box;display:flex;flex-direction:column;"
    "align-items:flex-start;justify-content:flex-end;text-align:left;padding:0 5vw 7vh;"
    "text-shadow:var(--slide-shadow,0 0 18px #000)}";

constexpr std::string_view kStyleText =
    ".meta{color:var(--slide-accent,#c9a227);text-transform:uppercase;letter-spacing:.12em;font-size:2.2vh;"
    "opacity:.85}"
    ".line{font-size:calc(5.6vh * var(--fit,1))}"
    ".line.translated{font-size:calc(3.4vh * var(--fit,1));font-family:system-ui,sans-serif;opacity:.8}"
    ".parallel{display:grid;gap:3vw;width:100%}"
    ".parallel.n-2{grid-template-columns:1fr 1fr}"
    ".parallel.n-3{grid-template-columns:1fr 1fr 1fr}"
    ".parallel.n-4{grid-template-columns:1fr 1fr}"
    ".heading{font-family:system-ui,sans-serif;font-size:1.8vh;text-transform:uppercase;letter-spacing:.1em;"
    "opacity:.75}"
    ".col .line{font-size:calc(4vh * var(--fit,1))}"
    ".n-3 .col .line,.n-4 .col .line{font-size:calc(3.1vh * var(--fit,1))}"
    ".col.rtl{direction:rtl}"
    ".notice{position:absolute;left:8vw;right:8vw;bottom:2.4vh;font-family:system-ui,sans-serif;"
    "font-size:1.7vh;opacity:.7}"
    "body.has-sermon .notice{bottom:12vh}"
    "body.is-blank .content,body.is-blank .notice{visibility:hidden}";

// With the default margins a film is 100 - 16 = 84vw wide and at most min(82, 100 - 12 - 10) =
// 78vh high. The video rule must follow the first one, whose max-height it replaces at equal
// specificity.
constexpr std::string_view kStyleMedia =
    ".content img,.content video,.content audio{max-height:82vh;max-width:100%;background:#000}"
    // A film fills the width between the margins, however small it is, and is fitted inside; its
    // height leaves room for the title and the margins, so nothing scrolls.
    ".content video{width:calc(100vw - 2 * var(--slide-mx,8vw));height:auto;"
    "max-height:min(82vh,calc(100vh - 2 * var(--slide-my,6vh) - 10vh));object-fit:contain;will-change:transform}"
    "video::cue{font-size:4vh;color:#fff;background:rgba(0,0,0,.6)}"
    ".content audio{width:70%}"
    "body.is-image .meta,body.is-image .notice{display:none}"
    "body.is-image .content img{position:fixed;inset:0;width:100%;height:100%;max-height:none;object-fit:contain}";

// Must come after kStyleText, whose .meta, .line and .notice values it partly replaces. The fit-
// rules use a child selector, so they reach rows directly inside the content box and leave those
// inside parallel columns at their own size. The layers stack as picture 0, dimming 1, stage 2; a
// --slide-dim of 40 gives an opacity of 0.4.
constexpr std::string_view kStyleProjector =
    ".rule{width:3.4rem;height:2px;background:var(--slide-accent,#c9a227);margin:0 auto 2.4vh}"
    ".meta{font-family:system-ui,sans-serif;font-size:1.7vh;font-weight:700;letter-spacing:.3em}"
    ".line{font-weight:500;line-height:1.12}"
    ".fit-2>.line:not(.translated){font-size:calc(8.6vh * var(--fit,1))}"
    ".fit-4>.line:not(.translated){font-size:calc(6.5vh * var(--fit,1))}"
    ".fit-6>.line:not(.translated){font-size:calc(5.2vh * var(--fit,1))}"
    ".fit-8>.line:not(.translated){font-size:calc(4.3vh * var(--fit,1))}"
    ".fit-9>.line:not(.translated){font-size:calc(3.5vh * var(--fit,1))}"
    ".stage{transition:opacity .24s;z-index:2}"
    "body{cursor:none;user-select:none}"
    ".notice{font-size:1.45vh;padding-top:1vh}"
    ".notice:not(:empty)::before{content:\"\";display:block;width:2.4rem;height:1px;margin:0 auto 1vh;"
    "background:var(--slide-accent,#c9a227)}"
    "body.is-blank .meta,body.is-blank .rule{visibility:hidden}"
    "body.is-blank .stage::after{content:\"\";position:absolute;top:50%;left:50%;width:2.4rem;height:2px;"
    "transform:translate(-50%,-50%);background:var(--slide-accent,#c9a227)}"
    ".bgphoto{position:fixed;inset:0;z-index:0;display:none;background:var(--slide-image) center/cover no-repeat}"
    ".bgphoto.on{display:block}"
    ".bgdim{position:fixed;inset:0;z-index:1;display:none;background:#000;opacity:calc(var(--slide-dim,0) / 100)}"
    ".bgdim.on{display:block}";

// Must also follow kStyleText: it returns the notice to the normal flow so that the credits sit
// inside the bar. Title and notice keep their height, so when the bar reaches 50vh it is the
// content that scrolls.
constexpr std::string_view kStyleLowerThirdBar =
    ".bar{box-sizing:border-box;max-width:92vw;max-height:50vh;display:flex;flex-direction:column;"
    // Dark enough that the title reads at 4.5:1 over a white picture.
    "padding:1.6vh 2vw;border-radius:1.2vh;background:rgba(0,0,0,.8)}"
    ".bar>.meta,.bar>.notice{flex:none}"
    ".bar>.content{min-height:0;overflow-y:auto}"
    ".line{font-size:calc(4.2vh * var(--fit,1));text-align:left}"
    ".meta{font-size:1.8vh;opacity:1}"
    ".notice{position:static;font-size:1.5vh;margin-top:1vh}"
    "body.is-blank .bar{visibility:hidden}"
    ".content img,.content video,.content audio{display:none}";

// Nothing is escaped here, so content must already be finished markup or escaped text.
void append_div(std::string& out, std::string_view classes, std::string_view id, std::string_view content) {
  out += "<div class=\"";
  out += classes;
  out += "\" id=\"";
  out += id;
  out += "\">";
  out += content;
  out += "</div>";
}

std::string media_block(const PresenterSnapshot& snapshot) {
  // The caller must have checked that media_url is set. The clip is added before escaping and ends
  // up in the address: 10 and 20 give #t=10,20, and an end of 20 alone gives #t=0,20.
  const std::string address = html_escape(media_url_with_clip(*snapshot.media_url, {snapshot.clip_start, snapshot.clip_end}));
  const std::string_view kind = snapshot.media_kind ? std::string_view(*snapshot.media_kind) : std::string_view();
  if (kind == "image") return "<img src=\"" + address + "\" alt=\"\">";
  if (kind == "audio") {
    return "<div class=\"line\">" + html_escape(snapshot.title) + "</div><audio src=\"" + address +
           "\" autoplay controls></audio>";
  }
  // A missing or unknown kind is treated as video.
  return "<video src=\"" + address + "\" autoplay playsinline preload=\"auto\"></video>";
}

std::string lines_block(const PresenterSnapshot& snapshot, std::uint8_t width) {
  // A single column does not make a parallel slide; the plain lines are shown then.
  if (snapshot.columns.size() < 2) return render_slide_lines(snapshot.lines, width);
  // The class stops at n-4 because the style has no grid beyond that, yet every column is still
  // written. Five columns get n-4, whose grid is two wide, so the fifth lands on a third row.
  std::string out = "<div class=\"parallel n-" + std::to_string(std::min<std::size_t>(snapshot.columns.size(), 4)) + "\">";
  for (const std::string& column : render_translation_columns(snapshot.columns, width)) out += column;
  out += "</div>";
  return out;
}

}  // namespace

// Returns plain text, not markup; the caller must escape it before it enters a page.
std::string slide_notice_text(const PresenterSnapshot& snapshot) {
  if (snapshot.blank) return {};
  std::vector<std::string_view> parts;
  const auto source = part_of(snapshot.source);
  const auto copyright = part_of(snapshot.copyright);
  if (snapshot.plugin == "songs") {
    if (source) parts.push_back(*source);
    if (copyright) parts.push_back(*copyright);
    // Number and licence form one part. The string is declared outside the conditions and pushed
    // only when complete, because parts holds a view of it that later growth could invalidate.
    std::string ccli;
    if (const auto number = part_of(snapshot.ccli)) ccli = "CCLI " + std::string(*number);
    if (const auto licence = part_of(snapshot.ccli_license)) {
      if (!ccli.empty()) ccli += kProjectorDot;
      ccli += "Licens " + std::string(*licence);
    }
    if (!ccli.empty()) parts.push_back(ccli);
    return join_parts(parts);
  }
  if (snapshot.plugin == "bibles") {
    if (source) parts.push_back(*source);
    if (copyright && std::none_of(parts.begin(), parts.end(), [&](std::string_view taken) {
          return equal_ignoring_ascii_case(taken, *copyright);
        })) {
      parts.push_back(*copyright);
    }
    return join_parts(parts);
  }
  return {};
}

std::vector<std::string> lyric_lines_to_html(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  // Chords are removed from the raw text before escaping. An empty line still gives an empty div,
  // so the result has as many entries as the input.
  for (const std::string& line : lines) out.push_back("<div class=\"line\">" + html_escape(strip_chords(line)) + "</div>");
  return out;
}

std::string render_slide_lines(const std::vector<std::string>& lines, std::uint8_t width) {
  std::string out;
  for (const std::string& line : lines) {
    // Wrapping needs the line with its chords still in and unescaped; otherwise an entity such as
    // &amp; would count as five characters instead of one.
    for (const std::string& row : lyric_lines_to_html(wrap_chord_lines(line, width))) out += row;
  }
  return out;
}

std::string render_translated_line(std::string_view line) {
  return "<div class=\"line translated\">" + html_escape(strip_chords(line)) + "</div>";
}

std::vector<std::string> translated_line_blocks(const std::vector<std::string>& lines, std::uint8_t width) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    for (const std::string& row : wrap_chord_lines(line, width)) out.push_back(render_translated_line(row));
  }
  return out;
}

std::vector<std::string> render_translation_columns(const std::vector<model::SlideColumn>& columns, std::uint8_t width) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const model::SlideColumn& column : columns) {
    // The dir attribute sets the text direction in the markup itself, and the rtl class lets the
    // style match it. The heading is escaped but not wrapped.
    std::string html = column.rtl ? "<div class=\"col rtl\" dir=\"rtl\">" : "<div class=\"col\">";
    html += "<div class=\"heading\">" + html_escape(column.heading) + "</div>";
    html += render_slide_lines(column.body, width);
    html += "</div>";
    out.push_back(std::move(html));
  }
  return out;
}

std::string render_projector_page(const PresenterSnapshot& snapshot, bool lower_third, const SlideTheme& theme,
                                  bool projector) {
  // Everything below must read t and not theme, so that the style, the wrapping and the script
  // agree on the same corrected values. A wrap of 5, for instance, becomes 16 in all three.
  const SlideTheme t = normalize_slide_theme(theme);
  const std::uint8_t width = t.wrap_chars;
  const bool framed = !lower_third;  // projector and overlay
  // Lower third wins if a caller asks for both forms.
  projector = projector && !lower_third;
  const bool has_media = snapshot.media_url.has_value();
  const bool is_audio = snapshot.media_kind && *snapshot.media_kind == "audio";

  std::string content;
  if (framed && has_media && !snapshot.blank) content += media_block(snapshot);
  // Images and films replace the lines, while audio stands above them. The test ignores blank: a
  // blanked film slide therefore gets neither player nor lines, and a blanked audio slide keeps
  // its lines.
  if (!(framed && has_media && !is_audio)) {
    content += lines_block(snapshot, width);
    if (!snapshot.translated.empty()) {
      content += "<div class=\"secondary\">";
      for (const std::string& block : translated_line_blocks(snapshot.translated, width)) content += block;
      content += "</div>";
    }
  }

  std::string meta;
  if (!snapshot.blank) {
    meta = html_escape(snapshot.title);
    if (snapshot.label && !snapshot.label->empty()) meta += std::string(kProjectorDot) + html_escape(*snapshot.label);
  }

  std::string content_class = "content";
  if (projector) {
    // Parallel columns always take the largest step; otherwise the wrapped rows of the lines
    // (translated rows not counted) choose it.
    std::size_t rows = 0;
    // Counted even while blank or under media, so the size class depends on the lines and the wrap
    // width alone. With columns the count stays 0, which gives fit-2.
    if (snapshot.columns.size() < 2) {
      for (const std::string& line : snapshot.lines) rows += wrap_chord_lines(line, width).size();
    }
    content_class += " fit-" + std::to_string(fit_mark(rows));
  }

  const bool has_picture = !t.background_image_url.empty();
  std::string out;
  out.reserve(8192 + content.size());
  out += "<!DOCTYPE html><html lang=\"sv\"><head><meta charset=\"utf-8\"><link rel=\"icon\" href=\"data:,\"><title>";
  out += html_escape(snapshot.title);
  out += "</title><style>";
  if (framed) {
    // The picture address is passed on for the projector alone; the overlay gets the same
    // properties with an empty --slide-image.
    out += root_rule(t, projector, [](std::string_view) { return true; });
    out += kStyleFramed;
  } else {
    out += kStyleLowerThird;
  }
  // Shared rules first, then those of one form, so that the form's own values win. Moving
  // kStyleProjector before kStyleText would bring back the 2.2vh title in place of 1.7vh.
  out += kStyleAll;
  out += kStyleText;
  if (framed) out += kStyleMedia;
  if (projector) out += kStyleProjector;
  if (lower_third) out += kStyleLowerThirdBar;
  out += "</style></head><body class=\"";
  out += snapshot.blank ? "is-blank" : "";
  out += "\"><main class=\"page\"><h1 class=\"visually-hidden\">";
  out += lower_third ? "Textremsa" : projector ? "Projektor" : "Overlay";
  out += "</h1>";
  if (projector) {
    // Both layers are written even without a picture, just without "on", so the elements exist in
    // every projector page.
    append_div(out, has_picture ? "bgphoto on" : "bgphoto", "bgphoto", "");
    append_div(out, has_picture ? "bgdim on" : "bgdim", "bgdim", "");
  }
  append_div(out, "alert", "alert", "");
  append_div(out, "sermon", "sermon", "");
  append_div(out, "puck", "puck", "");
  out += "<div class=\"stage\" id=\"stage\">";
  if (lower_third) out += "<div class=\"bar\" id=\"bar\">";
  append_div(out, "meta", "meta", meta);
  if (projector) append_div(out, "rule", "rule", "");
  append_div(out, content_class, "content", content);
  // The notice is escaped here, whereas meta and content were escaped piece by piece while being
  // built.
  append_div(out, "notice", "notice", html_escape(slide_notice_text(snapshot)));
  if (lower_third) out += "</div>";
  out += "</div></main><script>";
  out += chord_script();
  out += "\n";
  out += fit_script();
  // These declarations must stand before the page script, since a let or const cannot be read
  // until its declaration has run. to_string widens the 8-bit width to an integer, so 20 is
  // written as digits and not as a character.
  out += "\nlet lyricWrap = " + std::to_string(width) + ";\n";
  out += lower_third ? "const LOWER_THIRD = true;\n" : "const LOWER_THIRD = false;\n";
  out += page_script();
  out += "</script></body></html>";
  return out;
}

std::string render_lower_third_page(const PresenterSnapshot& snapshot) {
  return render_projector_page(snapshot, true, make_default_theme(), false);
}

}  // namespace zx::presenter
