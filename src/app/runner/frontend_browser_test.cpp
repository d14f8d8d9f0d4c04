// The operator's front-end (the bundle built into the program, served at "/") in headless
// Chromium against the real live program: it loads whole, shows the areas and the live slide,
// steers the service, sends uploads, shows the server's errors where the operator acted, and
// asks for the operator key when the server wants it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/runner/browser_fixture.h"

namespace zx::app::runner {
namespace {

using nlohmann::json;
using testing::js_text;
using testing::psalm_bible;
using testing::read_json;

class FrontEnd : public testing::LiveInBrowser {
 protected:
  json slides() const override {
    json slides = json::array();
    for (int i = 1; i <= 8; ++i) slides.push_back(testing::custom_slide("Ord", {"ord " + std::to_string(i)}));
    return slides;
  }

  // The front-end at "/", once it has drawn the live state.
  std::string open_front_end(std::string_view path = "/") {
    auto page = open(path);
    EXPECT_TRUE(wait(page, "document.documentElement.dataset.ready === '1'")) << js(page, "document.body.innerText");
    return page;
  }

  static std::string text_of(std::string_view selector) {
    return "(document.querySelector(" + js_text(selector) + ") || {}).textContent";
  }
  // Clicks the button with this text inside `scope` (a selector).
  static std::string click(std::string_view scope, std::string_view label) {
    return "(() => { const b = [...document.querySelectorAll(" + js_text(std::string(scope) + " button") +
           ")].find((e) => e.textContent === " + js_text(label) + "); if (!b) return false; b.click(); return true; })()";
  }
  // Puts a file into a file field and tells the page it changed.
  static std::string choose(std::string_view input, std::string_view name, std::string_view content) {
    return "(() => { const files = new DataTransfer(); files.items.add(new File([" + js_text(content) + "], " +
           js_text(name) + ")); const input = document.querySelector(" + js_text(input) +
           "); input.files = files.files; input.dispatchEvent(new Event('change')); return true; })()";
  }
  static std::string key(std::string_view target, std::string_view key) {
    return std::string(target) + ".dispatchEvent(new KeyboardEvent('keydown', {key: '" + std::string(key) +
           "', bubbles: true, cancelable: true})); true";
  }
  // The message line of the group (fieldset) whose legend starts with `legend`.
  static std::string group_message(std::string_view area, std::string_view legend) {
    return "(() => { const g = [...document.querySelectorAll('#area-" + std::string(area) +
           " fieldset')].find((f) => f.querySelector('legend').textContent.startsWith(" + js_text(legend) +
           ")); const m = g && g.querySelector(':scope > .msg'); return m ? m.className + '|' + m.textContent : null; })()";
  }
  inline static const std::string kLiveRow = "document.querySelector('#order li.live button').dataset.n";
};

TEST_F(FrontEnd, LoadsWholeFromTheBuiltInBundle) {
  const auto page = open_front_end();
  EXPECT_EQ(value(page, "document.documentElement.lang"), "sv");
  EXPECT_EQ(value(page, "document.title"), "zintrax \u00B7 Operat\u00F6r");
  EXPECT_EQ(value(page, "document.characterSet"), "UTF-8");
  EXPECT_EQ(value(page, "document.querySelector('meta[name=viewport]').content"), "width=device-width, initial-scale=1");
  // Every file the page asked for was there: the page itself, its scripts and style sheet.
  const auto loaded = value(page, "performance.getEntriesByType('navigation').concat(performance.getEntriesByType("
                                  "'resource')).map((e) => [e.name.replace(location.origin, ''), e.responseStatus])");
  ASSERT_TRUE(loaded.is_array()) << loaded;
  bool saw_style = false;
  bool saw_script = false;
  for (const auto& entry : loaded) {
    EXPECT_EQ(entry[1], 200) << entry[0];
    saw_style = saw_style || entry[0] == "/assets/index-Bcp1FVe3.css";
    saw_script = saw_script || entry[0] == "/assets/index-CmhCJpZb.js";
  }
  EXPECT_TRUE(saw_style && saw_script) << loaded;
  EXPECT_EQ(value(page, "getComputedStyle(document.body).fontFamily.includes('system-ui')"), true);

  // The twelve areas of the control window, in its order.
  EXPECT_EQ(value(page, "[...document.querySelectorAll('[role=tab]')].map((t) => t.textContent).join(',')"),
            "Gudstj\u00E4nst,Bibliotek,Bibel,Mixer,S\u00E4ndning,NDI,OBS,Inspelning,\u00D6vers\u00E4ttning,CCLI,Sal,Backup");
  EXPECT_EQ(value(page, "document.querySelectorAll('section.area').length"), 12);
  EXPECT_EQ(value(page, "getComputedStyle(document.querySelector('#area-gudstjanst .keys-help')).display"), "block");
  // The live slide, the next one, and the running order with the live row marked.
  EXPECT_TRUE(wait(page, text_of("#now-lines") + " === 'ord 1'")) << js(page, text_of("#now-lines"));
  EXPECT_EQ(value(page, text_of("#next-lines")), "ord 2");
  EXPECT_EQ(value(page, text_of("#now-state")), "LIVE");
  EXPECT_EQ(value(page, "document.querySelectorAll('#order li').length"), 8);
  EXPECT_EQ(value(page, "document.querySelector('#order li[aria-current=true] button').dataset.n"), "1");
  EXPECT_EQ(value(page, text_of("#strip-pos")), "1 / 8");
  // The pages to open, and the OBS script.
  EXPECT_EQ(value(page, "[...document.querySelectorAll('nav.pages a')].map((a) => a.getAttribute('href')).join(' ')"),
            "/projector /stage /overlay /overlay/lower-third /tv /camera /install /obs/zintrax.lua");
  // Another area is one click away and its state is read from the server.
  js(page, "document.getElementById('tab-sal').click(); true");
  EXPECT_TRUE(wait(page, "!document.getElementById('area-sal').hidden && document.getElementById('area-gudstjanst').hidden"));
  EXPECT_TRUE(wait(page, "document.querySelectorAll('#sal-status dt').length > 0")) << js(page, "document.body.innerText");
  EXPECT_EQ(value(page, "location.hash"), "#sal");
  screenshot("/", "operator", "frontend");
}

TEST_F(FrontEnd, StepsTheServiceWithButtonsKeysAndRows) {
  const auto page = open_front_end();
  const std::string now = text_of("#now-lines");
  js(page, click("#area-gudstjanst", "Ta nästa"));
  ASSERT_TRUE(wait(page, now + " === 'ord 2'")) << js(page, now);
  EXPECT_EQ(value(page, kLiveRow), "2");
  // The keys of the control window.
  const struct {
    std::string_view key, lines, state;
  } steps[] = {{"ArrowRight", "ord 3", "LIVE"}, {" ", "ord 4", "LIVE"}, {"ArrowLeft", "ord 3", "LIVE"},
               {"b", "(blankat \u2013 salen ser ingen text)", "BLANK"}, {"L", "ord 3", "LIVE"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    js(page, key("document", step.key));
    ASSERT_TRUE(wait(page, now + " === " + js_text(step.lines) + " && " + text_of("#now-state") + " === " +
                               js_text(step.state)))
        << js(page, now);
  }
  // Typing in a field and a key with Ctrl steer nothing; the blank after them shows they were handled.
  js(page, "document.getElementById('tab-bibliotek').click(); true");
  js(page, key("document.getElementById('bibliotek-q')", "ArrowRight"));
  js(page, "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight', ctrlKey: true, bubbles: true})); true");
  js(page, key("document", "b"));
  ASSERT_TRUE(wait(page, text_of("#strip-state") + " === 'BLANK'"));
  EXPECT_EQ(value(page, text_of("#strip-pos")), "3 / 8");
  js(page, key("document", "l"));
  // A row of the running order goes live when clicked.
  js(page, "document.getElementById('tab-gudstjanst').click(); document.querySelector('#order button[data-n=\"6\"]').click(); true");
  ASSERT_TRUE(wait(page, kLiveRow + " === '6'"));
  EXPECT_EQ(value(page, now), "ord 6");
  // A change made elsewhere (the window, another phone) shows within a poll or two.
  ASSERT_EQ(post("/api/next"), 200);
  EXPECT_TRUE(wait(page, now + " === 'ord 7' && " + std::string(kLiveRow) + " === '7'"));
  // The top strip's buttons work from every area.
  js(page, "document.getElementById('tab-backup').click(); document.getElementById('strip-prev').click(); true");
  EXPECT_TRUE(wait(page, text_of("#strip-pos") + " === '6 / 8'"));
}

TEST_F(FrontEnd, ImportsABibleAndAddsAPassage) {
  const auto page = open_front_end("/#bibel");
  ASSERT_TRUE(wait(page, "!document.getElementById('area-bibel').hidden"));
  // Importing without a file says so where the operator acted.
  js(page, click("#area-bibel", "Importera bibel"));
  ASSERT_TRUE(wait(page, group_message("bibel", "Importera") + " === 'msg err|välj en fil först'"))
      << js(page, group_message("bibel", "Importera"));
  // A bible file that holds no verse: the server's own words.
  js(page, choose("#bibel-biblefile", "tom.xml", "<XMLBIBLE/>"));
  js(page, click("#area-bibel", "Importera bibel"));
  ASSERT_TRUE(wait(page, group_message("bibel", "Importera") + " === 'msg err|hittade inga verser i filen'"))
      << js(page, group_message("bibel", "Importera"));
  // The real one, with a name with letters beyond ASCII.
  js(page, choose("#bibel-biblefile", "Testbibeln \u00E5\u00E4\u00F6.xml", psalm_bible()));
  js(page, click("#area-bibel", "Importera bibel"));
  ASSERT_TRUE(wait(page, group_message("bibel", "Importera") + " === 'msg ok|Testbibeln är importerad'"))
      << js(page, group_message("bibel", "Importera"));
  EXPECT_TRUE(wait(page, "document.querySelector('#bible-list') && document.querySelector('#bible-list').textContent.includes('Testbibeln')"));

  // A passage into the service, then live.
  js(page, "document.getElementById('bibel-ref').value = 'Ps 23'; true");
  js(page, click("#area-bibel", "Lägg till i gudstjänsten"));
  ASSERT_TRUE(wait(page, "document.querySelectorAll('#order li').length === 9"))
      << js(page, group_message("bibel", "Bibelställe"));
  js(page, click("#area-bibel", "Visa live"));
  ASSERT_TRUE(wait(page, text_of("#now-lines") + ".includes('vers 6')")) << js(page, text_of("#now-lines"));
  EXPECT_EQ(value(page, group_message("bibel", "Bibelställe")), "msg ok|visas live");
  // An unknown book: the server's error beside the passage field.
  js(page, "document.getElementById('bibel-ref').value = 'Xyz 99'; true");
  js(page, click("#area-bibel", "Visa live"));
  ASSERT_TRUE(wait(page, "(" + group_message("bibel", "Bibelställe") + " || '').startsWith('msg err|')"));
  EXPECT_NE(value(page, group_message("bibel", "Bibelställe")), "msg err|");
  // Search finds the verse and adds it.
  js(page, "document.getElementById('bibel-ref').value = 'Ps 23:4'; true");
  js(page, click("#area-bibel", "Sök"));
  ASSERT_TRUE(wait(page, "document.querySelectorAll('#bible-hits li').length === 1")) << js(page, group_message("bibel", "Bibelställe"));
  EXPECT_TRUE(value(page, text_of("#bible-hits li")).get<std::string>().find("vers 4") != std::string::npos);
}

TEST_F(FrontEnd, UploadsFilesAndShowsTheServersErrors) {
  const auto page = open_front_end();
  // A text file to the service: it is the last slide, and the name went percent-encoded.
  js(page, choose("#gudstjanst-file", "V\u00E4lkommen h\u00E4r.txt", "V\u00E4lkommen\n\nN\u00E5d och frid"));
  js(page, click("#area-gudstjanst", "Lägg till och visa"));
  ASSERT_TRUE(wait(page, group_message("gudstjanst", "Filer") + " === 'msg ok|filen visas nu live (slide 9 av 10)'"))
      << js(page, group_message("gudstjanst", "Filer"));
  ASSERT_TRUE(wait(page, "document.querySelectorAll('#order li').length > 8"));
  EXPECT_TRUE(value(page, text_of("#order li:last-child")).get<std::string>().find("V\u00E4lkommen") != std::string::npos)
      << js(page, text_of("#order"));
  // A backup that is not one: the server's refusal, in Swedish, beside the backup's buttons.
  js(page, "document.getElementById('tab-backup').click(); window.confirm = () => true; true");
  js(page, choose("#backup-restore", "sakerhetskopia.zinxbak", "inte en zip"));
  js(page, click("#area-backup", "Återställ backup"));
  ASSERT_TRUE(wait(page, group_message("backup", "Backup") + " === 'msg err|filen är inte en zintrax-säkerhetskopia (.zinxbak)'"))
      << js(page, group_message("backup", "Backup"));
  // A subtitle file that is too large for its route: the server's refusal, naming the subtitles' limit.
  js(page, "document.getElementById('tab-gudstjanst').click(); true");
  js(page, "(() => { const files = new DataTransfer(); files.items.add(new File([new Uint8Array(2 * 1024 * 1024 + 1)], "
           "'stor.srt')); const input = document.getElementById('gudstjanst-subtitle'); input.files = files.files; "
           "return true; })()");
  js(page, click("#area-gudstjanst", "Lägg till undertext"));
  ASSERT_TRUE(wait(page, "(" + group_message("gudstjanst", "Undertext") + " || '').startsWith('msg err|')"));
  EXPECT_EQ(value(page, group_message("gudstjanst", "Undertext")), "msg err|undertextfilen är för stor (max 2 MB)");
  // The server gone: the operator is told so.
  live_->stop();
  live_.reset();
  js(page, click("#area-gudstjanst", "Ta nästa"));
  EXPECT_TRUE(wait(page, group_message("gudstjanst", "Styr") + " === 'msg err|kunde inte nå servern – kontrollera nätverket'"))
      << js(page, group_message("gudstjanst", "Styr"));
  EXPECT_TRUE(wait(page, "!document.getElementById('offline').hidden"));
}

// The two live-text boxes (the hall's slide, the next one) are stops for Tab, and named regions,
// only while they hold text: on the first slide both, on the last the hall's alone, with an empty
// service neither (a stop of 0 px, announced as an empty region, would be of no use). The
// projector's text box likewise.
TEST_F(FrontEnd, TheLiveTextBoxesAreStopsOnlyWhileTheyHoldText) {
  const auto page = open_front_end();
  const auto projector = open("/projector");
  const std::string stops =
      "[...document.querySelectorAll('#now-lines, #next-lines')].filter((e) => e.tabIndex === 0 && "
      "e.getAttribute('role') === 'region' && e.getAttribute('aria-label')).map((e) => e.id)";
  const std::string unnamed =
      "[...document.querySelectorAll('#now-lines, #next-lines')].filter((e) => e.tabIndex !== 0 && "
      "(e.hasAttribute('role') || e.hasAttribute('aria-label'))).length";
  const struct {
    std::string_view name;
    std::string_view request;  // what the operator does first
    std::string_view position;
    json stops;
    bool projector_stop;
  } cases[] = {
      {"first slide", "", "1 / 8", json::array({"now-lines", "next-lines"}), true},
      {"last slide", "/api/goto?n=8", "8 / 8", json::array({"now-lines"}), true},
      {"empty service", "/api/remove", "tom gudstjänst", json::array(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.request.empty()) {
      ASSERT_EQ(post(c.request), 200);
    }
    ASSERT_TRUE(wait(page, text_of("#strip-pos") + " === " + js_text(c.position))) << js(page, text_of("#strip-pos"));
    EXPECT_TRUE(wait(page, "JSON.stringify(" + stops + ") === " + js_text(c.stops.dump()))) << js(page, stops);
    EXPECT_EQ(value(page, unnamed), 0);
    EXPECT_TRUE(wait(projector, std::string(c.projector_stop ? "" : "!") +
                                    "document.querySelector('.content').hasAttribute('tabindex')"));
  }
  // The service filled again: the boxes are stops again.
  js(page, choose("#gudstjanst-file", "psalm.txt", "Nåd och frid\n\nAmen"));
  js(page, click("#area-gudstjanst", "Lägg till och visa"));
  EXPECT_TRUE(wait(page, "JSON.stringify(" + stops + ") === '[\"now-lines\",\"next-lines\"]'")) << js(page, stops);
}

// "Skicka rad" and "Lyssna 6 s" say what the server answered: a line shown without some languages,
// for a later line came before their translation, names them, as the control window does.
TEST_F(FrontEnd, ALineSentNamesTheLanguagesALaterLineCameBefore) {
  const auto page = open_front_end("/#oversattning");
  ASSERT_TRUE(wait(page, "!document.getElementById('area-oversattning').hidden"));
  const struct {
    std::string_view button;
    json reply;
    std::string_view message;
  } cases[] = {
      {"Skicka rad", {{"source", "Frid"}, {"translations", {{"fa", "x"}}}}, "msg ok|raden visas på projektorn"},
      {"Skicka rad",
       {{"source", "Frid"}, {"superseded", {"ar"}}},
       "msg ok|raden visades på projektorn; nästa rad kom före översättningen till ar"},
      {"Skicka rad",
       {{"source", "Frid"}, {"pending", {"es"}}, {"superseded", {"fa", "ar"}}},
       "msg ok|raden visades på projektorn; nästa rad kom före översättningen till fa, ar"},
      {"Lyssna 6 s", {{"source", "Frid"}}, "msg ok|talet visas på projektorn"},
      {"Lyssna 6 s",
       {{"source", "Frid"}, {"superseded", {"es"}}},
       "msg ok|talet visades på projektorn; nästa rad kom före översättningen till es"},
  };
  js(page, "window.__fetch = window.fetch; true");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    // The server's answer to the line (its shape is the caption routes' own, tested with them).
    js(page,
       "window.fetch = (u, o) => String(u).startsWith('/api/translate/caption') || "
       "String(u).startsWith('/api/translate/listen') ? Promise.resolve(new Response(" +
           js_text(c.reply.dump()) + ", {status: 200})) : window.__fetch(u, o); true");
    js(page, "document.getElementById('oversattning-text').value = 'Frid'; true");
    ASSERT_EQ(value(page, click("#area-oversattning fieldset", c.button)), true);
    const std::string message = group_message("oversattning", "Rad och slides");
    EXPECT_TRUE(wait(page, message + " === " + js_text(c.message))) << js(page, message);
  }
}

TEST_F(FrontEnd, FitsAPhone) {
  const auto page = open_sized("/", 390, 844, true);
  ASSERT_TRUE(wait(page, "document.documentElement.dataset.ready === '1'"));
  // Nothing is wider than the phone, whichever area is open.
  for (const std::string area : {"gudstjanst", "bibliotek", "bibel", "sandning", "sal", "oversattning"}) {
    SCOPED_TRACE(area);
    js(page, "document.getElementById('tab-" + area + "').click(); true");
    EXPECT_TRUE(wait(page, "document.documentElement.scrollWidth <= 390")) << js(page, "document.documentElement.scrollWidth");
  }
  // The buttons are large enough for a finger; the key help, of no use without keys, is not shown.
  EXPECT_EQ(value(page, "document.getElementById('strip-next').getBoundingClientRect().height >= 44"), true);
  EXPECT_EQ(value(page, "getComputedStyle(document.querySelector('#area-gudstjanst .keys-help')).display"), "none");
  screenshot("/", "operator-phone", "frontend", "390,844");
}

// The program started with a service of 5,000 slides, the most a running order holds: the state
// carries the fifty around the live slide, and the page reads any other part of the list.
class LongFrontEnd : public FrontEnd {
 protected:
  json slides() const override {
    json slides = json::array();
    for (int i = 1; i <= 5000; ++i) slides.push_back(testing::custom_slide("Rad", {"rad " + std::to_string(i)}));
    return slides;
  }
};

TEST_F(LongFrontEnd, TheRunningOrderReachesAnySlideOfTheLongestService) {
  const auto page = open_front_end();
  ASSERT_TRUE(wait(page, text_of("#order-range") + " === 'visar 1–50 av 5000'")) << js(page, text_of("#order-range"));
  EXPECT_EQ(value(page, "document.querySelectorAll('#order li').length"), 50);
  // Page by page, and straight to a number.
  js(page, "document.getElementById('order-later').click(); true");
  ASSERT_TRUE(wait(page, text_of("#order-range") + " === 'visar 51–100 av 5000'")) << js(page, text_of("#order-range"));
  js(page, "document.getElementById('order-find').value = '4000'; document.getElementById('order-show').click(); true");
  ASSERT_TRUE(wait(page, "!!document.querySelector('#order button[data-n=\"4000\"]')"))
      << js(page, text_of("#order-range"));
  // The page shown stays while the polls go on, until a row is chosen.
  js(page, "document.querySelector('#order button[data-n=\"4000\"]').click(); true");
  ASSERT_TRUE(wait(page, kLiveRow + " === '4000'")) << js(page, text_of("#order-range"));
  EXPECT_EQ(value(page, text_of("#now-lines")), "rad 4000");
  EXPECT_TRUE(wait(page, text_of("#order-range") + " === 'visar 3990–4039 av 5000'"))
      << js(page, text_of("#order-range"));
  // Back towards the start, and to the live slide again.
  js(page, "document.getElementById('order-earlier').click(); true");
  ASSERT_TRUE(wait(page, text_of("#order-range") + " === 'visar 3940–3989 av 5000'"))
      << js(page, text_of("#order-range"));
  js(page, "document.getElementById('order-live').click(); true");
  EXPECT_TRUE(wait(page, text_of("#order-range") + " === 'visar 3990–4039 av 5000'"));
}

// Records every request the page sends (method, address, text body) and, per address (less the
// time a picture's address ends with), the most requests of it that were open at once.
constexpr std::string_view kRecordRequests = R"((() => {
  window.__sent = []; window.__open = {}; window.__mostOpen = {};
  const send = window.fetch;
  window.fetch = (u, o) => {
    const url = String(u); const route = url.replace(/[?&]t=\d+$/, '');
    window.__sent.push({ method: (o && o.method) || 'GET', url, body: o && typeof o.body === 'string' ? o.body : null });
    window.__open[route] = (window.__open[route] || 0) + 1;
    window.__mostOpen[route] = Math.max(window.__mostOpen[route] || 0, window.__open[route]);
    const done = () => { window.__open[route]--; };
    return send(u, o).then((r) => r.blob().then((b) => { done(); return new Response(b, { status: r.status, statusText: r.statusText, headers: r.headers }); }),
                           (e) => { done(); throw e; });
  };
  return true;
})())";

