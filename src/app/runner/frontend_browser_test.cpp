// The operator's front-end (the bundle built into the program, served at "/") in headless
// Chromium against the real live program: it loads whole, shows the areas and the live slide,
// steers the service, sends uploads, shows the server's errors where the operator acted, and
// asks for the operator key when the server wants it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/runner/browser_fixture.h"

namespace zx::app::runner {
namespace {

using nlohmann::json;
using testing::js_text;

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

// A small Zefania bible with the six verses of Psalm 23.
std::string psalm_bible() {
  std::string xml = R"(<?xml version="1.0" encoding="utf-8"?><XMLBIBLE biblename="Testbibeln"><BIBLEBOOK bnumber="19"><CHAPTER cnumber="23">)";
  for (int v = 1; v <= 6; ++v) xml += "<VERS vnumber=\"" + std::to_string(v) + "\">Herren \u00E4r min herde vers " + std::to_string(v) + "</VERS>";
  return xml + "</CHAPTER></BIBLEBOOK></XMLBIBLE>";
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
  js(page, click("#area-gudstjanst", "Lägg till fil"));
  ASSERT_TRUE(wait(page, group_message("gudstjanst", "Filer") + " === 'msg ok|filen ligger i gudstjänsten'"))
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

TEST_F(FrontEnd, FitsAPhone) {
  const auto page = open_sized("/", 390, 844, true);
  ASSERT_TRUE(wait(page, "document.documentElement.dataset.ready === '1'"));
  // Nothing is wider than the phone, whichever area is open.
  for (const std::string area : {"gudstjanst", "bibliotek", "bibel", "sandning", "sal", "oversattning"}) {
    SCOPED_TRACE(area);
    js(page, "document.getElementById('tab-" + area + "').click(); true");
    EXPECT_TRUE(wait(page, "document.documentElement.scrollWidth <= 390")) << js(page, "document.documentElement.scrollWidth");
  }
  // The buttons are large enough for a finger.
  EXPECT_EQ(value(page, "document.getElementById('strip-next').getBoundingClientRect().height >= 44"), true);
  screenshot("/", "operator-phone", "frontend", "390,844");
}

class FrontEndWithToken : public FrontEnd {
 protected:
  void SetUp() override {
    extra_args_ = {"--require-token"};
    extra_env_ = {{"ZINTRA_OPERATOR_TOKEN", "hemligt-token-1234"}};
    FrontEnd::SetUp();
  }
};

TEST_F(FrontEndWithToken, AsksForTheKeyAfterARefusalAndWorksAfterTheLogin) {
  const auto page = open_front_end();
  EXPECT_EQ(value(page, "document.getElementById('login').hidden"), true);
  js(page, click("#area-gudstjanst", "Ta nästa"));
  ASSERT_TRUE(wait(page, "!document.getElementById('login').hidden"));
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
