/*
 * Builds the audience's HTML pages as strings and draws QR codes as SVG. The listen page is first
 * filled in on the server from one ListenView; its script then polls the feed and rewrites the
 * same elements, so the markup's ids and data attributes and the script's lookups must change
 * together. The install page makes one card per language pair, each with an image address that the
 * browser fetches separately. The functions keep no state between calls, and inserted values pass
 * through esc before they reach the markup.
 */
#include "api/listen_pages.h"

#include <qrcodegen.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "api/translation_state.h"
#include "core/html_escape.h"

namespace zx::api {
namespace {

// Blank modules on each of the four sides, so a code's full width is its own size plus twice this.
constexpr int kQuietZone = 4;
// In pixels; the install page's stylesheet shows the image at the same width.
constexpr int kQrMinimumWidth = 220;

// Serves both element text and attribute values. Attributes on these pages are written in double
// quotes, which is the quote it escapes.
std::string esc(std::string_view text) { return escape_html_with_quotes(text); }

// Shared by the listen page and the refusal page. Both put an h1 in a text class (meta or line),
// hence the inherited weight. The script switches the `old` class on and off, so that name must
// stay the same in both.
constexpr std::string_view kListenStyle =
    "body{margin:0;background:#0b0b0b;color:#f4efe6;"
    "font-family:system-ui,\"Noto Naskh Arabic\",\"Noto Sans Arabic\",Tahoma,sans-serif}"
    "main{max-width:40rem;margin:0 auto;padding:1.5rem 1.25rem}"
    "h1{font-weight:inherit}"
    ".meta{font-size:.8rem;letter-spacing:.12em;text-transform:uppercase;opacity:.7;margin:0 0 1.5rem}"
    ".line{font-size:clamp(1.6rem,6vw,2.6rem);line-height:1.35;margin:0 0 1.25rem}"
    "p{overflow-wrap:anywhere}"
    ".source{font-size:1rem;opacity:.55;margin:0}"
    ".hint,.state{font-size:.9rem;opacity:.7;margin-top:2rem}"
    ".conn{font-size:1rem;margin-top:2rem;color:#ffd8a8}"
    ".old{opacity:.35}";

// The page polls the feed with its own pair and fills in the line. Polls are numbered: a reply
// older than one already shown is dropped. When the last few polls have had no answer (refused,
// failed, or still out), the page says the connection is broken and marks the line it shows as
// not current (its lag hint would count on with false seconds); the first answer after that
// clears both.
constexpr std::string_view kListenScript = R"JS(<script>
(function(){
  var q=new URLSearchParams(location.search);
  var feed="/api/listen?from="+encodeURIComponent(q.get("from")||"")+"&to="+encodeURIComponent(q.get("to")||"");
  var out=document.getElementById("out"),src=document.getElementById("src"),state=document.getElementById("state");
  var conn=document.getElementById("conn");
  var sent=0,shown=0,answered=0,lost=false;
  var LOST_AFTER=3;
  function connection(broken){
    if(broken===lost)return;
    lost=broken;
    conn.hidden=!broken;
    out.classList.toggle("old",broken);
    src.classList.toggle("old",broken);
    if(broken)state.hidden=true;
  }
  function poll(){
    var id=++sent;
    if(id-answered>LOST_AFTER)connection(true);
    fetch(feed,{cache:"no-store"}).then(function(r){
      if(!r.ok)throw new Error(String(r.status));
      return r.json();
    }).then(function(v){
      if(id>answered)answered=id;
      if(id<shown)return;
      shown=id;
      connection(false);
      out.textContent=v.translated||v.source||"";
      // Untranslated, the line is the source: its own language and direction.
      var own=(!v.translated||v.translated===v.source)?"from":"to";
      out.lang=out.dataset[own];
      out.dir=out.dataset[own+"Dir"];
      src.textContent=v.source||"";
      state.textContent=v.hint||"";
      state.hidden=!v.hint;
      document.documentElement.dir=v.rtl?"rtl":"ltr";
    }).catch(function(){});
  }
  setInterval(poll,800);
})();
</script>)JS";

constexpr std::string_view kInstallStyle =
    "body{margin:0;background:#0b0b0b;color:#f4efe6;font-family:system-ui,sans-serif}"
    "main{max-width:72rem;margin:0 auto;padding:2rem 1.25rem}"
    "h1{font-size:1.6rem;margin:0 0 .5rem}"
    ".grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(16rem,1fr));gap:1.25rem;margin-top:1.5rem}"
    ".card{background:#1a1a1a;border-radius:.75rem;padding:1rem;text-align:center}"
    ".card h2{font-size:1.1rem;margin:0 0 .25rem}"
    ".native{opacity:.75;margin:0 0 .75rem}"
    ".card img{background:#fff;width:220px;max-width:100%;border-radius:.25rem}"
    ".url{font-size:.75rem;word-break:break-all;opacity:.7}";

// The query's ampersand is written as &amp; because the address stands inside an HTML attribute;
// the browser turns it back before it asks for the image.
std::string install_card(const zx::translation::LanguagePairStatus& pair) {
  return "<article class=\"card\"><h2>" + esc(pair.label) + "</h2><p class=\"native\">" + esc(pair.label_native) +
         "</p><img alt=\"QR " + esc(pair.label) + "\" src=\"/api/translate/qr?from=" + esc(pair.from) +
         "&amp;to=" + esc(pair.to) + "\"><p class=\"url\">" + esc(pair.listen_url) + "</p></article>";
}

}  // namespace