// Sets a field's value as the operator would (the page hears it).
std::string fill(std::string_view id, std::string_view text) {
  return "(() => { const e = document.getElementById(" + js_text(id) + "); e.value = " + js_text(text) +
         "; e.dispatchEvent(new Event('input', {bubbles: true})); e.dispatchEvent(new Event('change', {bubbles: true})); return true; })()";
}

// One control of the areas the window also has: what the operator fills in and presses, the
// request the page must send (none when `method` is empty: the page refuses it itself), and the
// message beside the control.
struct ControlCase {
  std::string name;
  std::string area;    // the tab
  std::vector<std::pair<std::string, std::string>> fields;  // element id, text
  std::string legend;  // the group, by the start of its legend
  std::string button;
  std::string method, url;
  json body;           // the JSON body sent, or null when none is expected
  std::string message; // "msg ok|…" or "msg err|…"
};

class FrontEndControls : public FrontEnd {
 protected:
  // The bible's add of Ps 23:1 from its area: it says the passage is added last and not shown yet.
  void add_psalm_passage(const std::string& page) {
    ASSERT_EQ(post("/api/bible/import?name=Testbibeln", psalm_bible(), "X-Filename: psalm.xml\r\n"), 200);
    js(page, "document.getElementById('tab-bibel').click(); true");
    ASSERT_EQ(value(page, fill("bibel-ref", "Ps 23:1")), true);
    js(page, click("#area-bibel", "Lägg till i gudstjänsten"));
    ASSERT_TRUE(wait(page, "(" + group_message("bibel", "Bibelställe") + " || '').startsWith('msg ok|')"));
    EXPECT_EQ(value(page, group_message("bibel", "Bibelställe")), "msg ok|tillagt sist i gudstjänsten (visas inte än)");
  }

