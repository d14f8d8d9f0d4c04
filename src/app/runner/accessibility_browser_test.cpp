// The operator's front-end and every page the server serves, checked with axe-core in headless
// Chromium against the real live program: the WCAG 2.0 and 2.1 rules of levels A and AA, with
// one h1 and landmarks per page, on a wide screen and on a phone. Beside what axe checks: every
// control is a touch target of 24 px at least, no two buttons of an area have one name, and a
// field refused by a form is marked invalid and described by the refusal's text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/route_table.h"
#include "app/runner/browser_fixture.h"
#include "captions/live_router.h"

namespace zx::app::runner {
namespace {

using nlohmann::json;
using testing::js_text;

// axe-core as scripts/install-deps keeps it in the user's cache; ZX_AXE_CORE names another copy.
std::optional<std::string> axe_source() {
  std::filesystem::path file;
  if (const char* named = std::getenv("ZX_AXE_CORE"); named && *named) {
    file = named;
  } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
    file = std::filesystem::path(cache) / "zintrax" / "axe-core" / "axe.min.js";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    file = std::filesystem::path(home) / ".cache" / "zintrax" / "axe-core" / "axe.min.js";
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs axe over the whole document: the rules of WCAG 2.0 and 2.1, A and AA, and the rules of one
// h1, a main landmark and all content inside landmarks. The violations land in `__axe`, one line
// each: the rule's id and the elements that break it.
constexpr std::string_view kRunAxe = R"((() => {
  window.__axe = undefined;
  axe.run(document, {
    runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']},
    rules: {'target-size': {enabled: true}, 'page-has-heading-one': {enabled: true},
            'landmark-one-main': {enabled: true}, 'region': {enabled: true},
            'color-contrast': {enabled: window.__axeContrast !== false}},
    resultTypes: ['violations'],
  }).then((result) => {
    window.__axe = result.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
  }, (error) => { window.__axe = ['axe: ' + error]; });
  return true;
})())";

// The controls in view (inside `scope`) smaller than 24 × 24 px, as "name width×height".
std::string small_targets(std::string_view scope) {
  return "[...document.querySelectorAll(" +
         js_text(std::string(scope) + " :is(button, input, select, textarea, a.button, [role=tab])") +
         ")].filter((e) => e.getClientRects().length && !e.closest('[hidden]')).map((e) => [e.id || "
         "e.textContent.trim() ||"
         " e.tagName, e.getBoundingClientRect()]).filter(([n, r]) => r.width < 24 || r.height < 24)"
         ".map(([n, r]) => n + ' ' + Math.round(r.width) + '×' + Math.round(r.height))";
}

// The names that more than one button in view inside `scope` carries.
std::string shared_button_names(std::string_view scope) {
  return "(() => { const seen = {}; for (const b of document.querySelectorAll(" +
         js_text(std::string(scope) + " button") +
         ")) { if (!b.getClientRects().length) continue; const name = (b.getAttribute('aria-label') || "
         "b.textContent).trim();"
         " seen[name] = (seen[name] || 0) + 1; } return Object.keys(seen).filter((name) => seen[name] > 1); })()";
}

class Accessibility : public testing::LiveInBrowser {
 protected:
  json slides() const override {
    json slides = json::array();
    for (int i = 1; i <= 6; ++i) slides.push_back(testing::custom_slide("Ord", {"ord " + std::to_string(i)}));
    return slides;
  }

  void SetUp() override {
    LiveInBrowser::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    axe_ = axe_source();
    if (!axe_) GTEST_SKIP() << "axe-core is not in the cache (scripts/install-deps fetches it)";
  }

  // The violations axe finds in the page as it is now; axe is put into the page first when its
  // document has none.
  // `contrast` false leaves out the contrast rule (forced colours, whose palette is the user's).
  json violations(const std::string& page, bool contrast = true) {
    if (value(page, "typeof axe") != "object") js(page, *axe_);
    js(page, std::string("window.__axeContrast = ") + (contrast ? "true" : "false") + "; true");
    js(page, std::string(kRunAxe));
    if (!browser_->wait_for(page, "window.__axe !== undefined", std::chrono::seconds(120)))
      return json::array({"axe gave no answer"});
    return value(page, "window.__axe");
  }