// Writes the current line straight into the markup, so the page has text before the first poll,
// which comes 800 ms after the script starts, and also where scripts do not run.
std::string render_listen_page(const ListenView& view) {
  std::string html = "<!doctype html>\n<html lang=\"" + esc(view.to) + "\" dir=\"" + (view.rtl ? "rtl" : "ltr") + "\">\n";
  html += "<head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  html += "<link rel=\"icon\" href=\"data:,\">";  // the page has no icon: the browser asks for none
  html += "<title>" + esc(view.label) + "</title><style>";
  html += kListenStyle;
  html += "</style></head>\n<body><main>\n";
  html += "<h1 class=\"meta\">" + esc(view.label) + "</h1>\n";
  // Every text carries its own language and direction, so a Swedish full stop stays at the end of
  // its line on an Arabic or Persian page: the line is the translation, or (untranslated) the
  // source in the pair's other language; the hints are Swedish.
  const std::string from_dir = is_rtl_language(view.from) ? "rtl" : "ltr";
  // The target's direction comes from the record's own rtl flag, while the source's is worked out
  // from its language code.
  const std::string to_dir = view.rtl ? "rtl" : "ltr";
  // The script applies the same test to each reply, so change both together. For a pair from sv to
  // fa with no translation yet, the line shows the source with lang="sv" and dir="ltr", although
  // the page itself is rtl.
  const bool untranslated = view.translated.empty() || view.translated == view.source;
  // The data attributes carry both languages and directions, so the script can switch the line
  // without knowing the pair. It reads data-from-dir as dataset.fromDir and data-to-dir as
  // dataset.toDir.
  html += "<p class=\"line\" id=\"out\" lang=\"" + esc(untranslated ? view.from : view.to) + "\" dir=\"" +
          (untranslated ? from_dir : to_dir) + "\" data-from=\"" + esc(view.from) + "\" data-from-dir=\"" + from_dir +
          "\" data-to=\"" + esc(view.to) + "\" data-to-dir=\"" + to_dir + "\">" +
          esc(view.translated.empty() ? view.source : view.translated) + "</p>\n";
  html += "<p class=\"source\" id=\"src\" lang=\"" + esc(view.from) + "\" dir=\"" + from_dir + "\">" +
          esc(view.source) + "</p>\n";
  // Written even without a hint, only hidden, because the script looks the element up once at the
  // start and later fills it and shows or hides it.
  html += "<p class=\"state\" id=\"state\" lang=\"sv\" dir=\"ltr\"" + std::string(view.hint ? "" : " hidden") + ">" +
          esc(view.hint.value_or("")) + "</p>\n";
  // Starts hidden; the script shows it when polls go unanswered and hides it at the next answer it
  // displays.
  html +=
      "<p class=\"conn\" id=\"conn\" role=\"status\" lang=\"sv\" dir=\"ltr\" hidden>Förbindelsen bröts — försöker "
      "igen</p>\n";
  // Decided once, when the page is rendered. The script does not touch this paragraph, so it stays
  // until the page is loaded again.
  if (!view.service_set) {
    html +=
        "<p class=\"hint\" lang=\"sv\" dir=\"ltr\">Operatören har inte fyllt i API-nyckel ännu — källtexten visas "
        "tills översättningen är "
        "igång.</p>\n";
  }
  html += "</main>\n";
  // Must come after the elements above, since the script looks them up as soon as it runs. If no
  // poll is ever answered, the fourth one finds 4 - 0 > 3 and reports the broken connection, about
  // 3.2 seconds after the start.
  html += kListenScript;
  html += "\n</body>\n</html>\n";
  return html;
}