  // Runs the cases in order on one page.
  void run(const std::string& page, const std::vector<ControlCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      js(page, "document.getElementById('tab-" + c.area + "').click(); true");
      ASSERT_TRUE(wait(page, "!document.getElementById('area-" + c.area + "').hidden"));
      for (const auto& [id, text] : c.fields) ASSERT_EQ(value(page, fill(id, text)), true) << id;
      const int mark = value(page, "window.__sent.length").get<int>();
      const std::string after = "window.__sent.slice(" + std::to_string(mark) + ")";
      ASSERT_EQ(value(page, click("#area-" + c.area + " fieldset", c.button)), true) << c.button;
      const std::string message = group_message(c.area, c.legend);
      ASSERT_TRUE(wait(page, "(" + message + " || '').startsWith('msg ok|') || (" + message + " || '').startsWith('msg err|')"))
          << js(page, message);
      EXPECT_EQ(value(page, message), c.message);
      const std::string sent = after + ".filter((e) => e.url.startsWith('/api/') && e.url !== '/api/state' && !e.url.includes('preview.bmp') &&"
                                       " !e.url.includes('folj=1'))";
      if (c.method.empty()) {
        EXPECT_EQ(value(page, sent + ".length"), 0) << js(page, "JSON.stringify(" + sent + ")");
        continue;
      }
      const auto found = value(page, "JSON.stringify(" + after + ".find((e) => e.method === " + js_text(c.method) +
                                         " && e.url.replace(/[?&]version=[^&]*$/, '') === " + js_text(c.url) + ") || null)");
      ASSERT_TRUE(found.is_string()) << js(page, "JSON.stringify(" + sent + ")");
      const auto request = json::parse(found.get<std::string>());
      ASSERT_TRUE(request.is_object()) << c.method << " " << c.url << " not among " << js(page, "JSON.stringify(" + sent + ")");
      if (!c.body.is_null()) {
        ASSERT_TRUE(request["body"].is_string()) << request;
        EXPECT_EQ(json::parse(request["body"].get<std::string>(), nullptr, false), c.body);
      }
    }
  }
};