  // The front-end's areas, each shown in turn (its status read and, in Bibel, a search's hits
  // listed), checked by axe and for its touch targets and the names of its buttons.
  void check_every_area(const std::string& page, std::string_view size) {
    const auto areas = value(page, "[...document.querySelectorAll('[role=tab]')].map((t) => t.dataset.area)");
    ASSERT_TRUE(areas.is_array()) << areas;
    EXPECT_EQ(areas.size(), 12u);
    for (const auto& entry : areas) {
      const std::string area = entry.get<std::string>();
      SCOPED_TRACE(std::string(size) + " " + area);
      js(page, "document.getElementById('tab-" + area + "').click(); true");
      ASSERT_TRUE(wait(page, "!document.getElementById('area-" + area + "').hidden"));
      EXPECT_TRUE(wait(page, "(() => { const s = document.getElementById('" + area +
                                 "-status'); return !s || s.childElementCount > 0; })()"));
      if (area == "bibel") {
        js(page,
           "document.getElementById('bibel-ref').value = 'Ps 23'; [...document.querySelectorAll('#area-bibel button')]"
           ".find((b) => b.textContent === 'Sök').click(); true");
        EXPECT_TRUE(wait(page, "document.querySelectorAll('#bible-hits li').length === 6"));
        EXPECT_TRUE(wait(page, "document.querySelectorAll('#area-bibel .choices input[type=checkbox]').length === 1"));
      }
      EXPECT_EQ(violations(page), json::array());
      EXPECT_EQ(value(page, small_targets("#root")), json::array());
      EXPECT_EQ(value(page, shared_button_names("#area-" + area)), json::array());
    }
  }

  std::optional<std::string> axe_;
};

TEST_F(Accessibility, EveryAreaOfTheControlPageMeetsTheRulesOnAScreenAndAPhone) {
  // A bible (its check boxes, a search's hits) and the demo console (its channels) fill the areas.
  ASSERT_EQ(post("/api/bible/import?name=Testbibeln", testing::psalm_bible(), "X-Filename: psalm.xml\r\n"), 200);
  ASSERT_EQ(post("/api/mixer/gain", R"({"host":"demo"})", "Content-Type: application/json\r\n"), 200);
  for (const auto& [width, height, phone] : {std::tuple{1280, 800, false}, std::tuple{360, 640, true}}) {
    const std::string size = std::to_string(width) + "×" + std::to_string(height);
    const auto page = open_sized("/", width, height, phone);
    ASSERT_TRUE(wait(page, "document.documentElement.dataset.ready === '1'"));
    // One h1, and the tab strip inside the navigation landmark.
    EXPECT_EQ(value(page, "document.querySelectorAll('h1').length"), 1) << size;
    EXPECT_EQ(value(page, "Boolean(document.querySelector('[role=tablist]').closest('nav'))"), true) << size;
    check_every_area(page, size);
  }
  // The "LIVE" badge: white on a green dark enough for 4.5:1 at its 12 px.
  const auto page = open("/");
  ASSERT_TRUE(wait(page, "document.getElementById('strip-state').textContent === 'LIVE'"));
  EXPECT_EQ(value(page, "getComputedStyle(document.getElementById('strip-state')).backgroundColor"),
            "rgb(35, 122, 53)");
}

