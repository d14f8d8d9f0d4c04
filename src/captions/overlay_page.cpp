/*
 * Builds the overlay page from the request's query. overlay_page parses the query into options,
 * renders them as HTML and adds the headers. Parsing brings the numbers within bounds and
 * rendering escapes the texts, so options that don't come from the parser are not bounded. The
 * script gets its settings from data attributes on the body.
 */
#include "captions/overlay_page.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "captions/live_stream.h"
#include "core/ascii.h"
#include "core/html_escape.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "http/api_response.h"
#include "http/query.h"
#include "presenter/film_time.h"
#include "translation/caption.h"

namespace zx::captions {

std::string plain_decimal(double value) {
  // Negative zero compares equal to 0 as well, so it never prints as "-0".
  if (value == 0) return "0";
  // Without an exponent the largest double has 309 digits and the smallest needs 324 decimals, so
  // 400 characters are enough.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

OverlayOptions parse_overlay_options(std::string_view query) {
  OverlayOptions options;
  // A later pair replaces the earlier one even when it can't be read: "fade=3&fade=x" gives the
  // default 8, not 3.
  for (const auto& [raw_name, raw_value] : http::form_pairs(query)) {
    const auto name = decode_utf8_lossy(raw_name);
    const auto value = decode_utf8_lossy(raw_value);
    if (name == "lang") {
      options.langs = parse_language_list(value);
    } else if (name == "label") {
      options.label = presenter::take_printable_chars(value, 80);
    } else if (name == "fade") {
      const auto fade = parse_decimal(trim_white_space(value));
      // Infinity and NaN count as unreadable and are sorted out before the clamp, which can't
      // bound NaN. -5 becomes 0 and 9999 becomes 600.
      options.fade = fade && std::isfinite(*fade) ? std::clamp(*fade, 0.0, 600.0) : 8.0;
      if (options.fade == 0) options.fade = 0;  // no "-0" on the page
    } else if (name == "lines") {
      const auto lines = parse_unsigned<std::uint32_t>(trim_white_space(value));
      // Only an unreadable number gives the default: 0 becomes 1, 99 becomes 8 and "x" becomes 2.
      options.lines = !lines ? 2 : std::clamp<std::uint32_t>(*lines, 1, 8);
    } else if (name == "size") {
      const auto size = parse_unsigned<std::uint32_t>(trim_white_space(value));
      options.size = !size ? 48 : std::clamp<std::uint32_t>(*size, 12, 300);
    }
  }
  return options;
}

std::string render_overlay_page(const OverlayOptions& options) {
  std::string langs;
  for (const auto& lang : options.langs) {
    if (!langs.empty()) langs += ',';
    langs += lang;
  }
  // A third of the caption size but at least 14: 48 gives 16, while 30 would give 10 and gets 14.
  const auto label_size = std::max<std::uint32_t>(options.size / 3, 14);

  std::string page;
  page.reserve(2048);
  page += "<!doctype html>\n";
  page += "<html lang=\"sv\"><head><meta charset=\"utf-8\">\n";
  page += "<link rel=\"icon\" href=\"data:,\">\n";  // no icon: the browser asks for none
  page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
  page += "<title>Live-översättning</title>\n";
  page += "<style>\n";
  page += zx::translation::font_face_css("/fonts");
  // The selector matches by prefix, so "fa-IR" gets the Persian font too. Other languages inherit
  // the body's font.
  for (const std::string_view code : {"fa", "ar"}) {
    page += fmt::format("[lang^=\"{}\"]{{font-family:{}}}\n", code, zx::translation::font_family_for(code));
  }
  page += fmt::format("html,body{{margin:0;height:100%;background:transparent;color:#fff;font-family:{}}}\n",
                      zx::translation::font_family_for("sv"));
  page += "#live{position:fixed;left:0;right:0;bottom:6%;padding:0 4%;text-align:center}\n";
  page += ".entry{margin:.25em 0}\n";
  // Text that goes through fmt::format needs its CSS braces doubled; the plain strings around it
  // don't.
  page += fmt::format(
      ".text{{font-size:{}px;line-height:1.35;text-shadow:0 2px 6px #000,0 0 2px #000;overflow-wrap:anywhere}}\n",
      options.size);
  page += ".text.partial{opacity:.55}\n";
  // The page's heading is read, not shown.
  page +=
      ".visually-hidden{position:absolute;width:1px;height:1px;margin:-1px;overflow:hidden;clip:rect(0 0 0 0);"
      "white-space:nowrap}\n";
  page += ".text.untranslated{font-style:italic}\n";
  page += fmt::format(
      "#label{{position:fixed;top:2%;left:3%;font-size:max(14px,{}px);opacity:.75;text-shadow:0 1px 3px #000}}\n",
      label_size);
  page += "</style></head>\n";
  // Escaping keeps a quote in the label from ending its attribute.
  page += fmt::format(
      "<body data-langs=\"{}\" data-lines=\"{}\" data-fade=\"{}\" data-label=\"{}\" data-stream=\"/live/stream\">\n",
      html_escape(langs), options.lines, plain_decimal(options.fade), html_escape(options.label));
  page += "<main>\n<h1 class=\"visually-hidden\">Live-översättning</h1>\n";
  page += "<div id=\"label\"></div>\n";
  page += "<div id=\"live\" aria-live=\"polite\"></div>\n</main>\n";
  // The script comes after the elements it fills, so they exist when it runs.
  page += "<script src=\"/overlay/live.js\"></script>\n";
  page += "</body></html>\n";
  return page;
}

http::HttpReply overlay_page(const http::RouteRequest& request) {
  http::ApiResponse response;
  response.content_type = http::kHtmlContentType;
  response.body = render_overlay_page(parse_overlay_options(http::target_query(request.target)));
  // The policy allows inline styles, which the page uses, but scripts only from the page's own
  // origin; an inline script added to the page would not run.
  return http::insert_headers(http::to_http_response(std::move(response)),
                              {{"Cache-Control", "no-store"},
                               {"Content-Security-Policy", std::string(kOverlayPolicy)},
                               {"Referrer-Policy", "no-referrer"}});
}

}  // namespace zx::captions