TEST_F(FrontEndControls, TheMixersGainFaderSendsTheGainChosen) {
  const auto page = open_front_end("/#mixer");
  ASSERT_TRUE(wait(page, "!document.getElementById('area-mixer').hidden"));
  js(page, std::string(kRecordRequests));
  // With no console the fader cannot be trusted, and the server says why a gain is refused.
  run(page, {
      {"untouched fader", "mixer", {}, "Gain", "Sätt gain", "", "", nullptr, "msg err|dra i gain-reglaget först"},
      {"no console", "mixer", {{"mixer-gain", "2.5"}}, "Gain", "Sätt gain", "POST", "/api/mixer/gain", {{"db", 2.5}},
       "msg err|ingången är inte klar"},
      {"demo console", "mixer", {}, "Anslutning", "Demo", "POST", "/api/mixer/gain", {{"host", "demo"}}, "msg ok|demoläge"},
  });
  // Connected, the fader follows the console's range and gain; the chosen gain is given up.
  EXPECT_TRUE(wait(page, "!document.getElementById('mixer-gain').disabled"));
  const auto console_gain =
      value(page, "(() => { const g = " + read_json("/api/mixer/gain") + "; return [g.min_db, g.max_db, g.step, g.db].join(' '); })()");
  EXPECT_EQ(value(page, "[document.getElementById('mixer-gain').min, document.getElementById('mixer-gain').max, "
                        "document.getElementById('mixer-gain').step, document.getElementById('mixer-db').value].join(' ')"),
            console_gain);
  // A gain goes with the channel whose gain the fader shows.
  const int channel = value(page, read_json("/api/mixer/gain") + ".channel").get<int>();
  run(page,
      {
          {"gain by the fader",
           "mixer",
           {{"mixer-gain", "4.5"}},
           "Gain",
           "Sätt gain",
           "POST",
           "/api/mixer/gain",
           {{"channel", channel}, {"db", 4.5}},
           "msg ok|gain 4.5 dB"},
          // The console takes gain in its own steps (half a dB here): the page shows what it took.
          {"gain typed",
           "mixer",
           {{"mixer-db", "-3.2"}},
           "Gain",
           "Sätt gain",
           "POST",
           "/api/mixer/gain",
           {{"channel", channel}, {"db", -3.2}},
           "msg ok|gain -3 dB"},
          {"not sent twice", "mixer", {}, "Gain", "Sätt gain", "", "", nullptr, "msg err|dra i gain-reglaget först"},
      });
  // The fader and the number beside it show the console's gain, and so does the status.
  EXPECT_EQ(value(page, "document.getElementById('mixer-gain').value"), "-3");
  EXPECT_EQ(value(page, "document.getElementById('mixer-db').value"), "-3");
  EXPECT_TRUE(wait(page, "[...document.querySelectorAll('#mixer-status dt')].some((d) => d.textContent === 'Gain' && "
                         "d.nextElementSibling.textContent === '-3 dB')"))
      << js(page, text_of("#mixer-status"));
}

TEST_F(FrontEndControls, TheStreamsSourcesAndCamerasAreReadAndSaved) {
  // Hardware saved before the page opens is what the form shows.
  ASSERT_EQ(post("/api/hardware", R"({"decklink_input":"Intensity Pro","sdi_output":"Mini Monitor 2","x32_audio":"USB Audio"})",
                 "Content-Type: application/json\r\n"),
            200);
  const auto page = open_front_end("/#sandning");
  ASSERT_TRUE(wait(page, "document.getElementById('sandning-decklink_input').value === 'Intensity Pro'"))
      << js(page, "document.getElementById('sandning-decklink_input').value");
  EXPECT_EQ(value(page, "document.getElementById('sandning-sdi_output').value"), "Mini Monitor 2");
  EXPECT_EQ(value(page, "document.getElementById('sandning-x32_audio').value"), "USB Audio");
  // The sources and cameras as the stream has them (camera 1 is the coupled DeckLink input).
  EXPECT_TRUE(wait(page, "document.getElementById('sandning-video-kind').value === 'decklink' && "
                         "document.getElementById('sandning-video-value').value === 'Intensity Pro'"))
      << js(page, "document.getElementById('sandning-video-value').value");
  EXPECT_EQ(value(page, "document.getElementById('sandning-audio-value').value"), "USB Audio");
  EXPECT_EQ(value(page, "document.getElementById('sandning-cam1-kind').value"), "decklink");
  js(page, std::string(kRecordRequests));
  const json decklink = {{"kind", "decklink"}, {"device", "DeckLink Mini Recorder"}};
  const json test_picture = {{"kind", "test"}};
  run(page, {
      {"sources", "sandning",
       {{"sandning-video-kind", "decklink"}, {"sandning-video-value", "DeckLink Mini Recorder"},
        {"sandning-audio-kind", "device"}, {"sandning-audio-value", "X-USB"}},
       "Bild- och ljudkälla", "Spara källor", "POST", "/api/stream/config",
       {{"video", decklink}, {"audio", {{"kind", "device"}, {"device", "X-USB"}}}}, "msg ok|källorna används nu – de gäller tills programmet avslutas"},
      {"silence needs no device", "sandning", {{"sandning-video-kind", "test"}, {"sandning-audio-kind", "silent"}},
       "Bild- och ljudkälla", "Spara källor", "POST", "/api/stream/config",
       {{"video", test_picture}, {"audio", {{"kind", "silent"}}}}, "msg ok|källorna används nu – de gäller tills programmet avslutas"},
      {"bad camera address", "sandning", {{"sandning-video-kind", "url"}, {"sandning-video-value", "http://kamera"}},
       "Bild- och ljudkälla", "Spara källor", "POST", "/api/stream/config", nullptr,
       "msg err|kameraadressen ska börja med rtsp://, rtsps:// eller srt://"},
      {"device missing", "sandning", {{"sandning-video-kind", "capture"}, {"sandning-video-value", " "}},
       "Bild- och ljudkälla", "Spara källor", "", "", nullptr, "msg err|bildkällan: fyll i enheten"},
      {"port not a number", "sandning", {{"sandning-cam2-kind", "srt"}, {"sandning-cam2-value", "nio"}},
       "Kameror", "Spara kameror", "", "", nullptr, "msg err|kamera 2: porten ska vara ett heltal"},
      {"port refused", "sandning", {{"sandning-cam2-value", "80"}}, "Kameror", "Spara kameror", "POST",
       "/api/stream/config", nullptr, "msg err|SRT-porten ska vara 1024\u201365535"},
      {"three cameras", "sandning",
       {{"sandning-cam1-label", "Scen"}, {"sandning-cam1-kind", "test"}, {"sandning-cam1-delay", "120"},
        {"sandning-cam2-label", "Mobil 2"}, {"sandning-cam2-value", "9001"},
        {"sandning-cam3-label", "Läktare"}, {"sandning-cam3-kind", "web"}, {"sandning-cam3-value", "3"}},
       "Kameror", "Spara kameror", "POST", "/api/stream/config",
       {{"cameras",
         {{{"id", 1}, {"label", "Scen"}, {"source", test_picture}, {"video_delay_ms", 120}},
          {{"id", 2}, {"label", "Mobil 2"}, {"source", {{"kind", "srt"}, {"port", 9001}}}, {"video_delay_ms", 0}},
          {{"id", 3}, {"label", "Läktare"}, {"source", {{"kind", "web"}, {"slot", 3}}}, {"video_delay_ms", 0}}}}},
       "msg ok|kamerorna används nu – de gäller tills programmet avslutas"},
      // The stream stores its settings field by field up to the one it refuses.
      {"refused after the picture source", "sandning",
       {{"sandning-video-kind", "decklink"}, {"sandning-video-value", "Kort 2"}, {"sandning-audio-kind", "device"},
        {"sandning-audio-value", ".."}},
       "Bild- och ljudkälla", "Spara källor", "POST", "/api/stream/config",
       {{"video", {{"kind", "decklink"}, {"device", "Kort 2"}}}, {"audio", {{"kind", "device"}, {"device", ".."}}}},
       "msg err|ogiltig ljudkälla"},
      // What the form shows goes with the field changed (the encoder as the stream has it).
      {"refused after the width", "sandning", {{"sandning-width", "1280"}, {"sandning-multicast", "udp://10.0.0.1:5000"}},
       "Inställningar för strömmen", "Spara inställningar", "POST", "/api/stream/config",
       {{"width", 1280}, {"height", 1080}, {"fps", 30}, {"audio_delay_ms", 200}, {"encoder", "libx264"},
        {"multicast", "udp://10.0.0.1:5000"}},
       "msg err|multicast ska ligga i 224.0.0.0–239.255.255.255"},
  });
  // What a refused request stored all the same is shown: in the status and in the cameras' form
  // (the sources' form keeps what the operator typed).
  const auto status_row = [&](std::string_view key) {
    return value(page, "(() => { const d = [...document.querySelectorAll('#sandning-status dt')].find((e) => e.textContent === " +
                           js_text(key) + "); return d ? d.nextElementSibling.textContent : null; })()");
  };
  EXPECT_EQ(status_row("Bredd"), "1280");
  EXPECT_EQ(status_row("Bildkälla"), "DeckLink Kort 2");
  EXPECT_EQ(value(page, "document.getElementById('sandning-cam1-kind').value + ' ' + document.getElementById('sandning-cam1-value').value"),
            "decklink Kort 2");
  EXPECT_EQ(value(page, "document.getElementById('sandning-audio-value').value"), "..");
  // What was saved is what the stream has, read afresh.
  const auto page2 = open_front_end("/#sandning");
  EXPECT_TRUE(wait(page2, "document.getElementById('sandning-cam3-label').value === 'Läktare'"));
  EXPECT_EQ(value(page2, "['kind', 'value', 'delay'].map((k) => document.getElementById('sandning-cam' + (k === 'delay' ? 1 : 3) + '-' + k).value).join(' ')"),
            "web 3 120");
  EXPECT_EQ(value(page2, "document.getElementById('sandning-audio-kind').value"), "silent");
}