// Every GET row of the server's route table outside "/api/" is a page (HTML), checked by axe on a
// screen and a phone, or one of the few files that are none; so a page added later is checked
// too. Rows that read a query are also opened with the queries that show them otherwise.
TEST_F(Accessibility, EveryPageOfTheRouteTableMeetsTheRules) {
  const std::set<std::string> not_pages = {"/health", "/obs/zintrax.lua", "/obs/zintrax-obs.lua", "/live/preview.bmp"};
  const std::map<std::string, std::vector<std::string>> queries = {
      {"/tv", {"", "?room=lekrum"}},
      {"/camera", {"?slot=2"}},
      {"/listen", {"?from=sv&to=fa", "?from=sv&to=en", "?from=xx&to=yy"}},
  };
  std::vector<std::string> pages;
  for (const auto& route : api::route_table()) {
    if ((static_cast<int>(route.methods) & static_cast<int>(api::Methods::Get)) == 0) continue;
    if (route.match != api::Match::Exact || route.path.starts_with("/api/")) continue;
    const std::string path(route.path);
    const auto asked = queries.find(path);
    http::testing::RawClient client(port_);
    client.send("GET " + path + (asked == queries.end() ? "" : asked->second.back()) +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply) << path;
    const auto type = reply->header("Content-Type").value_or("");
    if (type.starts_with("text/html")) {
      EXPECT_EQ(not_pages.count(path), 0u) << path;
      for (const auto& query : asked == queries.end() ? std::vector<std::string>{""} : asked->second)
        pages.push_back(path + query);
    } else {
      EXPECT_EQ(not_pages.count(path), 1u) << path << " answers " << reply->status << " " << type
                                           << ": a page to check here, or a file to name among the pages that are none";
    }
  }
  // The caption overlay is served beside the table, by the live translation's router.
  ASSERT_TRUE(captions::match_live_route("/overlay/live"));
  EXPECT_EQ(captions::match_live_route("/overlay/live")->route, captions::LiveRoute::OverlayPage);
  pages.push_back("/overlay/live");
  EXPECT_GE(pages.size(), 14u);

  for (const auto& [width, height, phone] : {std::tuple{1280, 720, false}, std::tuple{360, 640, true}}) {
    for (const auto& path : pages) {
      SCOPED_TRACE(path + " " + std::to_string(width) + "×" + std::to_string(height));
      const auto page = open_sized(path, width, height, phone);
      // The page's scripts have drawn: its first poll is in, or (a page that polls nothing) a while has passed.
      EXPECT_TRUE(wait(page,
                       "performance.getEntriesByType('resource').some((e) => e.initiatorType === 'fetch') ||"
                       " performance.now() > 3000"));
      EXPECT_EQ(violations(page), json::array());
      EXPECT_EQ(value(page, "document.querySelectorAll('h1').length"), 1);
      EXPECT_EQ(value(page, small_targets("body")), json::array());
      browser_->command(page, "Page.close");
    }
  }
}

// The fields every form of the front-end can refuse in the page, read from the areas' own tables
// (so a field added later is covered): each value an action requires, each file an upload sends
// and each number field, which takes a number it cannot read. One row each: the form, the button,
// the field's id and how it is made wrong ("empty", or the text typed).
constexpr std::string_view kRefusableFields = R"((async () => {
  const links = [...document.querySelectorAll('link[rel=modulepreload]')].map((l) => l.href).filter((h) => h.includes('/areas/'));
  const rows = [];
  for (const link of links) {
    const area = (await import(link)).default;
    if (!area || !area.groups) continue;
    for (const group of area.groups) {
      const form = area.id + ':' + group.title;
      const fields = group.fields || [];
      for (const action of group.actions || []) {
        for (const name of Object.keys(action.requires || {})) rows.push([area.id, form, action.label, area.id + '-' + name, 'empty']);
        if (action.upload) rows.push([area.id, form, action.label, area.id + '-' + action.upload, 'empty']);
      }
      const first = (group.actions || [])[0];
      for (const field of fields) {
        if (field.type === 'number' && !field.element && first) rows.push([area.id, form, first.label, area.id + '-' + field.name, '1e309']);
      }
    }
  }
  window.__rows = rows;
  return true;
})())";

