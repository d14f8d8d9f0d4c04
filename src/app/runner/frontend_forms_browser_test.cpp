// The operator's forms of stored settings with two operators at once, and the answers an
// operator meets, in headless Chromium against the real live program. The forms and their
// fields are read from the page itself, so a form or a field added later is covered too.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/runner/browser_fixture.h"

namespace zx::app::runner {
namespace {

using nlohmann::json;
using testing::js_text;

// The reader's own words and the false successes that must never reach an operator.
const std::regex kReaderWords(" at line |expected|invalid (type|value|length)|missing field|unknown (field|variant)|EOF while");

class OperatorForms : public testing::LiveInBrowser {
 protected:
  json slides() const override { return json::array({testing::custom_slide("Ord", {"ord 1"}), testing::custom_slide("Ord", {"ord 2"})}); }

  // A fresh front-end showing `area`, once the live state is drawn. Each call loads the page anew.
  void show(const std::string& page, const std::string& area) {
    ++loads_;
    ASSERT_TRUE(browser_->navigate(page, url("/?load=" + std::to_string(loads_) + "#" + area)));
    ASSERT_TRUE(wait(page, "document.documentElement.dataset.ready === '1'")) << js(page, "document.body.innerText");
    // A dialog would stop the page: every confirmation is answered "no".
    js(page, "window.confirm = () => false; true");
  }

  // Every area's id, from the tabs.
  std::vector<std::string> areas(const std::string& page) {
    return value(page, "[...document.querySelectorAll('[role=tab]')].map((t) => t.dataset.area)").get<std::vector<std::string>>();
  }

  static std::string form(const std::string& name) {
    return "document.querySelector('fieldset[data-form=' + CSS.escape(" + js_text(name) + ") + ']')";
  }
  static std::string message(const std::string& name) { return "(" + form(name) + ".querySelector(':scope > .msg') || {})"; }
  // Sets each control of `values` ({id: value}) as a person would, telling the page.
  static std::string set(const json& values) {
    return "(() => { for (const [id, v] of Object.entries(" + values.dump() + ")) { const el = document.getElementById(id);"
           " if (el.type === 'checkbox') el.checked = v === 'true'; else el.value = v;"
           " el.dispatchEvent(new Event('input', {bubbles: true})); el.dispatchEvent(new Event('change', {bubbles: true})); }"
           " return true; })()";
  }
  // Whether every control of `values` shows its value.
  static std::string shows(const json& values) {
    return "Object.entries(" + values.dump() + ").every(([id, v]) => document.getElementById(id).value === v)";
  }
  static std::string click(const std::string& name, const std::string& label) {
    return "(() => { const b = [..." + form(name) + ".querySelectorAll('button')].find((e) => e.textContent === " +
           js_text(label) + "); if (!b) return false; b.click(); return true; })()";
  }
  // Waits until the form's message is no longer "…" and gives "kind|text".
  std::string outcome(const std::string& page, const std::string& name) {
    EXPECT_TRUE(wait(page, message(name) + ".className !== 'msg busy' && " + message(name) + ".textContent !== ''"));
    return value(page, message(name) + ".className + '|' + " + message(name) + ".textContent").get<std::string>();
  }

  // Every form of stored settings, from the page: each area shown once so that it is built.
  json stored_forms(const std::string& page) {
    show(page, "gudstjanst");
    json forms = json::array();
    for (const auto& area : areas(page)) {
      js(page, "document.getElementById('tab-" + area + "').click(); true");
      for (const auto& f : value(page, "[...document.querySelectorAll('#area-" + area + " fieldset[data-stored]')].map((f) => "
                                       "({form: f.dataset.form, sample: f.dataset.sample ? JSON.parse(f.dataset.sample) : null}))")) {
        forms.push_back({{"area", area}, {"form", f["form"]}, {"sample", f["sample"]}});
      }
    }
    return forms;
  }

