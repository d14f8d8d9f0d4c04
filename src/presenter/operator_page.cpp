/*
 * Builds the operator's whole HTML page as one string from a presenter snapshot. The helpers
 * append their part to the same string, so the order of calls in render_operator_page is the order
 * on the page: the live slide, navigation, film controls, tools, running order and last the
 * script. Titles, lines and other text from the snapshot are escaped on the way in, while fixed
 * labels, styles and numbers are appended as they stand.
 */
#include "presenter/operator_page.h"

#include <string_view>

#include "core/html_escape.h"
#include "presenter/film_time.h"
#include "presenter/page_scripts.h"

namespace zx::presenter {
namespace {

constexpr std::string_view kDot = " \u00B7 ";

// The pre rule uses pre-wrap, so the newlines from escape_lines show as line breaks while long
// lines still wrap. Inline forms put the separate one-button forms of nav_form in a row. The class
// on marks an active film button and nu the live entry of the running order.
constexpr std::string_view kStyle =
    "*{box-sizing:border-box}"
    "body{margin:0;background:#111;color:#eee;font:16px/1.45 system-ui,-apple-system,\"Segoe UI\",sans-serif}"
    ".wrap{display:grid;grid-template-columns:minmax(0,1fr) minmax(16rem,22rem);gap:1.5rem;padding:1rem 1.5rem}"
    "@media (max-width:900px){.wrap{grid-template-columns:1fr}.korschema{position:static}}"
    "h1{font-size:1.3rem;margin:.2rem 0}"
    ".meta{color:#aaa;font-size:.95rem}"
    "pre{white-space:pre-wrap;word-wrap:break-word;background:#1b1b1b;border-radius:8px;padding:1rem;"
    "font:1.35rem/1.4 Georgia,serif;min-height:4rem;margin:.6rem 0}"
    "pre.tr{font-size:1rem;opacity:.75}"
    "form{display:inline}"
    "button{font:inherit;font-size:1.05rem;padding:.55rem 1rem;margin:.2rem .25rem .2rem 0;border-radius:8px;"
    "border:1px solid #444;background:#262626;color:#eee;cursor:pointer}"
    "button:hover{background:#333}"
    "button.on{outline:2px solid #c9a227;outline-offset:1px}"
    "input[type=text],input[type=search]{font:inherit;padding:.45rem .6rem;border-radius:6px;border:1px solid #444;"
    "background:#1b1b1b;color:#eee}"
    ".tools p{margin:.6rem 0}"
    ".film,.clip{background:#181818;border-radius:8px;padding:.5rem .8rem}"
    ".korschema{position:sticky;top:1rem;align-self:start;background:#161616;border-radius:8px;padding:.6rem 1rem}"
    ".korschema h2{font-size:1.1rem;margin:.2rem 0 .6rem}"
    ".korschema ol{list-style:none;margin:0;padding:0}"
    ".korschema button{display:block;width:100%;text-align:left;font-size:.95rem}"
    ".korschema li.nu button{background:#3a2a10;outline:2px solid #c9a227}"
    ".lib-tabs button{font-size:.9rem;padding:.35rem .7rem}"
    "#lib-hits button,#lib-media-hits button{font-size:.9rem}"
    "code{background:#222;padding:.1rem .3rem;border-radius:4px}";

// Puts newlines between the lines only, so two lines a and b give one break and none at the end,
// and an empty list gives an empty string. The result needs a pre element around it, as HTML would
// otherwise fold the breaks into spaces.
std::string escape_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += html_escape(lines[i]);
  }
  return out;
}

// The film value is a command, with a parameter after an ampersand where it needs one, as in
// seek&value=-10. It is escaped for the attribute, and the browser turns it back when a script
// reads data-film. The text is appended unescaped, so pass only fixed labels here, never text from
// the snapshot.
void film_button(std::string& out, std::string_view film, std::string_view text, bool on = false) {
  out += "<button type=\"button\" data-film=\"";
  out += html_escape(film);
  out += on ? "\" class=\"on\">" : "\">";
  out += text;
  out += "</button>";
}

void film_controls(std::string& out, const PresenterSnapshot& s) {
  const auto& playback = s.playback;
  out += "<p class=\"film\">Film: ";
  film_button(out, "seek&value=-10", "\u23EA \u221210 s");
  // The command is toggle in both states; only the label follows the playback, naming what a press
  // will do.
  film_button(out, "toggle", playback.playing ? "\u23F8 Paus" : "\u25B6 Spela");
  film_button(out, "stop", "\u23F9 Stopp");
  film_button(out, "seek&value=10", "+10 s \u23E9");
  film_button(out, "loop", "\U0001F501 Loop", playback.looping);
  out += " Hastighet: ";
  // The command carries the rate as a factor while playback.rate holds percent, so 1.5 goes with
  // 150. A rate outside these four marks no button.
  film_button(out, "rate&value=0.5", "0,5\u00D7", playback.rate == 50);
  film_button(out, "rate&value=1", "1\u00D7", playback.rate == 100);
  film_button(out, "rate&value=1.5", "1,5\u00D7", playback.rate == 150);
  film_button(out, "rate&value=2", "2\u00D7", playback.rate == 200);
  // Audio gets the buttons above but no subtitle controls.
  if (s.media_kind == "video") {
    out += kDot;
    film_button(out, "subtitles", "Undertext");
    out += " <span class=\"meta\">";
    // A missing subtitle file is told before the on/off flag is looked at, so the page never says
    // that subtitles are on when there are none to show.
    if (!s.subtitle_url) {
      out += "ingen undertext";
    } else {
      out += playback.subtitles ? "undertext på" : "undertext av";
    }
    out += "</span> <label>Lägg till (.srt/.vtt) <input type=\"file\" id=\"film-sub\" accept=\".srt,.vtt,text/vtt\"></label>";
  }
  out += "</p>";
}

