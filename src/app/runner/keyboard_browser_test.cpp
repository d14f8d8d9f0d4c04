// The operator's page run by the keyboard alone, in headless Chromium against the real live
// program: every key goes through the browser's own input (as a keyboard sends it), and after
// each one the test reads what the server now holds.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/runner/browser_fixture.h"

namespace zx::app::runner {
namespace {

using nlohmann::json;
using testing::js_text;
using testing::read_json;

class KeyboardOnly : public testing::LiveInBrowser {
 protected:
  json slides() const override {
    json slides = json::array();
    for (int i = 1; i <= 8; ++i) slides.push_back(testing::custom_slide("Ord", {"ord " + std::to_string(i)}));
    return slides;
  }

  // The front-end at "/", drawn, with the focus shown as in a window that has it.
  std::string open_page() {
    auto page = open("/");
    EXPECT_TRUE(wait(page, "document.documentElement.dataset.ready === '1'")) << js(page, "document.body.innerText");
    browser_->command(page, "Emulation.setFocusEmulationEnabled", R"({"enabled":true})");
    return page;
  }

  // One key pressed and let go, as the keyboard sends it: a key that types sends its text (Enter
  // "\r", which presses a focused button; Space " "); `shift` for Shift+Tab.
  void press(const std::string& page, std::string_view key, bool shift = false) {
    struct Named {
      std::string_view key, code;
      int number;
      std::string_view text;
    };
    static constexpr Named kNamed[] = {{"Tab", "Tab", 9, ""},
                                       {"Enter", "Enter", 13, "\r"},
                                       {" ", "Space", 32, " "},
                                       {"Backspace", "Backspace", 8, ""},
                                       {"Escape", "Escape", 27, ""},
                                       {"End", "End", 35, ""},
                                       {"ArrowLeft", "ArrowLeft", 37, ""},
                                       {"ArrowUp", "ArrowUp", 38, ""},
                                       {"ArrowRight", "ArrowRight", 39, ""},
                                       {"ArrowDown", "ArrowDown", 40, ""}};
    json down = {{"key", key}, {"modifiers", shift ? 8 : 0}};
    bool found = false;
    for (const auto& named : kNamed) {
      if (named.key != key) continue;
      found = true;
      down["code"] = named.code;
      down["windowsVirtualKeyCode"] = named.number;
      if (!named.text.empty()) down["text"] = named.text;
    }
    if (!found) {  // a letter or a digit
      const char c = key.at(0);
      const bool digit = c >= '0' && c <= '9';
      const char upper = digit ? c : static_cast<char>(c - 'a' + 'A');
      down["code"] = (digit ? "Digit" : "Key") + std::string(1, upper);
      down["windowsVirtualKeyCode"] = static_cast<int>(upper);
      down["text"] = std::string(key);
    }
    json up = down;
    up.erase("text");
    up["type"] = "keyUp";
    down["type"] = down.contains("text") ? "keyDown" : "rawKeyDown";
    browser_->command(page, "Input.dispatchKeyEvent", down.dump());
    browser_->command(page, "Input.dispatchKeyEvent", up.dump());
  }
  // Types `text` key by key into the focused field.
  void type(const std::string& page, std::string_view text) {
    for (const char c : text) press(page, std::string(1, c));
  }
  // Presses Tab (Shift+Tab when `back`) until `condition` holds of the focused element; false when
  // a whole round of the page's stops passed without it.
  bool tab_to(const std::string& page, const std::string& condition, bool back = false) {
    // A button whose request is still out takes the focus back when it ends: wait for that first.
    if (!wait(page, "!document.querySelector('.msg.busy')")) return false;
    for (int i = 0; i < 200; ++i) {
      press(page, "Tab", back);
      if (value(page, "(() => { const e = document.activeElement; return !!e && (" + condition + "); })()") == true)
        return true;
    }
    return false;
  }
  static std::string button(std::string_view area, std::string_view label) {
    return "e.tagName === 'BUTTON' && !!e.closest('#area-" + std::string(area) +
           "') && e.textContent === " + js_text(label);
  }
  // Waits until `condition` holds of the server's reply `r` to GET `path`.
  bool server(const std::string& page, std::string_view path, const std::string& condition) {
    return wait(page, "(() => { const r = " + read_json(path) + "; return " + condition + "; })()");
  }
  std::string server_text(const std::string& page, std::string_view path) {
    return js(page, "JSON.stringify(" + read_json(path) + ")");
  }
  // The form (fieldset) of `area` whose legend starts with `legend` has read its stored values.
  bool loaded(const std::string& page, std::string_view area, std::string_view legend) {
    return wait(page, "[...document.querySelectorAll('#area-" + std::string(area) +
                          " fieldset')].some((f) => f.querySelector('legend').textContent.startsWith(" +
                          js_text(legend) + ") && f.dataset.loaded === '1')");
  }
  // Moves from the focused content back to the tab strip, then along it to the tab of `area`.
  bool to_tab(const std::string& page, std::string_view area) {
    if (!tab_to(page, "e.getAttribute('role') === 'tab'", true)) return false;
    for (int i = 0; i < 20; ++i) {
      if (value(page, "document.activeElement.id") == "tab-" + std::string(area)) {
        return wait(page, "!document.getElementById('area-" + std::string(area) + "').hidden");
      }
      press(page, "ArrowRight");
    }
    return false;
  }
};

// A whole service by keys: a service file opened as a package, a slide gone to from the running
// order, blank and back, steps both ways, the bibles shown changed, a setting saved.
TEST_F(KeyboardOnly, RunsAWholeService) {
  ASSERT_EQ(post("/api/bible/import?name=Testbibeln", testing::psalm_bible(), "X-Filename: psalm.xml\r\n"), 200);
  std::string second = testing::psalm_bible();
  second.replace(second.find("Testbibeln"), 10, "Andrabibeln");
  ASSERT_EQ(post("/api/bible/import?name=Andrabibeln", second, "X-Filename: andra.xml\r\n"), 200);
  json evening = json::array();
  for (int i = 1; i <= 5; ++i) evening.push_back(testing::custom_slide("Kväll", {"kväll " + std::to_string(i)}));
  const auto file = dir_.write(
      "kvall.json",
      json{{"format", "zintrax.service.v1"},
           {"title", "Kvällsmässa"},
           {"items",
            {{{"id", "k1"}, {"plugin", "custom"}, {"title", "Kväll"}, {"notes", nullptr}, {"slides", evening}}}}}
          .dump());
  const auto page = open_page();
  const std::string state = "/api/state";

  // The package: Tab to its file field, the file chosen in the dialog it opens, Tab to "Öppna paket", Enter.
  ASSERT_TRUE(tab_to(page, "e.id === 'gudstjanst-package'"));
  const auto field =
      json::parse(browser_->command(page, "Runtime.evaluate", R"({"expression":"document.activeElement"})"));
  browser_->command(page, "DOM.setFileInputFiles",
                    json{{"files", {file.string()}}, {"objectId", field["result"]["objectId"]}}.dump());
  ASSERT_TRUE(tab_to(page, button("gudstjanst", "Öppna paket")));
  press(page, "Enter");
  ASSERT_TRUE(server(page, state, "r.service_title === 'Kvällsmässa' && r.total === 5 && r.index === 1"))
      << server_text(page, state);

  // Back to the running order; the arrows choose a row, Enter makes it live.
  ASSERT_TRUE(tab_to(page, "e.classList.contains('goto')", true));
  ASSERT_TRUE(wait(page, "document.querySelectorAll('#order button.goto').length === 5"));
  press(page, "ArrowDown");
  press(page, "ArrowDown");
  EXPECT_EQ(value(page, "document.activeElement.dataset.n"), "3");
  press(page, "Enter");
  ASSERT_TRUE(server(page, state, "r.index === 3")) << server_text(page, state);
  ASSERT_TRUE(wait(page, "!document.querySelector('.msg.busy')"));
  // Space on the row presses the row (it is live already): it never also takes the next slide.
  press(page, " ");
  ASSERT_TRUE(wait_polls(page, 2));
  EXPECT_TRUE(server(page, state, "r.index === 3 && !r.blank")) << server_text(page, state);

  // B blanks, L is live again, the arrows step: from the row that has the focus.
  const struct {
    std::string_view key;
    std::string held;
  } steps[] = {{"b", "r.index === 3 && r.blank === true"},
               {"l", "r.index === 3 && !r.blank"},
               {"ArrowRight", "r.index === 4"},
               {"ArrowLeft", "r.index === 3"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    press(page, step.key);
    ASSERT_TRUE(server(page, state, step.held)) << server_text(page, state);
  }

  // Space on "Ta nästa" presses it once; Enter on "Föregående" (Shift+Tab back to it) goes back.
  ASSERT_TRUE(tab_to(page, button("gudstjanst", "Ta nästa")));
  press(page, " ");
  ASSERT_TRUE(server(page, state, "r.index === 4")) << server_text(page, state);
  ASSERT_TRUE(wait_polls(page, 2));
  EXPECT_TRUE(server(page, state, "r.index === 4")) << server_text(page, state);
  ASSERT_TRUE(tab_to(page, button("gudstjanst", "Föregående"), true));
  press(page, "Enter");
  ASSERT_TRUE(server(page, state, "r.index === 3")) << server_text(page, state);

  // The bibles shown: the first one's box unticked with Space, saved with Enter.
  ASSERT_TRUE(to_tab(page, "bibel"));
  ASSERT_TRUE(loaded(page, "bibel", "Biblar som visas"));
  ASSERT_TRUE(tab_to(
      page,
      "e.type === 'checkbox' && !!e.closest('#bibel-ids') && e.closest('label').textContent.startsWith('Testbibeln')"));
  press(page, " ");
  EXPECT_EQ(value(page, "document.activeElement.checked"), false);
  ASSERT_TRUE(tab_to(page, button("bibel", "Spara val")));
  press(page, "Enter");
  EXPECT_TRUE(
      server(page, "/api/library", "r.bibles.filter((b) => b.selected).map((b) => b.name).join() === 'Andrabibeln'"))
      << server_text(page, "/api/library");

  // A setting: the theme's dimming typed over and saved with Enter.
  ASSERT_TRUE(to_tab(page, "sal"));
  ASSERT_TRUE(loaded(page, "sal", "Tema"));
  ASSERT_TRUE(tab_to(page, "e.id === 'sal-background_dim'"));
  press(page, "End");
  for (int i = 0; i < 4; ++i) press(page, "Backspace");
  type(page, "35");
  ASSERT_TRUE(tab_to(page, button("sal", "Spara tema")));
  press(page, "Enter");
  EXPECT_TRUE(server(page, "/api/hall", "r.theme.background_dim === 35")) << server_text(page, "/api/hall");

  // None of the keys in the fields and forms stepped the service.
  ASSERT_TRUE(wait_polls(page, 2));
  EXPECT_TRUE(server(page, state, "r.index === 3 && !r.blank && r.service_title === 'Kvällsmässa'"))
      << server_text(page, state);
}

// Space takes the next slide only where the focus is on nothing of its own: a link, a field, a
// list, a row or a box that scrolls keeps it.
// Enter in a search field searches; Escape anywhere in an area, and "↑ Till flikarna" at its end,
// take the focus back to the tab of the area; a song of the library is added to the service
// without being shown.
TEST_F(KeyboardOnly, EnterSearchesEscapeLeadsBackAndASongIsAddedWithoutBeingShown) {
  ASSERT_EQ(post("/api/songs",
                 R"({"title":"Blott en dag","author":"","ccli":"","lyrics":"Blott en dag, ett ögonblick i sänder"})",
                 "Content-Type: application/json\r\n") /
                100,
            2);
  const auto page = open_page();
  js(page, "document.getElementById('tab-bibliotek').click(); true");
  ASSERT_TRUE(wait(page, "!document.getElementById('area-bibliotek').hidden"));
  // Enter in the song search.
  js(page, "document.getElementById('bibliotek-q').focus(); true");
  type(page, "blott");
  press(page, "Enter");
  ASSERT_TRUE(wait(page, "document.querySelectorAll('#song-hits li[data-id]').length === 1"));
  // Escape in the field: the focus is on the area's tab.
  press(page, "Escape");
  EXPECT_EQ(value(page, "document.activeElement.id"), "tab-bibliotek");
  // Enter in the media search.
  js(page, "document.getElementById('bibliotek-mq').focus(); true");
  press(page, "Enter");
  EXPECT_TRUE(wait(
      page, "[...document.querySelectorAll('#area-bibliotek .msg')].some((m) => m.textContent.endsWith('träffar'))"));
  // The last stop of the area leads back too.
  js(page, "document.querySelector('#area-bibliotek .to-tabs').focus(); true");
  press(page, "Enter");
  EXPECT_EQ(value(page, "document.activeElement.id"), "tab-bibliotek");

  // Added, not shown: one item more, the slide shown is the one it was.
  ASSERT_TRUE(server(page, "/api/state", "r.index === 1 && r.total === 8"));
  js(page, "document.querySelector('#song-hits li[data-id] button.put').focus(); true");
  EXPECT_EQ(value(page, "document.activeElement.getAttribute('aria-label')"),
            "Lägg till i gudstjänsten: «Blott en dag»");
  press(page, "Enter");
  EXPECT_TRUE(server(page, "/api/state", "r.total === 9 && r.index === 1 && r.title === 'Ord'"))
      << server_text(page, "/api/state");
  EXPECT_TRUE(wait(page,
                   "[...document.querySelectorAll('#area-bibliotek .msg')].some((m) => m.textContent === "
                   "'«Blott en dag» ligger sist i gudstjänsten (visas inte än)')"));
}

TEST_F(KeyboardOnly, SpaceStepsOnlyWhereNothingFocusedHasAUseForIt) {
  const auto page = open_page();
  const struct {
    std::string area;
    std::string focus;  // an expression of the element given the focus, or "" for none
    bool steps;
  } cases[] = {
      {"gudstjanst", "", true},
      {"gudstjanst", "document.querySelector('nav.pages a')", false},
      {"gudstjanst", "document.getElementById('gudstjanst-name')", false},
      {"gudstjanst", "document.querySelector('#order li.live button')", false},
      {"sal", "document.getElementById('sal-status')", false},
      {"sal", "document.getElementById('sal-background_dim')", false},
      // The area itself has the focus after a click on its empty room: nothing there uses Space.
      {"sal", "document.getElementById('area-sal')", true},
  };
  int index = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.area + " " + c.focus);
    js(page, "document.getElementById('tab-" + c.area + "').click(); true");
    ASSERT_TRUE(wait(page, "!document.getElementById('area-" + c.area + "').hidden"));
    if (c.focus.empty()) {
      js(page, "document.activeElement.blur(); true");
      ASSERT_EQ(value(page, "document.activeElement === document.body"), true);
    } else {
      ASSERT_TRUE(wait(page, "!!" + c.focus));
      js(page, c.focus + ".focus(); true");
      ASSERT_EQ(value(page, "document.activeElement === " + c.focus), true);
    }
    press(page, " ");
    if (c.steps) ++index;
    ASSERT_TRUE(wait_polls(page, 2));
    EXPECT_TRUE(server(page, "/api/state", "r.index === " + std::to_string(index))) << server_text(page, "/api/state");
  }
}

}  // namespace
}  // namespace zx::app::runner