  // Two operators open the same form; B changes `theirs` before A saves `mine`. B's save is
  // stopped and says what changed (`told`, when given, is the whole message); "Läs in igen"
  // shows what is stored; a save after that goes through, and A's open form follows it.
  void two_operators_in_turn(const std::string& a, const std::string& b, const std::string& area, const std::string& name,
                             const json& mine, const json& theirs, const std::string& save, const std::string& told = "") {
    show(a, area);
    show(b, area);
    ASSERT_TRUE(wait(a, form(name) + ".dataset.loaded === '1'"));
    ASSERT_TRUE(wait(b, form(name) + ".dataset.loaded === '1'"));
    js(b, set(theirs));  // B starts editing

    js(a, set(mine));
    ASSERT_EQ(value(a, click(name, save)), true);
    const auto saved = outcome(a, name);
    ASSERT_EQ(saved.rfind("msg ok|", 0), 0u) << saved;

    ASSERT_EQ(value(b, click(name, save)), true);
    const auto stopped = outcome(b, name);
    if (told.empty()) {
      EXPECT_EQ(stopped.rfind("msg err|ändrat av någon annan sedan du öppnade: ", 0), 0u) << stopped;
    } else {
      EXPECT_EQ(stopped, "msg err|" + told);
    }
    EXPECT_EQ(value(b, form(name) + ".querySelector('.conflict').hidden"), false);

    ASSERT_EQ(value(b, click(name, "Läs in igen")), true);
    EXPECT_TRUE(wait(b, shows(mine))) << js(b, form(name) + ".innerText");
    js(b, set(theirs));
    ASSERT_EQ(value(b, click(name, save)), true);
    const auto resaved = outcome(b, name);
    EXPECT_EQ(resaved.rfind("msg ok|", 0), 0u) << resaved;
    // The first operator's form follows what is stored now, without a reload.
    EXPECT_TRUE(wait(a, shows(theirs))) << js(a, form(name) + ".innerText");
  }

  // Records every request the page sends from now on, with its body and, once answered, its status.
  static std::string record_requests() {
    return "(() => { window.__sent = []; const send = window.fetch; window.fetch = (u, o) => {"
           " const entry = {method: (o && o.method) || 'GET', url: String(u), body: o && typeof o.body === 'string' ? o.body : null};"
           " window.__sent.push(entry);"
           " return send(u, o).then((r) => { entry.status = r.status; return r; }); }; return true; })()";
  }

  // Values of `values` ({id: value}) that operator `i` types, each still valid for its field: a
  // number (or a text's last number) raised by i, a colour's last digits, an address or a text
  // with i added, the list's choice (in a form of lists alone another than the one shown, when that is it), a check box turned; so that no
  // two operators, and none of them and the store, hold the same.
  std::string variant(const std::string& page, const json& values, int i) {
    return value(page, "(() => { const out = {}; const entries = Object.entries(" + values.dump() + ");"
                       " const onlyLists = entries.every(([id]) => document.getElementById(id).tagName === 'SELECT');"
                       " for (const [id, v] of entries) {"
                       " const el = document.getElementById(id); const i = " + std::to_string(i) + ";"
                       " if (el.tagName === 'SELECT') { const others = [...el.options].map((o) => o.value).filter((o) => o !== el.value);"
                       "   out[id] = !onlyLists || v !== el.value || !others.length ? v : others[i % others.length]; }"
                       " else if (el.type === 'checkbox') out[id] = String(!el.checked);"
                       " else if (el.type === 'number') out[id] = String(Number(v) + i);"
                       " else if (/^#[0-9a-f]{6}$/i.test(v)) out[id] = v.slice(0, 5) + (i % 256).toString(16).padStart(2, '0');"
                       " else if (/[0-9]+$/.test(v)) out[id] = v.replace(/[0-9]+$/, (n) => String(Number(n) + i));"
                       " else if (v.includes('://')) out[id] = v + i;"
                       " else out[id] = v + ' ' + i; }"
                       " return JSON.stringify(out); })()")
        .get<std::string>();
  }