// An unset end gives an empty value, which lets the field's placeholder show. Zero seconds is a
// set value and is formatted like the rest.
std::string clip_value(const std::optional<std::uint32_t>& seconds) {
  return seconds ? html_escape(format_duration(*seconds)) : std::string();
}

// Each end is filled in by itself, so a clip with only a start shows that start and an empty end
// field.
void clip_range(std::string& out, const PresenterSnapshot& s) {
  out += "<p class=\"clip\">Filmavsnitt: från <input type=\"text\" id=\"clip-start\" size=\"7\" placeholder=\"10:00\" value=\"";
  out += clip_value(s.clip_start);
  out += "\"> till <input type=\"text\" id=\"clip-end\" size=\"7\" placeholder=\"20:00\" value=\"";
  out += clip_value(s.clip_end);
  out += "\"> <button type=\"button\" id=\"clip-apply\">Spela avsnitt</button> <span class=\"meta\">(t.ex. 10:00\u201320:00)</span></p>";
}

// The same markup for each snapshot. The buttons are of type button and stand outside any form, so
// they do nothing until a script handles them; ids and data-kind are what a script can find them
// by, and renaming one here means changing its users too. The media panel starts hidden and the
// song panel visible. The accept lists only narrow the browser's file picker and do not check what
// is sent.
constexpr std::string_view kTools =
    "<div class=\"tools\">"
    "<p class=\"meta\">Tangenter: <code>n</code> nästa, <code>p</code> föregående, <code>b</code> blank, "
    "<code>l</code> live</p>"
    "<p class=\"meta\">OBS Browser Source: <code>/overlay</code></p>"
    "<p>Gudstjänstpaket (mejla hemifrån till kyrkan): <button type=\"button\" id=\"pkg-save\">Spara .zinxz</button> "
    "<input type=\"file\" id=\"pkg-open\" accept=\".zinxz,.zpk,.zpj,.json,application/zip\"></p>"
    "<p>Säkerhetskopia (sånger, bibel, media): <button type=\"button\" id=\"bak-save\">Säkerhetskopia</button> "
    "<input type=\"file\" id=\"bak-open\" accept=\".zinxbak,application/zip\"></p>"
    "<p>CCLI: <span id=\"ccli-info\" class=\"meta\"></span> "
    "<button type=\"button\" id=\"ccli-csv\">Ladda ner rapport</button></p>"
    "<p class=\"lib-tabs\">"
    "<button type=\"button\" class=\"lib-tab\" data-kind=\"songs\">Sånger</button>"
    "<button type=\"button\" class=\"lib-tab\" data-kind=\"bibles\">Bibel</button>"
    "<button type=\"button\" class=\"lib-tab\" data-kind=\"video\">Filmer</button>"
    "<button type=\"button\" class=\"lib-tab\" data-kind=\"audio\">Ljud</button>"
    "<button type=\"button\" class=\"lib-tab\" data-kind=\"image\">Bilder</button>"
    "<button type=\"button\" class=\"lib-tab\" data-kind=\"presentation\">PowerPoint</button>"
    "<button type=\"button\" class=\"lib-tab\" data-kind=\"custom\">Text</button></p>"
    "<div id=\"lib-songs\">"
    "<p><input type=\"search\" id=\"lib-q\" placeholder=\"Amazing grace\"> "
    "<button type=\"button\" id=\"lib-search\">Sök</button> <span id=\"lib-hits\"></span></p>"
    "<p class=\"meta\">Importera Zintra-backup (sånger, bibel, media, text) utan ny certifiering: zip från "
    "datamappen, songs.sqlite eller bibel-sqlite. Inte .zinxbak. "
    "<input type=\"file\" id=\"lib-zintra\" accept=\".sqlite,.db,.zip,application/zip\"></p>"
    "<p><input type=\"text\" id=\"bible-ref\" placeholder=\"Joh 3:16\"> "
    "<button type=\"button\" id=\"bible-add\">Lägg till vers</button></p>"
    "</div>"
    "<div id=\"lib-media\" hidden>"
    "<p><input type=\"search\" id=\"lib-media-q\" placeholder=\"filnamn\"> "
    "<button type=\"button\" id=\"lib-media-search\">Visa</button> "
    "<input type=\"file\" id=\"lib-media-add\" multiple></p>"
    "<p id=\"lib-media-hits\"></p>"
    "</div>"
    "<p>Punkt: <button type=\"button\" id=\"item-remove\">Ta bort aktuell punkt</button></p>"
    "<p class=\"meta\">Släpp text, Word, bild, film, ljud eller PowerPoint från Utforskaren, eller "
    "<input type=\"file\" id=\"dropfile\" multiple accept=\".txt,.text,.md,.docx,.mp4,.webm,.m4v,.mov,.mp3,.wav,"
    ".ogg,.m4a,.png,.jpg,.jpeg,.webp,.gif,.pptx,.ppt,.odp,.zinxz\"></p>"
    "</div>";