TEST_F(FrontEndControls, PicturesRefreshWhileTheirAreaIsShownOneRequestAtATime) {
  const auto page = open_front_end();
  js(page, std::string(kRecordRequests));
  const auto pictures = [&](std::string_view route) {
    return value(page, "window.__sent.filter((e) => e.url.startsWith(" + js_text(route) + ")).length").get<int>();
  };
  // Not asked for while their areas are hidden.
  ASSERT_TRUE(wait_polls(page, 2));
  EXPECT_EQ(pictures("/api/ndi/preview.bmp"), 0);
  EXPECT_EQ(pictures("/live/preview.bmp"), 0);
  // The NDI pictures received and sent, each drawn more than once.
  js(page, "document.getElementById('tab-ndi').click(); true");
  for (const std::string id : {"ndi-preview-in", "ndi-preview-out"}) {
    EXPECT_TRUE(wait(page, "Number(document.getElementById('" + id + "').closest('figure').dataset.pictures || 0) >= 2 && "
                           "document.getElementById('" + id + "').naturalWidth === 1280"))
        << id << ": " << js(page, text_of("#" + id + "-msg"));
  }
  EXPECT_TRUE(value(page, "window.__sent.some((e) => /^\\/api\\/ndi\\/preview\\.bmp\\?kind=send&t=\\d+$/.test(e.url))").get<bool>());
  EXPECT_TRUE(value(page, "window.__sent.some((e) => /^\\/api\\/ndi\\/preview\\.bmp\\?t=\\d+$/.test(e.url))").get<bool>());
  // The stream's picture on its own area; the NDI pictures stop.
  js(page, "document.getElementById('tab-sandning').click(); true");
  // (no stream runs: the server's picture is a black one of 2 × 2)
  EXPECT_TRUE(wait(page, "Number(document.getElementById('stream-preview').closest('figure').dataset.pictures || 0) >= 2 && "
                         "document.getElementById('stream-preview').naturalWidth === 2"))
      << js(page, text_of("#stream-preview-msg"));
  const int ndi = pictures("/api/ndi/preview.bmp");
  ASSERT_TRUE(wait_polls(page, 6));
  EXPECT_EQ(pictures("/api/ndi/preview.bmp"), ndi);
  // Never two requests of one picture at once.
  EXPECT_EQ(value(page, "Math.max(...Object.entries(window.__mostOpen).filter(([r]) => r.endsWith('preview.bmp')).map(([, n]) => n))"), 1)
      << js(page, "JSON.stringify(window.__mostOpen)");
  // The server gone: said beside the picture.
  live_->stop();
  live_.reset();
  EXPECT_TRUE(wait(page, text_of("#stream-preview-msg") + " === 'kunde inte nå servern – kontrollera nätverket'"))
      << js(page, text_of("#stream-preview-msg"));
}

TEST_F(FrontEndControls, TranslationQrBibleChangesAndTheReportingSite) {
  // A bible to change.
  ASSERT_EQ(post("/api/bible/import?name=Testbibeln", psalm_bible(), "X-Filename: psalm.xml\r\n"), 200);
  const auto page = open_front_end("/#bibel");
  js(page, std::string(kRecordRequests));
  const auto id = value(page, read_json("/api/library") + ".bibles[0].id");
  ASSERT_TRUE(id.is_string()) << id;
  const std::string bible = id.get<std::string>();
  run(page, {
      {"renamed", "bibel", {{"bibel-edit_id", bible}, {"bibel-edit_name", "Nya bibeln"}, {"bibel-edit_show_copyright", "1"}},
       "Ändra bibel", "Spara ändringar", "POST", "/api/bible/update?id=" + bible + "&name=Nya%20bibeln&visa_upphovsratt=1",
       nullptr, "msg ok|ändringen sparad"},
      {"unknown language", "bibel", {{"bibel-edit_name", ""}, {"bibel-edit_show_copyright", ""}, {"bibel-edit_lang", "klingon"}},
       "Ändra bibel", "Spara ändringar", "POST", "/api/bible/update?id=" + bible + "&lang=klingon", nullptr,
       "msg err|okänt språk"},
      {"no such bible", "bibel", {{"bibel-edit_id", "finns-inte"}, {"bibel-edit_lang", ""}}, "Ändra bibel",
       "Spara ändringar", "POST", "/api/bible/update?id=finns-inte", nullptr, "msg err|bibeln finns inte"},
      {"no bible named", "bibel", {{"bibel-edit_id", ""}}, "Ändra bibel", "Spara ändringar", "POST", "/api/bible/update",
       nullptr, "msg err|ange vilken bibel som ska ändras"},
      {"qr", "oversattning", {}, "QR för lyssnare", "Visa QR", "GET", "/api/translate/qr?from=sv&to=fa", nullptr,
       "msg ok|QR-koden för sv → fa"},
      {"qr of no pair", "oversattning", {{"oversattning-to", "de"}}, "QR för lyssnare", "Visa QR", "GET",
       "/api/translate/qr?from=sv&to=de", nullptr, "msg err|språkparet stöds inte (sv↔fa, sv↔ar)"},
  });
  // The list shows the new name; a refused QR leaves no code of another pair on screen.
  EXPECT_TRUE(value(page, text_of("#bible-list")).get<std::string>().find("Nya bibeln") != std::string::npos)
      << js(page, text_of("#bible-list"));
  EXPECT_EQ(value(page, "document.getElementById('translate-qr').hidden"), true);
  js(page, fill("oversattning-to", "ar"));
  js(page, click("#area-oversattning", "Visa QR"));
  EXPECT_TRUE(wait(page, "!document.getElementById('translate-qr').hidden && document.getElementById('translate-qr').naturalWidth > 0"))
      << js(page, group_message("oversattning", "QR"));
  // The reporting site opens in a tab of its own, without this page behind it.
  js(page, "document.getElementById('tab-ccli').click(); true");
  EXPECT_EQ(value(page, "(() => { const a = document.getElementById('ccli-site'); return [a.textContent, a.href, a.target, a.rel].join(' '); })()"),
            "Öppna reporting.ccli.com https://reporting.ccli.com/ _blank noopener noreferrer");
}