  // Operators who all opened `name` change it each their own way and press save in the same
  // instant (with `latency`, over a slow link): one save is made, every other is refused with
  // what changed and stores nothing; each of them, reading in again, sees the one that was made.
  void at_the_same_instant(const std::vector<std::string>& pages, const std::string& area, const std::string& name,
                           const json& sample, int round, bool slow_link) {
    const std::string save = sample["save"];
    for (const auto& page : pages) show(page, area);
    for (const auto& page : pages) ASSERT_TRUE(wait(page, form(name) + ".dataset.loaded === '1'"));
    std::vector<json> edits;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      edits.push_back(json::parse(variant(pages[i], sample[i % 2 == 0 ? "a" : "b"], round * 10 + static_cast<int>(i) + 1)));
      js(pages[i], set(edits.back()));
    }
    if (slow_link) {
      // 400 ms each way and 400 kbit/s, as a phone on a poor network.
      for (const auto& page : pages) {
        browser_->command(page, "Network.enable");
        browser_->command(page, "Network.emulateNetworkConditions",
                          R"({"offline":false,"latency":400,"downloadThroughput":50000,"uploadThroughput":50000})");
      }
    }
    for (const auto& page : pages) ASSERT_EQ(value(page, click(name, save)), true);
    int made = -1;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const auto answer = outcome(pages[i], name);
      if (answer.rfind("msg ok|", 0) == 0) {
        EXPECT_EQ(made, -1) << "two saves of one version were both made: " << answer;
        made = static_cast<int>(i);
      } else {
        EXPECT_EQ(answer.rfind("msg err|ändrat av någon annan sedan du öppnade: ", 0), 0u) << answer;
        EXPECT_EQ(value(pages[i], form(name) + ".querySelector('.conflict').hidden"), false);
      }
    }
    ASSERT_NE(made, -1) << "no save was made";
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (static_cast<int>(i) == made) continue;
      ASSERT_EQ(value(pages[i], click(name, "Läs in igen")), true);
      EXPECT_TRUE(wait(pages[i], shows(edits[static_cast<std::size_t>(made)]))) << js(pages[i], form(name) + ".innerText");
    }
    if (slow_link) {
      for (const auto& page : pages) browser_->command(page, "Network.emulateNetworkConditions",
                                                       R"({"offline":false,"latency":0,"downloadThroughput":-1,"uploadThroughput":-1})");
    }
  }
  // The requests recorded that change something (every one but a read).
  static std::string writes() { return "window.__sent.filter((e) => e.method !== 'GET')"; }

  int loads_ = 0;
};

// Two operators open the same form; the second changes a field before the first saves. The
// second's save is stopped and says what changed; "Läs in igen" shows what is stored; a save
// after that goes through, and the first operator's open form follows it.
TEST_F(OperatorForms, NoStoredSettingsFormUndoesAnotherOperatorUnseen) {
  const auto a = open("/");
  const auto b = open("/");
  const json forms = stored_forms(a);
  ASSERT_GE(forms.size(), 10u) << forms;
  for (const auto& f : forms) {
    SCOPED_TRACE(f["form"].get<std::string>());
    ASSERT_TRUE(f["sample"].is_object()) << "the form has no sample edit for this test: give its group a `sample`";
    two_operators_in_turn(a, b, f["area"].get<std::string>(), f["form"].get<std::string>(), f["sample"]["a"], f["sample"]["b"],
                          f["sample"]["save"].get<std::string>());
  }
}