// The playlist in the snapshot may be just a part of the running order, so each entry carries its
// own slide number and its place in the list is never used as one.
void running_order(std::string& out, const PresenterSnapshot& s) {
  out += "<aside class=\"korschema\"><h2>Körschema</h2>";
  if (s.playlist.empty()) {
    out += "<p class=\"meta\">Tomt \u2014 välj sång, bibel eller media i biblioteket.</p>";
  } else {
    out += "<ol>";
    for (const auto& entry : s.playlist) {
      const std::string n = std::to_string(entry.index);
      out += entry.index == s.index ? "<li class=\"nu\">" : "<li>";
      out += "<button type=\"button\" class=\"goto\" data-n=\"" + n + "\">" + n + ". " + html_escape(entry.title);
      // A missing label and an empty one are treated alike, so no separator is left dangling after
      // the title.
      if (entry.label && !entry.label->empty()) {
        out += kDot;
        out += html_escape(*entry.label);
      }
      out += "</button></li>";
    }
    out += "</ol>";
    if (s.total > s.playlist.size()) {
      // A long running order is shown around the live slide; the rest is reached by number.
      const std::string first = std::to_string(s.playlist.front().index);
      // The list is known to hold an entry here, so front and back are valid. With entries 40 to
      // 60 of 200 the text reads 40–60 av 200, and the number field goes up to 200, not 60.
      const std::string last = std::to_string(s.playlist.back().index);
      const std::string total = std::to_string(s.total);
      out += "<p class=\"meta\">visar " + first + "\u2013" + last + " av " + total + "</p>";
      out += "<p><input type=\"number\" id=\"goto-n\" min=\"1\" max=\"" + total +
             "\" aria-label=\"Slide nr\"> <button type=\"button\" id=\"goto-go\">Gå till</button></p>";
    }
  }
  out += "</aside>";
}

// A plain POST form with a submit button, so these moves work even without the script. Both the
// action and the text go in unescaped and must be fixed strings.
void nav_form(std::string& out, std::string_view action, std::string_view text) {
  out += "<form method=\"post\" action=\"";
  out += action;
  out += "\"><button type=\"submit\">";
  out += text;
  out += "</button></form>";
}

}  // namespace

std::string render_operator_page(const PresenterSnapshot& s) {
  std::string out;
  // Room for a typical page up front saves repeated growth; a longer page still grows the string
  // as usual.
  out.reserve(16384);
  // The empty data address as icon keeps the browser from asking the server for a favicon.
  out += "<!DOCTYPE html><html lang=\"sv\"><head><meta charset=\"utf-8\"><link rel=\"icon\" href=\"data:,\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>Operatör";
  out += kDot;
  out += html_escape(s.service_title);
  out += "</title><style>";
  out += kStyle;
  out += "</style></head><body><div class=\"wrap\"><main>";
  out += "<p class=\"meta\">";
  out += html_escape(s.service_title);
  out += " \u00B7 slide " + std::to_string(s.index) + "/" + std::to_string(s.total) + " \u00B7 OBS-scen ";
  out += html_escape(s.obs_scene);
  if (s.blank) out += " \u00B7 BLANK";
  out += "</p><pre>";
  // While blank the element stays but is empty, and its minimum height keeps the buttons below
  // from jumping up to the top.
  if (!s.blank) out += escape_lines(s.lines);
  out += "</pre>";
  if (!s.translated.empty()) {
    out += "<pre class=\"tr\">";
    out += escape_lines(s.translated);
    out += "</pre>";
  }
  out += "<div class=\"nav\">";
  nav_form(out, "/api/prev", "Föregående");
  nav_form(out, "/api/next", "Nästa");
  nav_form(out, "/api/blank", "Blank");
  nav_form(out, "/api/live", "Live");
  out += "</div>";
  // The kind of media decides the film buttons and blank hides them, while the clip fields below
  // follow the plugin and stay during blank.
  if (!s.blank && (s.media_kind == "video" || s.media_kind == "audio")) film_controls(out, s);
  if (s.plugin == "media") clip_range(out, s);
  out += kTools;
  out += "</main>";
  running_order(out, s);
  out += "</div><script>";
  // Placed after the markup so that the elements exist when the script runs. It is inserted
  // unescaped, so the script text must not contain a closing script tag, which would end it early.
  out += operator_script();
  out += "</script></body></html>";
  return out;
}

}  // namespace zx::presenter