// A static page without the polling script: there is no valid pair to ask the feed for.
std::string render_listen_refusal_page(std::string_view reason) {
  std::string html = "<!doctype html>\n<html lang=\"sv\">\n";
  html += "<head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  html += "<title>Översättningen finns inte</title><style>";
  html += kListenStyle;
  html += "</style></head>\n<body><main>\n";
  html += "<h1 class=\"line\">Den här översättningen finns inte.</h1>\n";
  html += "<p class=\"source\" id=\"reason\">" + esc(reason) + "</p>\n";
  html += "<p class=\"hint\">Fota QR-koden för ditt språk igen, eller fråga den som sköter tekniken.</p>\n";
  html += "</main>\n</body>\n</html>\n";
  return html;
}

// The cards are drawn whether or not an API key is set; the key only changes the sentence above
// the grid. With no pairs the grid is empty.
std::string render_install_page(const zx::translation::TranslationStatus& status) {
  std::string cards;
  for (const auto& pair : status.pairs) {
    if (!cards.empty()) cards += "\n";
    cards += install_card(pair);
  }
  std::string html = "<!doctype html>\n<html lang=\"sv\">\n";
  html += "<head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  html += "<link rel=\"icon\" href=\"data:,\">";  // the page has no icon: the browser asks for none
  html += "<title>Predikanöversättning · QR</title><style>";
  html += kInstallStyle;
  html += "</style></head>\n<body><main>\n";
  html += "<h1>Fota QR-koden för översättning av predikan</h1>\n<p>";
  html += status.api_key_set ? "API-nyckel är sparad" : "Fyll i API-nyckel i operatören (fliken Översättning)";
  html += ". Svenska ↔ persiska och svenska ↔ arabiska.</p>\n<div class=\"grid\">\n";
  html += cards;
  html += "\n</div>\n</main></body>\n</html>\n";
  return html;
}

Result<std::string, std::string> render_qr_svg(std::string_view text) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  // An optional, because QrCode has no default constructor and the code must outlive the try
  // block.
  std::optional<QrCode> code;
  try {
    // The compact numeric or alphanumeric mode where the whole text allows it, else bytes. A text
    // with a NUL byte goes as bytes whole (the text-mode maker stops at the first NUL).
    const std::string copy(text);
    // c_str() on the copy supplies the ending NUL that a string_view need not have.
    const auto segments = copy.find('\0') == std::string::npos
                              ? QrSegment::makeSegments(copy.c_str())
                              : std::vector<QrSegment>{QrSegment::makeBytes(std::vector<std::uint8_t>(copy.begin(), copy.end()))};
    // Versions 1 to 40 are all allowed and the smallest that fits is used; -1 lets the encoder
    // pick the mask. The last argument, false, keeps level M even where a higher level would fit
    // in the same size. Text too long for version 40 throws.
    code.emplace(QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, 1, 40, -1, false));
  } catch (const std::exception& error) {
    return fail(std::string(error.what()));
  }
  const int modules = code->getSize() + 2 * kQuietZone;
  // Division rounded up, so the width reaches the minimum. A version 1 code has 21 modules, 29
  // with the margins: (220 + 28) / 29 gives 8, and 29 * 8 is 232 px, where 7 would give only 203.
  const int scale = std::max(1, (kQrMinimumWidth + modules - 1) / modules);
  const std::string size = std::to_string(modules * scale);
  const std::string step = std::to_string(scale);
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + size + "\" height=\"" + size +
         "\" viewBox=\"0 0 " + size + " " + size + "\" shape-rendering=\"crispEdges\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n<path d=\"";
  for (int y = 0; y < code->getSize(); ++y) {
    for (int x = 0; x < code->getSize(); ++x) {
      if (!code->getModule(x, y)) continue;
      // Each dark module is a closed square of its own within the single path. At scale 8 the
      // module at 0,0 becomes "M32,32h8v8h-8z", the 32 being four margin modules of 8 px.
      svg += "M" + std::to_string((x + kQuietZone) * scale) + "," + std::to_string((y + kQuietZone) * scale) + "h" +
             step + "v" + step + "h-" + step + "z";
    }
  }
  svg += "\" fill=\"#111111\"/>\n</svg>\n";
  return svg;
}

}  // namespace zx::api