// A form sends every field it shows, so nothing stored is cleared or reset because a field was
// empty. Over every form of stored settings: (1) B empties the fields that A then saves; B's
// save is stopped (or refused in the page) and A's values stay stored; (2) a save with the text
// fields empty, and one with every text and number field empty, either is refused in the page
// with nothing sent, or sends a request that carries every field the save names.
TEST_F(OperatorForms, AnEmptyFieldIsSentAndClearsNothingUnseen) {
  const auto a = open("/");
  const auto b = open("/");
  const json forms = stored_forms(a);
  std::set<std::string> sent_every_field;
  const std::string emptyable = "input[type=text], input[type=number], input[type=password], textarea";
  for (const auto& f : forms) {
    const std::string area = f["area"];
    const std::string name = f["form"];
    SCOPED_TRACE(name);
    ASSERT_TRUE(f["sample"].is_object()) << "the form has no sample edit for this test: give its group a `sample`";
    const json mine = f["sample"]["a"];
    const std::string save = f["sample"]["save"];

    // (1) B has emptied A's fields before A saves.
    show(a, area);
    show(b, area);
    ASSERT_TRUE(wait(a, form(name) + ".dataset.loaded === '1'"));
    ASSERT_TRUE(wait(b, form(name) + ".dataset.loaded === '1'"));
    json emptied = json::object();
    for (const auto& [id, v] : mine.items()) {
      if (value(b, "document.getElementById(" + js_text(id) + ").matches(" + js_text(emptyable) + ")") == true) emptied[id] = "";
    }
    if (!emptied.empty()) {
      js(b, set(emptied));
      js(a, set(mine));
      ASSERT_EQ(value(a, click(name, save)), true);
      const auto saved = outcome(a, name);
      ASSERT_EQ(saved.rfind("msg ok|", 0), 0u) << saved;
      js(b, record_requests());
      ASSERT_EQ(value(b, click(name, save)), true);
      const auto stopped = outcome(b, name);
      EXPECT_EQ(stopped.rfind("msg err|", 0), 0u) << stopped;
      // Refused in the page, or by the server as stale: nothing of B's was stored.
      EXPECT_EQ(value(b, writes() + ".filter((e) => e.status !== 409).length"), 0) << js(b, "JSON.stringify(window.__sent)");
      show(a, area);
      ASSERT_TRUE(wait(a, form(name) + ".dataset.loaded === '1'"));
      EXPECT_TRUE(wait(a, shows(mine))) << js(a, form(name) + ".innerText");
    }

    // (2) Saves with empty fields: every field the save names is in the request.
    for (const std::string& which : {std::string("input[type=text], input[type=password], textarea"), emptyable}) {
      SCOPED_TRACE(which);
      show(b, area);
      ASSERT_TRUE(wait(b, form(name) + ".dataset.loaded === '1'"));
      js(b, "(() => { for (const el of " + form(name) + ".querySelectorAll(" + js_text(which) + ")) { el.value = '';"
            " el.dispatchEvent(new Event('input', {bubbles: true})); el.dispatchEvent(new Event('change', {bubbles: true})); }"
            " return true; })()");
      js(b, record_requests());
      ASSERT_EQ(value(b, click(name, save)), true);
      const auto answer = outcome(b, name);
      EXPECT_FALSE(std::regex_search(answer, kReaderWords)) << answer;
      const json sent = value(b, writes());
      if (sent.empty()) {
        EXPECT_EQ(answer.rfind("msg err|", 0), 0u) << "nothing was sent, and the page did not say why: " << answer;
        continue;
      }
      const json names = value(b, "(() => { const b = [..." + form(name) + ".querySelectorAll('button')].find((e) => e.textContent === " +
                                      js_text(save) + "); return b.dataset.sends ? b.dataset.sends.split(' ') : []; })()");
      const auto& request = sent.back();
      const json body = request["body"].is_string() ? json::parse(request["body"].get<std::string>(), nullptr, false) : json();
      for (const auto& field : names) {
        const std::string key = field;
        EXPECT_TRUE((body.is_object() && body.contains(key)) || request["url"].get<std::string>().find(key + "=") != std::string::npos)
            << key << " is not in " << request.dump();
      }
      if (!names.empty()) sent_every_field.insert(name);
    }
  }
  // The forms that once left an empty field out now send it.
  EXPECT_TRUE(sent_every_field.count("oversattning:Inställningar")) << ::testing::PrintToString(sent_every_field);
  EXPECT_TRUE(sent_every_field.count("sandning:Inställningar för strömmen")) << ::testing::PrintToString(sent_every_field);
}

// Every form of stored settings, two operators and then three pressing save in the same instant
// (the three over a slow link): one save is made, the others are told and store nothing.
TEST_F(OperatorForms, OfSavesAtTheSameInstantOneIsMadeAndTheOthersAreTold) {
  const auto a = open("/");
  const auto b = open("/");
  const auto c = open("/");
  const json forms = stored_forms(a);
  ASSERT_GE(forms.size(), 10u) << forms;
  for (const auto& f : forms) {
    SCOPED_TRACE(f["form"].get<std::string>());
    ASSERT_TRUE(f["sample"].is_object()) << "the form has no sample edit for this test: give its group a `sample`";
    at_the_same_instant({a, b}, f["area"], f["form"], f["sample"], 1, false);
    at_the_same_instant({a, b, c}, f["area"], f["form"], f["sample"], 2, true);
  }
}

