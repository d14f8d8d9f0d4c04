/*
 * Holds the steps from a query string to the live caption page: parse_overlay_options turns the
 * query into options, render_overlay_page turns those into HTML, and overlay_page puts the result
 * into an HTTP reply. One test compares the default page byte for byte, while the others check
 * parsed fields or look for fragments of the page. The tests share no state, so each can run
 * alone.
 */
#include "captions/overlay_page.h"

#include <gtest/gtest.h>

namespace zx::captions {
namespace {

// An empty query gives the defaults. The adjacent literals join into one string, so even a changed
// space or line end in the page fails here.
TEST(OverlayPage, DefaultPageLineByLine) {
  EXPECT_EQ(render_overlay_page(parse_overlay_options("")),
            "<!doctype html>\n"
            "<html lang=\"sv\"><head><meta charset=\"utf-8\">\n"
            "<link rel=\"icon\" href=\"data:,\">\n"
            "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
            "<title>Live-översättning</title>\n"
            "<style>\n"
            "@font-face{font-family:'Vazirmatn';src:url('/fonts/Vazirmatn-Regular.ttf') format('truetype');"
            "font-weight:400;font-display:swap}\n"
            "@font-face{font-family:'Noto Naskh Arabic';src:url('/fonts/NotoNaskhArabic-Regular.ttf') "
            "format('truetype');font-weight:400;font-display:swap}\n"
            "[lang^=\"fa\"]{font-family:'Vazirmatn','Noto Naskh Arabic','Segoe UI',Tahoma,sans-serif}\n"
            "[lang^=\"ar\"]{font-family:'Noto Naskh Arabic','Vazirmatn','Traditional Arabic','Segoe UI',Tahoma,serif}\n"
            "html,body{margin:0;height:100%;background:transparent;color:#fff;"
            "font-family:system-ui,'Segoe UI',Roboto,'Helvetica Neue',Arial,sans-serif}\n"
            "#live{position:fixed;left:0;right:0;bottom:6%;padding:0 4%;text-align:center}\n"
            ".entry{margin:.25em 0}\n"
            ".text{font-size:48px;line-height:1.35;text-shadow:0 2px 6px #000,0 0 2px #000;overflow-wrap:anywhere}\n"
            ".text.partial{opacity:.55}\n"
            ".visually-hidden{position:absolute;width:1px;height:1px;margin:-1px;overflow:hidden;clip:rect(0 0 0 0);"
            "white-space:nowrap}\n"
            ".text.untranslated{font-style:italic}\n"
            "#label{position:fixed;top:2%;left:3%;font-size:max(14px,16px);opacity:.75;text-shadow:0 1px 3px #000}\n"
            "</style></head>\n"
            "<body data-langs=\"\" data-lines=\"2\" data-fade=\"8\" data-label=\"Automatisk översättning\" "
            "data-stream=\"/live/stream\">\n"
            "<main>\n<h1 class=\"visually-hidden\">Live-översättning</h1>\n"
            "<div id=\"label\"></div>\n"
            "<div id=\"live\" aria-live=\"polite\"></div>\n</main>\n"
            "<script src=\"/overlay/live.js\"></script>\n"
            "</body></html>\n");
}

TEST(OverlayPage, Options) {
  // Numbers outside the range are clamped, while text that is not a usable number gives the
  // default. So lines=0 becomes 1 and lines=20 becomes 8, but 4294967296, one more than 32 bits
  // hold, falls back to 2 instead of 8. In the same way fade=1e9 becomes 600, but inf and 1e400
  // give 8, and 1e-400 counts as 0. A negative fade is clamped to 0, whereas a negative size gives
  // the default 48. Keys are matched with their case, language codes are lowered, and a code such
  // as "xx1" is dropped.
  const struct {
    std::string_view query;
    std::vector<std::string> langs;
    double fade;
    std::uint32_t lines;
    std::uint32_t size;
  } cases[] = {
      {"lang=fa,ar", {"fa", "ar"}, 8, 2, 48},
      {"lang=FA,%20xx1", {"fa"}, 8, 2, 48},
      {"lang=fa&lang=es", {"es"}, 8, 2, 48},  // a later pair wins
      {"lines=0", {}, 8, 1, 48},
      {"lines=20", {}, 8, 8, 48},
      {"lines=abc", {}, 8, 2, 48},
      {"lines=+3", {}, 8, 3, 48},
      {"lines=%203%20", {}, 8, 3, 48},
      {"lines=4294967296", {}, 8, 2, 48},
      {"size=5", {}, 8, 2, 12},
      {"size=1000", {}, 8, 2, 300},
      {"size=-4", {}, 8, 2, 48},
      {"fade=-3", {}, 0, 2, 48},
      {"fade=1e9", {}, 600, 2, 48},
      {"fade=inf", {}, 8, 2, 48},
      {"fade=NaN", {}, 8, 2, 48},
      {"fade=2.5", {}, 2.5, 2, 48},
      {"fade=+.5", {}, 0.5, 2, 48},
      {"fade=1e-400", {}, 0, 2, 48},
      {"fade=1e400", {}, 8, 2, 48},
      {"fade=", {}, 8, 2, 48},
      {"fade=2,5", {}, 8, 2, 48},
      {"fade=0x10", {}, 8, 2, 48},
      {"FADE=3&other=1", {}, 8, 2, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto options = parse_overlay_options(c.query);
    EXPECT_EQ(options.langs, c.langs);
    // Compared exactly, which works because the fractions in the table, 2.5 and 0.5, have exact
    // binary forms.
    EXPECT_EQ(options.fade, c.fade);
    EXPECT_EQ(options.lines, c.lines);
    EXPECT_EQ(options.size, c.size);
    // No query in the table sets a label, so the default must survive whatever else is given.
    EXPECT_EQ(options.label, "Automatisk översättning");
  }
}

TEST(OverlayPage, NumbersAndLabelOnThePage) {
  // The label's font size fits a third of the text size with a floor of 14: 60 gives 20, while 30
  // gives 14 and not 10. Fades print without an exponent or a negative zero. An empty label stays
  // empty and does not bring back the default. In the last case a line feed, a DEL and U+0085,
  // which is two bytes in UTF-8, all disappear.
  const struct {
    std::string_view query;
    std::vector<std::string_view> parts;
  } cases[] = {
      {"size=30", {".text{font-size:30px;", "font-size:max(14px,14px)"}},
      {"size=60", {"font-size:max(14px,20px)"}},
      {"fade=2.5&lines=3", {"data-lines=\"3\" data-fade=\"2.5\""}},
      {"fade=600", {"data-fade=\"600\""}},
      {"fade=0.0001", {"data-fade=\"0.0001\""}},
      {"fade=-0", {"data-fade=\"0\""}},
      {"lang=fa,ar", {"data-langs=\"fa,ar\""}},
      {"label=%22Hej%22%20%3Cb%3E%20%26%20'", {"data-label=\"&quot;Hej&quot; &lt;b&gt; &amp; &#39;\""}},
      {"label=", {"data-label=\"\""}},
      {"label=a%0Ab%7Fc%C2%85d", {"data-label=\"abcd\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto page = render_overlay_page(parse_overlay_options(c.query));
    for (const auto part : c.parts) EXPECT_NE(page.find(part), std::string::npos) << part;
    // the font rules are there whatever the languages
    EXPECT_NE(page.find("[lang^=\"fa\"]"), std::string::npos);
    EXPECT_NE(page.find("[lang^=\"ar\"]"), std::string::npos);
    EXPECT_NE(page.find("@font-face{font-family:'Noto Naskh Arabic'"), std::string::npos);
  }
}

TEST(OverlayPage, LabelIsCutAfterItsControlCharactersAreGone) {
  std::string query = "label=";
  // Every tenth step adds a control character and a two-byte letter, so 100 visible characters
  // remain once the controls are gone.
  for (int i = 0; i < 100; ++i) query += i % 10 == 0 ? "%01%C3%A5" : "x";
  const auto options = parse_overlay_options(query);
  std::string expected;
  // The limit counts characters, not bytes: these 80 take 88 bytes. Cutting before the controls
  // were removed would leave 72, since eight of the first 80 characters are controls.
  for (int i = 0; i < 80; ++i) expected += i % 10 == 0 ? "å" : "x";
  EXPECT_EQ(options.label, expected);
}

TEST(OverlayPage, Reply) {
  http::RouteRequest request;
  request.method = "GET";
  request.target = "/overlay/live?lines=3";
  const auto reply = overlay_page(request);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers, (http::HeaderList{{"Content-Type", "text/html; charset=utf-8"},
                                             {"Cache-Control", "no-store"},
                                             {"Content-Security-Policy", std::string(kOverlayPolicy)},
                                             {"Referrer-Policy", "no-referrer"}}));
  // The part of the target after "?" must reach the options, so the body equals the page rendered
  // from it directly.
  EXPECT_EQ(reply.body, render_overlay_page(parse_overlay_options("lines=3")));
  // Spelled out because the header check above compares with the constant itself and would follow
  // any change to it. The page needs the inline style permission for its style block, and 'self'
  // for its script and fonts.
  EXPECT_EQ(kOverlayPolicy,
            "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'");
}

}  // namespace
}  // namespace zx::captions