// A refused field is marked invalid (`aria-invalid`) and described by its group's message line,
// which shows the refusal (`aria-describedby`); the mark goes when the field is changed.
TEST_F(Accessibility, ARefusedFieldIsMarkedAndDescribedByItsRefusal) {
  const auto page = open("/");
  ASSERT_TRUE(wait(page, "document.documentElement.dataset.ready === '1'"));
  // A removal or a restore asks first: here it is always agreed to, so the page's own refusal comes.
  js(page, "window.confirm = () => true; true");
  js(page, std::string(kRefusableFields));
  ASSERT_TRUE(wait(page, "Array.isArray(window.__rows)"));
  auto rows = value(page, "window.__rows");
  ASSERT_TRUE(rows.is_array()) << rows;
  EXPECT_GE(rows.size(), 20u) << rows;
  // Controls an area builds itself.
  rows.push_back({"sandning", "sandning:Kameror", "Spara kameror", "sandning-cam1-delay", "1e309"});
  rows.push_back({"sandning", "sandning:Kameror", "Spara kameror", "sandning-cam2-value", "empty"});
  for (const auto& row : rows) {
    const std::string area = row[0], form = row[1], button = row[2], field = row[3], wrong = row[4];
    SCOPED_TRACE(form + " · " + button + " · " + field + " · " + wrong);
    const std::string fieldset =
        "document.querySelector('fieldset[data-form=\"' + CSS.escape(" + js_text(form) + ") + '\"]')";
    const std::string el = "document.getElementById(" + js_text(field) + ")";
    js(page, "document.getElementById('tab-" + area + "').click(); true");
    ASSERT_TRUE(wait(page, fieldset + " && " + el + " && (" + fieldset + ".dataset.stored !== '1' || " + fieldset +
                               ".dataset.loaded === '1')"));
    if (field == "sandning-cam2-value") {
      // A camera whose source needs an address, with none written.
      js(page,
         "(() => { const k = document.getElementById('sandning-cam2-kind'); k.value = 'url'; k.dispatchEvent(new "
         "Event('change', {bubbles: true})); return true; })()");
    }
    js(page, "window.__was = " + el + ".value; true");
    if (wrong == "empty") {
      js(page, "(() => { const e = " + el +
                   "; e.value = ''; e.dispatchEvent(new Event('input', {bubbles: true})); return true; })()");
    } else {
      js(page, "(() => { const e = " + el + "; e.value = ''; e.focus(); return true; })()");
      browser_->command(page, "Input.insertText", json{{"text", wrong}}.dump());
    }
    const std::string message = fieldset + ".querySelector(':scope > .msg')";
    js(page, message + ".textContent = ''; true");
    ASSERT_EQ(value(page, "(() => { const b = [..." + fieldset +
                              ".querySelectorAll('button')].find((b) => b.textContent === " + js_text(button) +
                              "); if (!b) return false; b.click(); return true; })()"),
              true);
    ASSERT_TRUE(wait(page, message + ".className === 'msg err'"))
        << js(page, message + ".className + '|' + " + message + ".textContent");
    EXPECT_EQ(value(page, el + ".getAttribute('aria-invalid')"), json("true")) << js(page, message + ".textContent");
    const auto described = value(page, el + ".getAttribute('aria-describedby')");
    ASSERT_TRUE(described.is_string());
    EXPECT_EQ(value(page, "document.getElementById(" + described.dump() + ") === " + message), true);
    // Changed, the field is no longer marked.
    js(page, "(() => { const e = " + el + "; e.dispatchEvent(new Event('input', {bubbles: true})); return true; })()");
    EXPECT_EQ(value(page, el + ".getAttribute('aria-invalid')"), nullptr);
    EXPECT_EQ(value(page, el + ".getAttribute('aria-describedby')"), nullptr);
    // The value it had, so the next row's refusal is its own.
    js(page, el + ".value = window.__was; true");
  }
}