// The bibles a passage is shown from are a field of stored settings like the others: two
// operators choosing in turn never overwrite each other unseen.
TEST_F(OperatorForms, TwoOperatorsChoosingBiblesInTurnAreTold) {
  for (const char* bible : {"Forsta", "Andra"}) {
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><XMLBIBLE biblename=\"") + bible +
                      "\"><BIBLEBOOK bnumber=\"19\"><CHAPTER cnumber=\"23\"><VERS vnumber=\"1\">Herren är min herde</VERS>"
                      "</CHAPTER></BIBLEBOOK></XMLBIBLE>";
    ASSERT_EQ(post(std::string("/api/bible/import?name=") + bible, xml, "X-Filename: " + std::string(bible) + ".xml\r\n"), 200);
  }
  const auto a = open("/");
  const auto b = open("/");
  show(a, "bibel");
  ASSERT_TRUE(wait(a, "document.querySelectorAll('#bibel-ids input[type=checkbox]').length === 2"));
  const auto ids = value(a, "[...document.querySelectorAll('#bibel-ids input[type=checkbox]')].map((e) => e.value)");
  const std::string first = ids[0];
  const std::string second = ids[1];
  two_operators_in_turn(a, b, "bibel", "bibel:Biblar som visas", {{"bibel-ids", first}}, {{"bibel-ids", second}}, "Spara val",
                        "ändrat av någon annan sedan du öppnade: biblar som visas " + first);
  // What B chose holds, and the check boxes of both show it.
  EXPECT_EQ(value(a, "(() => { const x = new XMLHttpRequest(); x.open('GET', '/api/library', false); x.send();"
                     " return JSON.parse(x.responseText).bibles.filter((b) => b.selected).map((b) => b.id); })()"),
            json::array({second}));
  EXPECT_EQ(value(b, "document.getElementById('bibel-ids').value"), second);
}

// The theme as the issue tells it: A saves a background, B (who opened before) changes only the
// shadow. B is either stopped and told, or B's form had followed A's save: never is A's colour
// undone unseen. "Spara ändå" then saves B's values over it, as B chose.
TEST_F(OperatorForms, TheThemeOfASecondOperatorIsStoppedOrFollowsAndSaveAnywayWins) {
  const auto a = open("/");
  const auto b = open("/");
  show(a, "sal");
  show(b, "sal");
  const std::string name = "sal:Tema";
  ASSERT_TRUE(wait(a, form(name) + ".dataset.loaded === '1'"));
  ASSERT_TRUE(wait(b, form(name) + ".dataset.loaded === '1'"));
  js(b, set({{"sal-background", "#000000"}}));  // as it opened, but typed over
  js(a, set({{"sal-background", "#aa0000"}}));
  ASSERT_EQ(value(a, click(name, "Spara tema")), true);
  ASSERT_EQ(outcome(a, name), "msg ok|temat sparat");
  js(b, set({{"sal-text_shadow", "3"}}));
  ASSERT_EQ(value(b, click(name, "Spara tema")), true);
  EXPECT_EQ(outcome(b, name), "msg err|ändrat av någon annan sedan du öppnade: bakgrund #aa0000");
  ASSERT_EQ(value(b, click(name, "Spara ändå")), true);
  EXPECT_TRUE(wait(b, message(name) + ".textContent === 'temat sparat'")) << js(b, message(name) + ".textContent");
  EXPECT_TRUE(wait(a, shows({{"sal-background", "#000000"}, {"sal-text_shadow", "3"}})));
}