TEST_F(FrontEndControls, TheNewControlsFitAPhone) {
  const auto page = open_sized("/", 390, 844, true);
  ASSERT_TRUE(wait(page, "document.documentElement.dataset.ready === '1'"));
  for (const std::string area : {"mixer", "sandning", "ndi", "bibel", "oversattning", "ccli"}) {
    SCOPED_TRACE(area);
    js(page, "document.getElementById('tab-" + area + "').click(); true");
    EXPECT_TRUE(wait(page, "document.documentElement.scrollWidth <= 390")) << js(page, "document.documentElement.scrollWidth");
  }
  // The fader is large enough for a finger.
  js(page, "document.getElementById('tab-mixer').click(); true");
  EXPECT_EQ(value(page, "document.getElementById('mixer-gain').getBoundingClientRect().height >= 44"), true);
  for (const std::string area : {"mixer", "sandning", "ndi"}) screenshot("/#" + area, "operator-phone-" + area, "frontend", "390,844");
}

// Every form that edits stored settings opens with what the server holds and, saved untouched,
// stores it unchanged: nothing the form never showed is overwritten by its defaults.
TEST_F(FrontEndControls, FormsOfStoredSettingsOpenWithTheStoredValuesAndKeepThem) {
  const std::string json_type = "Content-Type: application/json\r\n";
  const json theme = {{"background", "#102030"}, {"text", "#fafafa"}, {"accent", "#aa3300"}, {"font", "sans"},
                      {"background_image_url", "/media/kors.jpg"}, {"background_dim", 30}, {"margin_x", 5},
                      {"margin_y", 4}, {"text_shadow", 10}, {"lines_per_slide", 4}, {"wrap_chars", 30}};
  ASSERT_EQ(post("/api/theme", theme.dump(), json_type), 200);
  ASSERT_EQ(post("/api/hardware", R"({"decklink_input":"Intensity Pro","sdi_output":"Mini Monitor 2","x32_audio":"USB Audio"})", json_type), 200);
  ASSERT_EQ(post("/api/translate/settings", R"({"endpoint":"http://127.0.0.1:5000","api_key":"hemlig-nyckel","public_base":"http://192.168.1.20:4316"})", json_type), 200);
  ASSERT_EQ(post("/api/ccli/settings", R"({"license":"123456","church":"Kyrkan i byn"})", json_type), 200);
  ASSERT_EQ(post("/api/stream/config", R"({"width":1280,"height":720,"fps":25})", json_type), 200);
  ASSERT_EQ(post("/api/bible/select", R"({"layout":"lopande-text","verse_numbers":false})", json_type), 200);
  ASSERT_EQ(post("/api/mixer/settings", R"({"count":16,"names":{"3":"Pastor","5":"Kör"}})", json_type), 200);
  const auto page = open_front_end();
  js(page, std::string(kRecordRequests));
  const struct {
    std::string area, legend, button;
    std::vector<std::pair<std::string, std::string>> shown;  // field id, value the form opens with
    std::string stored;  // what is read back after saving, as JS over `r`, the reply of `route`
    std::string route;
    json expected;
  } cases[] = {
      {"sal", "Tema", "Spara tema",
       {{"sal-background", "#102030"}, {"sal-font", "sans"}, {"sal-background_image_url", "/media/kors.jpg"},
        {"sal-lines_per_slide", "4"}, {"sal-text_shadow", "10"}},
       "r.theme", "/api/hall", theme},
      {"sandning", "Hårdvara", "Spara och använd för strömmen",
       {{"sandning-decklink_input", "Intensity Pro"}, {"sandning-x32_audio", "USB Audio"}},
       "[r.decklink_input, r.sdi_output, r.x32_audio]", "/api/hardware", {"Intensity Pro", "Mini Monitor 2", "USB Audio"}},
      {"sandning", "Inställningar för strömmen", "Spara inställningar", {{"sandning-width", "1280"}, {"sandning-fps", "25"}},
       "[r.width, r.height, r.fps]", "/api/stream/status", {1280, 720, 25}},
      {"oversattning", "Inställningar", "Spara översättning",
       {{"oversattning-endpoint", "http://127.0.0.1:5000"}, {"oversattning-api_key", "********"},
        {"oversattning-public_base", "http://192.168.1.20:4316"}},
       "[r.endpoint, r.api_key_set, r.public_base]", "/api/translate", {"http://127.0.0.1:5000", true, "http://192.168.1.20:4316"}},
      {"ccli", "Licens", "Spara CCLI", {{"ccli-license", "123456"}, {"ccli-church", "Kyrkan i byn"}},
       "[r.license, r.church]", "/api/ccli", {"123456", "Kyrkan i byn"}},
      {"bibel", "Biblar som visas", "Spara val", {{"bibel-layout", "lopande-text"}},
       "[r.bible_layout, r.bible_verse_numbers]", "/api/library", {"lopande-text", false}},
      {"mixer", "Kanal", "Spara namn", {{"mixer-name", "Pastor"}},
       "r.channels.filter((c) => c.label).map((c) => c.n + ' ' + c.label)", "/api/mixer", {"3 Pastor", "5 Kör"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.area + " / " + c.legend);
    js(page, "document.getElementById('tab-" + c.area + "').click(); true");
    for (const auto& [id, shown] : c.shown) {
      EXPECT_TRUE(wait(page, "document.getElementById(" + js_text(id) + ").value === " + js_text(shown)))
          << id << ": " << js(page, "document.getElementById(" + js_text(id) + ").value");
    }
    if (c.area == "bibel") {
      EXPECT_EQ(value(page, "document.getElementById('bibel-verse_numbers').checked"), false);
    }
    if (c.legend == "Hårdvara") {
      EXPECT_EQ(value(page, "document.getElementById('sandning-hardware-note').hidden"), true);
    }
    ASSERT_EQ(value(page, click("#area-" + c.area + " fieldset", c.button)), true);
    const std::string message = group_message(c.area, c.legend);
    ASSERT_TRUE(wait(page, "(" + message + " || '').startsWith('msg ok|')")) << js(page, message);
    EXPECT_EQ(value(page, "(() => { const r = " + read_json(c.route) + "; return " + c.stored + "; })()"), c.expected);
  }
  // A changed field is sent with everything else the form shows: the picture stays.
  js(page, "document.getElementById('tab-sal').click(); true");
  ASSERT_EQ(value(page, fill("sal-text_shadow", "25")), true);
  ASSERT_EQ(value(page, click("#area-sal fieldset", "Spara tema")), true);
  ASSERT_TRUE(wait(page, group_message("sal", "Tema") + " === 'msg ok|temat sparat'")) << js(page, group_message("sal", "Tema"));
  json changed = theme;
  changed["text_shadow"] = 25;
  EXPECT_EQ(value(page, read_json("/api/hall") + ".theme"), changed);
  EXPECT_TRUE(wait(page, "document.getElementById('sal-text_shadow').value === '25'"));
  // The key saved before is still there (the mask went back, never the key itself).
  EXPECT_EQ(value(page, "window.__sent.some((e) => e.body && e.body.includes('hemlig'))"), false);
}

// The message of an add that puts its item live says so, also when the projector was blanked; an
// add that does not go live (the bible's) says that.
TEST_F(FrontEndControls, AnAddThatGoesLiveSaysItIsLive) {
  const auto page = open_front_end();
  ASSERT_EQ(post("/api/next"), 200);
  ASSERT_EQ(post("/api/blank"), 200);
  ASSERT_TRUE(wait(page, text_of("#strip-state") + " === 'BLANK'"));
  js(page, choose("#gudstjanst-file", "V\u00E4lkommen.txt", "V\u00E4lkommen hit"));
  js(page, click("#area-gudstjanst", "Lägg till och visa"));
  ASSERT_TRUE(wait(page, "(" + group_message("gudstjanst", "Filer") + " || '').startsWith('msg ok|')"))
      << js(page, group_message("gudstjanst", "Filer"));
  EXPECT_EQ(value(page, group_message("gudstjanst", "Filer")), "msg ok|filen visas nu live (slide 9 av 9)");
  EXPECT_TRUE(wait(page, text_of("#strip-state") + " === 'LIVE' && " + text_of("#strip-pos") + " === '9 / 9'"));
  // The bible's add leaves the live slide and says it is not shown yet.
  ASSERT_NO_FATAL_FAILURE(add_psalm_passage(page));
  EXPECT_TRUE(wait(page, text_of("#strip-pos") + " === '9 / 10'"));
  // Every add that goes live is labelled so.
  EXPECT_EQ(value(page, "[...document.querySelectorAll('button')].filter((b) => b.textContent === 'Lägg till fil' || "
                        "b.textContent === 'Lägg till').length"),
            0);
}

// With no running order, the page's add ("Lägg till i gudstjänsten") says the passage is not shown
// yet, and it is not: the strip reads BLANK over its one slide, and the next step shows it.
TEST_F(FrontEndControls, AnAddIntoAnEmptyRunningOrderIsNotShownAsItSays) {
  const auto page = open_front_end();
  for (int i = 0; i < 20; ++i) post("/api/remove");  // every item, whatever is left
  ASSERT_TRUE(wait(page, text_of("#strip-pos") + " === 'tom gudstjänst'")) << js(page, text_of("#strip-pos"));
  ASSERT_NO_FATAL_FAILURE(add_psalm_passage(page));
  EXPECT_TRUE(wait(page, text_of("#strip-state") + " === 'BLANK' && " + text_of("#strip-pos") + " === '1 / 1'"))
      << js(page, text_of("#strip-state") + " + ' ' + " + text_of("#strip-pos"));
  ASSERT_EQ(post("/api/next"), 200);
  EXPECT_TRUE(wait(page, text_of("#strip-state") + " === 'LIVE' && " + text_of("#strip-pos") + " === '1 / 1'"));
}

// Empty required fields are refused in the page, in Swedish, and nothing is sent.
TEST_F(FrontEndControls, EmptyRequiredFieldsAreRefusedBeforeAnythingIsSent) {
  const auto page = open_front_end();
  js(page, std::string(kRecordRequests));
  // The forms have read what is stored (until then they send nothing at all).
  js(page, "document.getElementById('tab-mixer').click(); true");
  ASSERT_TRUE(wait(page, "document.querySelectorAll('#area-mixer fieldset[data-loaded]').length === 2"));
  js(page, "document.getElementById('tab-sandning').click(); true");
  ASSERT_TRUE(wait(page, "document.getElementById('sandning-decklink_input').value !== ''"));
  // Nothing saved yet: the names shown are the server's standard ones, and the form says so.
  EXPECT_EQ(value(page, "document.getElementById('sandning-hardware-note').hidden"), false);
  run(page, {
      {"mixer address", "mixer", {{"mixer-host", ""}}, "Anslutning", "Anslut", "", "", nullptr,
       "msg err|skriv mixerns IP-adress (eller tryck Demo)"},
      {"channel name", "mixer", {{"mixer-name", " "}}, "Kanal", "Spara namn", "", "", nullptr, "msg err|skriv ett namn för kanalen"},
      {"service title", "gudstjanst", {{"gudstjanst-name", ""}}, "Titel", "Sätt titel", "", "", nullptr, "msg err|skriv en titel"},
      {"capture card", "sandning", {{"sandning-decklink_input", ""}}, "Hårdvara", "Spara och använd för strömmen", "", "",
       nullptr, "msg err|skriv DeckLink-ingångens namn"},
      {"title given", "gudstjanst", {{"gudstjanst-name", "Påskdagen"}}, "Titel", "Sätt titel", "POST",
       "/api/title?name=P%C3%A5skdagen", nullptr, "msg ok|titeln är «Påskdagen»"},
  });
  // No channel name was stored by the refused save.
  EXPECT_EQ(value(page, read_json("/api/mixer") + ".channels.filter((c) => c.label).length"), 0);
}

// The "Läge" panels in Swedish, one fact per line: no English key, no raw JSON.
TEST_F(FrontEndControls, TheStatusPanelsAreSwedishFactsOneALine) {
  const auto page = open_front_end();
  for (const std::string area : {"bibliotek", "bibel", "mixer", "sandning", "ndi", "obs", "inspelning", "oversattning", "ccli", "sal"}) {
    SCOPED_TRACE(area);
    js(page, "document.getElementById('tab-" + area + "').click(); true");
    const std::string rows = "[...document.querySelectorAll('#" + area + "-status dt')]";
    ASSERT_TRUE(wait(page, rows + ".length > 0")) << js(page, "document.getElementById('area-" + area + "').innerText");
    EXPECT_EQ(value(page, rows + ".map((d) => d.textContent).filter((t) => /^[a-z_]+$/.test(t))"), json::array());
    EXPECT_EQ(value(page, rows + ".map((d) => d.nextElementSibling.textContent).filter((t) => /^[\\[{]/.test(t.trim()))"),
              json::array());
  }
  // The library's panel is about the song library, the bible's about the bibles.
  js(page, "document.getElementById('tab-bibliotek').click(); true");
  EXPECT_TRUE(wait(page, text_of("#bibliotek-status") + ".includes('Sångbibliotek')")) << js(page, text_of("#bibliotek-status"));
  EXPECT_EQ(value(page, text_of("#bibliotek-status") + ".includes('Vers per rad')"), false);
}

// The bibles a passage is shown from are in view, and chosen with check boxes.
TEST_F(FrontEndControls, TheBiblesOfAPassageAreShownAndChosenWithCheckBoxes) {
  ASSERT_EQ(post("/api/bible/import?name=Testbibeln", psalm_bible(), "X-Filename: psalm.xml\r\n"), 200);
  std::string second = psalm_bible();
  second.replace(second.find("Testbibeln"), 10, "Andrabibeln");
  ASSERT_EQ(post("/api/bible/import?name=Andrabibeln", second, "X-Filename: andra.xml\r\n"), 200);
  const auto page = open_front_end("/#bibel");
  js(page, std::string(kRecordRequests));
  ASSERT_TRUE(wait(page, text_of("#bible-shown") + " === 'Visas ur: Testbibeln (huvudbibel), Andrabibeln – sida vid sida'"))
      << js(page, text_of("#bible-shown"));
  const std::string boxes = "[...document.querySelectorAll('#bibel-ids input[type=checkbox]')]";
  EXPECT_EQ(value(page, boxes + ".map((b) => b.closest('label').textContent + ':' + b.checked).join(' ')"),
            "Testbibeln (?):true Andrabibeln (?):true");
  // Only the second one: it is the main bible, and a passage has no columns.
  js(page, "(() => { const b = " + boxes + "; b[0].click(); return true; })()");
  js(page, click("#area-bibel fieldset", "Spara val"));
  ASSERT_TRUE(wait(page, text_of("#bible-shown") + " === 'Visas ur: Andrabibeln (huvudbibel)'")) << js(page, text_of("#bible-shown"));
  const auto sent = value(page, "JSON.parse(window.__sent.find((e) => e.url.replace(/[?&]version=[^&]*$/, '') === '/api/bible/select').body)");
  EXPECT_EQ(sent["ids"], json::array({value(page, read_json("/api/library") + ".bibles.find((b) => b.name === 'Andrabibeln').id")}));
  ASSERT_EQ(value(page, fill("bibel-ref", "Ps 23:1")), true);
  js(page, click("#area-bibel", "Visa live"));
  ASSERT_TRUE(wait(page, text_of("#now-lines") + ".includes('vers 1')"));
  EXPECT_EQ(value(page, "(" + read_json("/api/state") + ".columns || []).length"), 0);
}

// Keyboard only: the tabs are one stop and the arrows move between them without stepping the
// slides; the running order is one stop, so Tab reaches the controls after a few presses.
TEST_F(FrontEndControls, WorksByKeyboardAlone) {
  const auto page = open_front_end();
  browser_->command(page, "Emulation.setFocusEmulationEnabled", R"({"enabled":true})");
  // A key as the keyboard sends it (Enter with its text, which activates a button).
  const auto press = [&](std::string_view key, int code) {
    json down = {{"type", "rawKeyDown"}, {"key", key}, {"code", key}, {"windowsVirtualKeyCode", code}};
    if (key == "Enter") {
      down["type"] = "keyDown";
      down["text"] = "\r";
    }
    browser_->command(page, "Input.dispatchKeyEvent", down.dump());
    browser_->command(page, "Input.dispatchKeyEvent",
                      json{{"type", "keyUp"}, {"key", key}, {"code", key}, {"windowsVirtualKeyCode", code}}.dump());
  };
  const std::string focused = "(document.activeElement && document.activeElement.id)";
  js(page, "document.getElementById('tab-gudstjanst').focus(); true");
  EXPECT_EQ(value(page, "[...document.querySelectorAll('[role=tab]')].filter((t) => t.tabIndex === 0).length"), 1);
  const struct {
    std::string_view key;
    int code;
    std::string tab;
  } moves[] = {{"ArrowRight", 39, "tab-bibliotek"}, {"ArrowRight", 39, "tab-bibel"}, {"ArrowLeft", 37, "tab-bibliotek"},
               {"End", 35, "tab-backup"}, {"ArrowRight", 39, "tab-gudstjanst"}, {"Home", 36, "tab-gudstjanst"}};
  for (const auto& m : moves) {
    SCOPED_TRACE(m.key);
    press(m.key, m.code);
    ASSERT_TRUE(wait(page, focused + " === " + js_text(m.tab))) << js(page, focused);
    EXPECT_TRUE(wait(page, "!document.getElementById('area-" + m.tab.substr(4) + "').hidden"));
    EXPECT_EQ(value(page, "document.getElementById(" + js_text(m.tab) + ").tabIndex"), 0);
  }
  // The arrows on the tabs never stepped the slides.
  ASSERT_TRUE(wait_polls(page, 2));
  EXPECT_EQ(value(page, text_of("#strip-pos")), "1 / 8");
  // Tab from the tabs: the running order is one stop (its live row), then the controls.
  std::vector<std::string> stops;
  for (int i = 0; i < 20 && (stops.empty() || stops.back() != "Ta nästa"); ++i) {
    press("Tab", 9);
    stops.push_back(value(page, "document.activeElement.textContent").get<std::string>());
  }
  ASSERT_FALSE(stops.empty());
  EXPECT_EQ(stops.back(), "Ta nästa") << ::testing::PrintToString(stops);
  EXPECT_EQ(std::count_if(stops.begin(), stops.end(), [](const std::string& s) { return s.starts_with("1."); }), 1)
      << ::testing::PrintToString(stops);
  // Enter on it steps the service; the arrows in the order move between its rows.
  press("Enter", 13);
  EXPECT_TRUE(wait(page, text_of("#strip-pos") + " === '2 / 8'"));
  js(page, "document.querySelector('#order li.live button').focus(); true");
  press("ArrowDown", 40);
  EXPECT_EQ(value(page, "document.activeElement.dataset.n"), "3");
  press("Enter", 13);
  EXPECT_TRUE(wait(page, text_of("#strip-pos") + " === '3 / 8'"));
  // Outside fields and tabs the service keys work.
  js(page, "document.activeElement.blur(); true");
  press("ArrowRight", 39);
  EXPECT_TRUE(wait(page, text_of("#strip-pos") + " === '4 / 8'"));
}

// Enter on a save button: when the request has ended, the focus is on that button again, so the
// next Space presses the button (or nothing) and never steps the live slide.
TEST_F(FrontEndControls, TheFocusReturnsToTheButtonAfterItsRequest) {
  const auto page = open_front_end();
  browser_->command(page, "Emulation.setFocusEmulationEnabled", R"({"enabled":true})");
  const auto press = [&](std::string_view key, std::string_view code, int number) {
    json down = {{"type", "keyDown"}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", number}};
    if (key == "Enter") down["text"] = "\r";
    if (key == " ") down["text"] = " ";
    browser_->command(page, "Input.dispatchKeyEvent", down.dump());
    browser_->command(page, "Input.dispatchKeyEvent",
                      json{{"type", "keyUp"}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", number}}.dump());
  };
  ASSERT_TRUE(wait(page, text_of("#strip-pos") + " === '1 / 8'")) << js(page, text_of("#strip-pos"));
  js(page, "document.getElementById('tab-sal').click(); true");
  ASSERT_TRUE(wait(page, "!document.getElementById('area-sal').hidden"));
  const std::string save =
      "[...document.querySelectorAll('#area-sal button')].find((b) => b.textContent === 'Spara tema')";
  ASSERT_TRUE(wait(page, "!!" + save));
  // The form has read the stored theme.
  ASSERT_TRUE(wait(page, save + ".closest('fieldset').dataset.loaded === '1'"));
  js(page, save + ".focus(); true");
  press("Enter", "Enter", 13);
  ASSERT_TRUE(wait(page, "(() => { const m = " + save +
                             ".closest('fieldset').querySelector(':scope > .msg'); return !!m && !m.className.includes('busy') && m.textContent !== ''; })()"))
      << js(page, save + ".closest('fieldset').querySelector(':scope > .msg').textContent");
  EXPECT_EQ(value(page, "document.activeElement === " + save), true) << js(page, "document.activeElement.outerHTML");
  press(" ", "Space", 32);
  ASSERT_TRUE(wait_polls(page, 2));
  EXPECT_EQ(value(page, text_of("#strip-pos")), "1 / 8");
}

// The live slide's text keeps what is not a chord in brackets (a heading), and the Salen box uses
// the room it has.
TEST_F(FrontEndControls, ThePreviewKeepsBracketedTextAndUsesItsRoom) {
  ASSERT_EQ(post("/api/import", "[Jesus och Nikodemus]\n[G]Ty s\u00E5 [Am7/E]\u00E4lskade Gud\n" + std::string(30, 'x') +
                                   "\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15",
                 "X-Filename: rubrik.txt\r\n"),
            200);
  const auto page = open_sized("/", 1920, 1080);
  ASSERT_TRUE(wait(page, text_of("#now-lines") + ".startsWith('[Jesus och Nikodemus]\\nTy så älskade Gud')"))
      << js(page, text_of("#now-lines"));
  EXPECT_EQ(value(page, "(() => { const e = document.getElementById('now-lines'); return e.scrollHeight <= e.clientHeight; })()"), true)
      << js(page, "document.getElementById('now-lines').scrollHeight + ' ' + document.getElementById('now-lines').clientHeight");
}

class FrontEndWithToken : public FrontEnd {
 protected:
  void SetUp() override {
    require_operator_key();
    FrontEnd::SetUp();
  }
};

TEST_F(FrontEndWithToken, AsksForTheKeyAfterARefusalAndWorksAfterTheLogin) {
  const auto page = open_front_end();
  EXPECT_EQ(value(page, "document.getElementById('login').hidden"), true);
  js(page, click("#area-gudstjanst", "Ta nästa"));
  ASSERT_TRUE(wait(page, "!document.getElementById('login').hidden"));
  // The key is what the operator types next.
  EXPECT_EQ(value(page, "document.activeElement.id"), "login-key");
  EXPECT_TRUE(value(page, group_message("gudstjanst", "Styr")).get<std::string>().starts_with("msg err|operatörsnyckel krävs"))
      << js(page, group_message("gudstjanst", "Styr"));
  // A wrong key: the server's answer, and the form stays.
  js(page, "document.getElementById('login-key').value = 'fel'; document.getElementById('login-button').click(); true");
  ASSERT_TRUE(wait(page, "document.getElementById('login-msg').className === 'msg err'"));
  EXPECT_EQ(value(page, "document.getElementById('login').hidden"), false);
  // The right key, sent once; then the command goes through on the cookie.
  js(page, "window.__logins = 0; const send = window.fetch; window.fetch = (u, o) => { if (String(u).startsWith('/login')) "
           "window.__logins++; return send(u, o); }; true");
  js(page, "document.getElementById('login-key').value = 'hemligt-token-1234'; document.getElementById('login-button').click(); true");
  ASSERT_TRUE(wait(page, "document.getElementById('login').hidden")) << js(page, text_of("#login-msg"));
  EXPECT_EQ(value(page, "document.getElementById('login-key').value"), "");
  js(page, click("#area-gudstjanst", "Ta nästa"));
  EXPECT_TRUE(wait(page, text_of("#now-lines") + " === 'ord 2'")) << js(page, group_message("gudstjanst", "Styr"));
  EXPECT_EQ(value(page, "window.__logins"), 1);
  // The key is nowhere in the page's storage.
  EXPECT_EQ(value(page, "JSON.stringify(localStorage).includes('hemligt') || JSON.stringify(sessionStorage).includes('hemligt')"),
            false);
  // Outside the browser the token is still required.
  EXPECT_EQ(post("/api/next"), 401);
}

}  // namespace
}  // namespace zx::app::runner