// "Sätt gain" sends the channel whose gain the fader showed: when another operator has selected
// another channel since, the gain still lands on the channel it was meant for (or is refused with
// that said), never on the other operator's.
TEST_F(Accessibility, AGainIsSentWithTheChannelTheFaderShows) {
  ASSERT_EQ(post("/api/mixer/gain", R"({"host":"demo"})", "Content-Type: application/json\r\n"), 200);
  const auto page = open("/#mixer");
  ASSERT_TRUE(
      wait(page, "document.documentElement.dataset.ready === '1' && !document.getElementById('area-mixer').hidden"));
  ASSERT_TRUE(wait(page, "!document.getElementById('mixer-gain').disabled"));
  const auto shown = value(page,
                           "(() => { const x = new XMLHttpRequest(); x.open('GET', '/api/mixer/gain', false); x.send();"
                           " return JSON.parse(x.responseText); })()");
  const int channel = shown["channel"].get<int>();
  const int other = channel == 5 ? 6 : 5;
  js(page,
     "(() => { const f = document.getElementById('mixer-gain'); f.value = '4.5'; f.dispatchEvent(new Event('input', "
     "{bubbles: true}));"
     " return true; })()");
  // Another operator selects another channel; what its gain is, is kept to compare.
  const auto select_other = [&] {
    http::testing::RawClient client(port_);
    const std::string body = R"({"channel":)" + std::to_string(other) + "}";
    client.send(
        "POST /api/mixer/gain HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    const auto reply = client.read_reply();
    return reply ? json::parse(reply->body, nullptr, false) : json();
  };
  const auto others_gain = select_other();
  ASSERT_EQ(others_gain["channel"], other) << others_gain;
  js(page,
     "window.__bodies = []; const send = window.fetch; window.fetch = (u, o) => { if "
     "(String(u).startsWith('/api/mixer/gain') &&"
     " o && o.body) window.__bodies.push(o.body); return send(u, o); }; true");
  js(page,
     "[...document.querySelectorAll('#area-mixer button')].find((b) => b.textContent === 'Sätt gain').click(); true");
  const std::string message =
      "(() => { const m = document.querySelector('fieldset[data-form=\"mixer:Gain\"] > .msg'); return m.className + "
      "'|' + m.textContent; })()";
  ASSERT_TRUE(wait(page, "window.__bodies.length === 1 && !" + message + ".startsWith('msg busy')"));
  EXPECT_EQ(json::parse(value(page, "window.__bodies[0]").get<std::string>()),
            (json{{"channel", channel}, {"db", 4.5}}));
  const std::string told = value(page, message).get<std::string>();
  if (told == "msg ok|gain 4.5 dB") {
    const auto now =
        json::parse(value(page,
                          "(() => { const x = new XMLHttpRequest(); x.open('GET', '/api/mixer/gain', false); x.send();"
                          " return x.responseText; })()")
                        .get<std::string>());
    EXPECT_EQ(now["channel"], channel);
    EXPECT_EQ(now["db"], 4.5);
  } else {
    EXPECT_NE(told.find("en annan operatör hade mixerpanelen på kanal " + std::to_string(other)), std::string::npos)
        << told;
  }
  // The other operator's channel kept its gain.
  EXPECT_EQ(select_other()["db"], others_gain["db"]);
}

// A passage too long for its box on the live slide: the operator page's and the stage's live text
// scroll, take the focus and are named.
class LongSlideAccessibility : public Accessibility {
 protected:
  json slides() const override {
    std::vector<std::string> lines;
    for (int i = 1; i <= 60; ++i)
      lines.push_back("rad " + std::to_string(i) + " av en lång bibeltext som inte får plats");
    return json::array({testing::custom_slide("Lång", lines), testing::custom_slide("Ord", {"ord 2"}),
                        testing::custom_slide("Ord", {"ord 3"})});
  }
};

// The page's axe run with the long slide live, in the colours of the page and in forced colours
// (as Windows' high contrast gives them): the rules hold, the live text's box is a stop for Tab
// with a name, and the chosen tab and the live row stay marked apart from the others.
TEST_F(LongSlideAccessibility, ALongSlideAndForcedColoursKeepTheRules) {
  const std::string scrolls = "(e) => e.scrollHeight > e.clientHeight + 1";
  for (const auto& [width, height, phone] : {std::tuple{1280, 800, false}, std::tuple{360, 640, true}}) {
    const std::string size = std::to_string(width) + "×" + std::to_string(height);
    SCOPED_TRACE(size);
    const auto page = open_sized("/", width, height, phone);
    ASSERT_TRUE(wait(page, "document.documentElement.dataset.ready === '1'"));
    ASSERT_TRUE(wait(page, "document.getElementById('now-lines').textContent.includes('rad 60')"));
    EXPECT_EQ(value(page, "(" + scrolls + ")(document.getElementById('now-lines'))"), true);
    EXPECT_EQ(value(page, "document.getElementById('now-lines').tabIndex"), 0);
    EXPECT_EQ(value(page, "document.getElementById('now-lines').getAttribute('aria-label')"), "Salen: slidens text");
    EXPECT_EQ(violations(page), json::array());

    browser_->command(page, "Emulation.setEmulatedMedia",
                      json{{"features", json::array({json{{"name", "forced-colors"}, {"value", "active"}}})}}.dump());
    ASSERT_EQ(value(page, "matchMedia('(forced-colors: active)').matches"), true);
    // Forced colours paint every background in the page's own colour (Canvas) or leave it clear:
    // the chosen tab and the live row are filled with another (the system's Highlight), which the
    // other tabs and rows are not.
    const std::string fill = "((e) => getComputedStyle(e).backgroundColor)";
    const auto canvas = value(page, fill + "(document.body)");
    const auto chosen = value(page, fill + "(document.querySelector('[role=tab][aria-selected=true]'))");
    const auto other = value(page, fill + "(document.querySelector('[role=tab][aria-selected=false]'))");
    EXPECT_NE(chosen, canvas);
    EXPECT_NE(chosen, other);
    EXPECT_EQ(chosen.dump().find(", 0)"), std::string::npos) << chosen;
    ASSERT_TRUE(wait(page,
                     "!!document.querySelector('#order li.live button') && "
                     "!!document.querySelector('#order li:not(.live) button')"));
    const auto live = value(page, fill + "(document.querySelector('#order li.live button'))");
    const auto row = value(page, fill + "(document.querySelector('#order li:not(.live) button'))");
    EXPECT_NE(live, canvas);
    EXPECT_NE(live, row);
    EXPECT_EQ(live.dump().find(", 0)"), std::string::npos) << live;
    // In forced colours the text's colours are the user's own system palette: axe's contrast rule
    // reads the page's colours against the forced background, so it is left out of this run.
    EXPECT_EQ(violations(page, false), json::array());
    browser_->command(page, "Page.close");
  }
  // The stage: its live text scrolls, takes the focus and is named.
  const auto stage = open_sized("/stage", 1280, 720);
  ASSERT_TRUE(wait(stage, "document.getElementById('now').textContent.includes('rad 60')"));
  EXPECT_EQ(value(stage, "(" + scrolls + ")(document.getElementById('now'))"), true);
  EXPECT_EQ(value(stage, "document.getElementById('now').tabIndex"), 0);
  EXPECT_EQ(value(stage, "document.getElementById('now').getAttribute('aria-label')"), "Nu: texten som visas");
  EXPECT_EQ(violations(stage), json::array());
}

// The front-end with the operator key asked for: the login form is a landmark of its own.
class AccessibilityWithToken : public Accessibility {
 protected:
  void SetUp() override {
    require_operator_key();
    Accessibility::SetUp();
  }
};

TEST_F(AccessibilityWithToken, TheLoginMeetsTheRules) {
  const auto page = open("/");
  ASSERT_TRUE(wait(page, "document.documentElement.dataset.ready === '1'"));
  js(page, "document.getElementById('strip-next').click(); true");
  ASSERT_TRUE(wait(page, "!document.getElementById('login').hidden"));
  EXPECT_EQ(violations(page), json::array());
  // A wrong key: the refusal is shown, and the form still meets the rules.
  js(page, "document.getElementById('login-key').value = 'fel'; document.getElementById('login-button').click(); true");
  ASSERT_TRUE(wait(page, "document.getElementById('login-msg').className === 'msg err'"));
  EXPECT_EQ(violations(page), json::array());
}

// A login link opened in the browser with a cut key: a page in Swedish with the way on, which
// meets the rules.
TEST_F(AccessibilityWithToken, AWrongLoginLinkGivesAPageWithTheWayOn) {
  const auto page = open("/login?token=hemligt-tok");
  ASSERT_TRUE(wait(page, "!!document.querySelector('h1')"));
  EXPECT_EQ(value(page, "document.querySelector('h1').textContent"), "Inloggningslänken stämmer inte");
  EXPECT_EQ(value(page, "document.documentElement.lang"), "sv");
  EXPECT_EQ(value(page, "document.querySelector('a').getAttribute('href')"), "/control");
  EXPECT_EQ(violations(page), json::array());
}

}  // namespace
}  // namespace zx::app::runner