// Every number field of every area, given numbers outside its range, and every action of every
// form sent with its text fields empty: each answer is Swedish (the reader's words never show),
// a number the server changed is named, and nothing says "klart" for an empty request.
TEST_F(OperatorForms, NumbersOutOfRangeAndEmptyActionsAreAnsweredInSwedish) {
  const auto page = open("/");
  show(page, "gudstjanst");
  int answered = 0;
  for (const auto& area : areas(page)) {
    show(page, area);
    const auto groups = value(page, "[...document.querySelectorAll('#area-" + area + " fieldset')].map((f, i) => ({i, "
                                    "numbers: [...f.querySelectorAll('input[type=number]')].map((e) => e.name).filter(Boolean), "
                                    "texts: [...f.querySelectorAll('input[type=text], textarea')].map((e) => e.id), "
                                    "buttons: [...f.querySelectorAll('button[data-sends]')].map((b) => [b.textContent, b.dataset.sends.split(' ')])}))");
    for (const auto& g : groups) {
      const std::string fieldset = "document.querySelectorAll('#area-" + area + " fieldset')[" + g["i"].dump() + "]";
      const auto press = [&](const std::string& label, const std::string& what) {
        SCOPED_TRACE(area + " «" + label + "» " + what);
        ASSERT_EQ(value(page, "(() => { const b = [..." + fieldset + ".querySelectorAll('button')].find((e) => e.textContent === " +
                                  js_text(label) + "); b.click(); return true; })()"),
                  true);
        const std::string box = fieldset + ".querySelector(':scope > .msg')";
        ASSERT_TRUE(wait(page, box + ".className !== 'msg busy' && " + box + ".textContent !== ''"));
        const std::string text = value(page, box + ".textContent");
        ++answered;
        EXPECT_FALSE(std::regex_search(text, kReaderWords)) << text;
        EXPECT_NE(text, "klart");
        js(page, box + ".textContent = ''; true");
      };
      for (const auto& field : g["numbers"]) {
        for (const char* number : {"-5", "1e9", "2.5"}) {
          js(page, fieldset + ".querySelector('input[name=' + CSS.escape(" + field.dump() + ") + ']').value = '" + number + "'; true");
          for (const auto& button : g["buttons"]) {
            const auto& sends = button[1];
            if (std::find(sends.begin(), sends.end(), field) != sends.end()) press(button[0], field.get<std::string>() + "=" + number);
          }
        }
      }
      if (g["texts"].empty()) continue;
      for (const auto& id : g["texts"]) js(page, "document.getElementById(" + id.dump() + ").value = ''; true");
      for (const auto& button : g["buttons"]) {
        if (!button[1].empty() && button[1][0] != "") press(button[0], "empty");
      }
    }
  }
  EXPECT_GT(answered, 30);
}

// The issue's own cases: each says what happened.
TEST_F(OperatorForms, FalseSuccessesAreToldAsTheyAre) {
  const auto page = open("/");
  show(page, "sandning");
  const std::string room = "sandning:Rumsmeddelande";
  js(page, set({{"sandning-text", ""}}));
  ASSERT_EQ(value(page, click(room, "Rumsmeddelande")), true);
  EXPECT_EQ(outcome(page, room), "msg ok|inget meddelande skickat – texten var tom, så rummet foaje visar nu inget meddelande");
  js(page, set({{"sandning-text", "Kaffe i foajén"}}));
  ASSERT_EQ(value(page, click(room, "Rumsmeddelande")), true);
  EXPECT_EQ(outcome(page, room), "msg ok|rumsmeddelandet visas i foaje");

  const std::string stream = "sandning:Inställningar för strömmen";
  ASSERT_TRUE(wait(page, form(stream) + ".dataset.loaded === '1'"));
  js(page, set({{"sandning-width", "1000000000"}}));
  ASSERT_EQ(value(page, click(stream, "Spara inställningar")), true);
  const auto width = outcome(page, stream);
  EXPECT_EQ(width.rfind("msg ok|inställningarna används nu – de gäller tills programmet avslutas – bredd 1000000000 sparades som ", 0), 0u)
      << width;
  EXPECT_NE(value(page, "document.getElementById('sandning-width').value"), "1000000000");  // shown as stored
  // An empty number means "as it is" to the stream, and is sent so (the theme's, below, is refused).
  js(page, set({{"sandning-height", ""}}));
  ASSERT_EQ(value(page, click(stream, "Spara inställningar")), true);
  EXPECT_EQ(outcome(page, stream).rfind("msg ok|inställningarna används nu", 0), 0u);
  EXPECT_NE(value(page, "document.getElementById('sandning-height').value"), "");  // the stored height, kept

  // Nothing stored and nothing touched: the standard hardware names are not sent unasked.
  const std::string hardware = "sandning:Hårdvara";
  ASSERT_TRUE(wait(page, form(hardware) + ".dataset.loaded === '1'"));
  ASSERT_EQ(value(page, click(hardware, "Spara och använd för strömmen")), true);
  const auto untouched = outcome(page, hardware);
  EXPECT_EQ(untouched.rfind("msg err|inget är sparat och fälten visar bara standardnamnen", 0), 0u) << untouched;

  show(page, "ndi");
  js(page, set({{"ndi-receive", ""}}));
  ASSERT_EQ(value(page, click("ndi:Mottagning", "Ta emot")), true);
  EXPECT_EQ(outcome(page, "ndi:Mottagning"), "msg err|skriv namnet på NDI-källan som ska tas emot");

  show(page, "gudstjanst");
  js(page, set({{"gudstjanst-name", std::string(6000, 'x')}}));
  ASSERT_EQ(value(page, click("gudstjanst:Titel och klipp", "Sätt titel")), true);
  EXPECT_EQ(outcome(page, "gudstjanst:Titel och klipp"),
            "msg err|gudstjänstens titel är för lång (6000 tecken, högst 300) – korta den och försök igen");

  show(page, "ccli");
  const std::string ccli = "ccli:Licens";
  ASSERT_TRUE(wait(page, form(ccli) + ".dataset.loaded === '1'"));
  for (const auto& [field, text, refusal] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"ccli-license", "-5", "licensnumret ska bara vara siffror"},
           {"ccli-license", "1e9", "licensnumret ska bara vara siffror"},
           {"ccli-report_url", "javascript:alert(1)", "rapport-URL:en ska börja med https://"}}) {
    SCOPED_TRACE(text);
    show(page, "ccli");
    ASSERT_TRUE(wait(page, form(ccli) + ".dataset.loaded === '1'"));
    js(page, set({{field, text}}));
    ASSERT_EQ(value(page, click(ccli, "Spara CCLI")), true);
    const auto refused = outcome(page, ccli);
    EXPECT_EQ(refused.rfind("msg err|" + refusal, 0), 0u) << refused;
  }

  // The theme has no "as it is" for a number (a missing one is its standard value), so there an
  // empty number is refused in the page and the stored one stays.
  show(page, "sal");
  ASSERT_TRUE(wait(page, form("sal:Tema") + ".dataset.loaded === '1'"));
  const auto dim = value(page, "document.getElementById('sal-background_dim').value");
  js(page, set({{"sal-background_dim", ""}}));
  ASSERT_EQ(value(page, click("sal:Tema", "Spara tema")), true);
  EXPECT_EQ(outcome(page, "sal:Tema"), "msg err|skriv ett tal i «Dämpning» – ett tomt fält kan inte sparas");
  show(page, "sal");
  ASSERT_TRUE(wait(page, form("sal:Tema") + ".dataset.loaded === '1'"));
  EXPECT_EQ(value(page, "document.getElementById('sal-background_dim').value"), dim);
}

// A number typed that the field cannot read ("1e309") is refused by the field's name, never
// saved as 0, kept silently or called an empty field; an action without its value says so.
TEST_F(OperatorForms, UnreadableNumbersAndMissingValuesAreToldByName) {
  const auto page = open("/");
  // Types `text` into the control as a person would: the browser keeps it, and reads no number.
  const auto type_into = [&](const std::string& id, const std::string& text) {
    js(page, "(() => { const el = document.getElementById(" + js_text(id) + "); el.value = ''; el.focus(); return true; })()");
    browser_->command(page, "Input.insertText", json{{"text", text}}.dump());
  };
  show(page, "sal");
  ASSERT_TRUE(wait(page, form("sal:Tema") + ".dataset.loaded === '1'"));
  const auto dim = value(page, "document.getElementById('sal-background_dim').value");
  type_into("sal-background_dim", "1e309");
  ASSERT_EQ(value(page, click("sal:Tema", "Spara tema")), true);
  EXPECT_EQ(outcome(page, "sal:Tema"), "msg err|«Dämpning» går inte att läsa som ett tal – skriv ett tal (0–80)");

  show(page, "sandning");
  const std::string stream = "sandning:Inställningar för strömmen";
  ASSERT_TRUE(wait(page, form(stream) + ".dataset.loaded === '1'"));
  type_into("sandning-width", "1e309");
  ASSERT_EQ(value(page, click(stream, "Spara inställningar")), true);
  EXPECT_EQ(outcome(page, stream), "msg err|«Bredd» går inte att läsa som ett tal – skriv ett tal");

  const std::string cameras = "sandning:Kameror";
  for (const auto& [typed, told] : std::vector<std::pair<std::string, std::string>>{
           {"1e309", "kamera 1: fördröjningen går inte att läsa som ett tal – skriv 0–2000 (ms)"},
           {"", "kamera 1: skriv fördröjningen, 0–2000 (ms) – ett tomt fält kan inte sparas"},
           {"-5", "kamera 1: fördröjningen ska vara 0–2000 (ms)"},
           {"2.5", "kamera 1: fördröjningen ska vara ett heltal (ms)"}}) {
    SCOPED_TRACE(typed);
    if (typed.empty()) {
      js(page, set({{"sandning-cam1-delay", ""}}));
    } else {
      type_into("sandning-cam1-delay", typed);
    }
    ASSERT_EQ(value(page, click(cameras, "Spara kameror")), true);
    EXPECT_EQ(outcome(page, cameras), "msg err|" + told);
  }

  show(page, "mixer");
  js(page, set({{"mixer-channel", ""}}));
  ASSERT_EQ(value(page, click("mixer:Kanal", "Välj kanal")), true);
  EXPECT_EQ(outcome(page, "mixer:Kanal"), "msg err|skriv kanalens nummer först");
  // A channel the field cannot read is named as unreadable, not as missing.
  type_into("mixer-channel", "1e309");
  ASSERT_EQ(value(page, click("mixer:Kanal", "Välj kanal")), true);
  EXPECT_EQ(outcome(page, "mixer:Kanal"), "msg err|«Kanal» går inte att läsa som ett tal – skriv ett tal (1–32)");
  show(page, "obs");
  js(page, set({{"obs-scene", ""}}));
  ASSERT_EQ(value(page, click("obs:Scen", "Sätt scen")), true);
  EXPECT_EQ(outcome(page, "obs:Scen"), "msg err|skriv scenens namn först – ingen scen byttes");

  // Nothing of it was stored.
  show(page, "sal");
  ASSERT_TRUE(wait(page, form("sal:Tema") + ".dataset.loaded === '1'"));
  EXPECT_EQ(value(page, "document.getElementById('sal-background_dim').value"), dim);
}

// A bookmarked area on a phone brings its tab into view; the pages that need no icon ask for none.
TEST_F(OperatorForms, ABookmarkedAreaShowsItsTabAndPagesNameNoIcon) {
  const auto phone = open_sized("/#sal", 390, 800, true);
  ASSERT_TRUE(wait(phone, "document.documentElement.dataset.ready === '1'"));
  EXPECT_TRUE(wait(phone, "(() => { const t = document.getElementById('tab-sal').getBoundingClientRect();"
                          " const row = document.querySelector('[role=tablist]').getBoundingClientRect();"
                          " return t.left >= row.left - 1 && t.right <= row.right + 1; })()"))
      << js(phone, "document.getElementById('tab-sal').getBoundingClientRect().left");
  for (const char* path : {"/install", "/listen?from=sv&to=fa", "/overlay/live"}) {
    SCOPED_TRACE(path);
    const auto page = open(path);
    EXPECT_EQ(value(page, "(document.querySelector('link[rel=icon]') || {}).href"), "data:,");
  }
}

class OperatorFormsWithToken : public OperatorForms {
 protected:
  void SetUp() override {
    require_operator_key();
    OperatorForms::SetUp();
  }
};

// By keyboard: a refused button asks for the key; after the login the focus is back on that
// button, never on the page itself.
TEST_F(OperatorFormsWithToken, AfterAKeyboardLoginTheFocusIsBackOnTheControl) {
  const auto page = open("/");
  show(page, "sal");
  js(page, "document.getElementById('strip-next').focus(); document.getElementById('strip-next').click(); true");
  ASSERT_TRUE(wait(page, "!document.getElementById('login').hidden"));
  EXPECT_EQ(value(page, "document.activeElement.id"), "login-key");
  js(page, "document.getElementById('login-key').value = 'hemligt-token-1234';"
           " document.getElementById('login').requestSubmit(); true");
  ASSERT_TRUE(wait(page, "document.getElementById('login').hidden"));
  EXPECT_EQ(value(page, "document.activeElement.id"), "strip-next");
}

}  // namespace
}  // namespace zx::app::runner
