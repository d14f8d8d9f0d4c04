/*
 * Checks the HTML that render_operator_page makes from a snapshot, then the key handling of that
 * HTML in a real browser. The plain tests start from service_of, change the fields that matter and
 * look for exact pieces of markup, so a change of wording, attribute order or escaping in the page
 * has to be made here too. The Chromium test writes the rendered page to a temporary file and
 * opens it without a server. There, replacements for fetch and form submission collect the
 * requests in window.sent, which is compared as a whole after each key press.
 */
#include "presenter/operator_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/testing/chromium.h"
#include "core/testing/temp_data_dir.h"

namespace zx::presenter {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds a song snapshot whose entries are numbered from 1. Only entry 2 has a label, so one list
// gives rows with and without the "v2" ending; a count of 0 leaves the list empty. Translation,
// film and clip fields keep their defaults, and a test that needs them sets them on its own copy.
PresenterSnapshot service_of(std::size_t count, std::uint64_t live) {
  PresenterSnapshot s;
  s.service_title = "Service";
  s.index = live;
  s.total = count;
  s.obs_scene = "Sång";
  s.title = "Psalm";
  s.plugin = "songs";
  s.lines = {"Härlig är jorden", "härlig är Guds himmel"};
  for (std::uint64_t i = 1; i <= count; ++i) {
    s.playlist.push_back(PlaylistEntry{i, "Sång " + std::to_string(i), i == 2 ? std::optional<std::string>("v2") : std::nullopt,
                                       "songs", "", std::nullopt});
  }
  return s;
}

TEST(OperatorPage, ShowsTheLiveSlideAndTheRunningOrder) {
  const std::string html = render_operator_page(service_of(10, 3));
  EXPECT_THAT(html, HasSubstr("<title>Operatör \u00B7 Service</title>"));
  EXPECT_THAT(html, HasSubstr("<p class=\"meta\">Service \u00B7 slide 3/10 \u00B7 OBS-scen Sång</p>"));
  EXPECT_THAT(html, HasSubstr("<pre>Härlig är jorden\nhärlig är Guds himmel</pre>"));
  // Slide 3 is live here, so its row carries the class "nu", while the row of slide 2 must come
  // without it and with its label after the title.
  EXPECT_THAT(html, HasSubstr("<li class=\"nu\"><button type=\"button\" class=\"goto\" data-n=\"3\">3. Sång 3</button></li>"));
  EXPECT_THAT(html, HasSubstr("<li><button type=\"button\" class=\"goto\" data-n=\"2\">2. Sång 2 \u00B7 v2</button></li>"));
  EXPECT_THAT(html, HasSubstr("<h2>Körschema</h2><ol>"));
  for (const std::string_view action : {"/api/prev", "/api/next", "/api/blank", "/api/live"}) {
    EXPECT_THAT(html, HasSubstr("<form method=\"post\" action=\"" + std::string(action) + "\">"));
  }
  for (const std::string_view id : {"pkg-save", "pkg-open", "bak-save", "bak-open", "ccli-info", "ccli-csv", "lib-q",
                                    "lib-search", "lib-hits", "lib-zintra", "bible-ref", "bible-add", "lib-media-q",
                                    "lib-media-search", "lib-media-add", "lib-media-hits", "item-remove", "dropfile"}) {
    // The id is added to the failure text because the loop would otherwise not tell which control
    // is gone.
    EXPECT_THAT(html, HasSubstr("id=\"" + std::string(id) + "\"")) << id;
  }
  // A song slide without a translation must have no film panel, no clip range and no second text
  // block; the film and blank tests below cover the cases where these appear.
  EXPECT_THAT(html, Not(HasSubstr("class=\"film\"")));
  EXPECT_THAT(html, Not(HasSubstr("id=\"clip-start\"")));
  EXPECT_THAT(html, Not(HasSubstr("class=\"tr\"")));
}

// A long running order is listed around the live slide (the part the state carries); any other
// slide is reached by its number.
TEST(OperatorPage, ALongRunningOrderIsReachedByNumber) {
  // The entries start as 1 to 50, and adding 3989 makes them 3990 to 4039, a stretch that holds
  // the live slide 4000. The total is then raised to 5000, so the list is shorter than the order
  // and the page has to offer the number field.
  PresenterSnapshot s = service_of(50, 4000);
  for (auto& entry : s.playlist) entry.index += 3989;
  s.total = 5000;
  const std::string html = render_operator_page(s);
  EXPECT_THAT(html, HasSubstr("<p class=\"meta\">visar 3990\u20134039 av 5000</p>"));
  EXPECT_THAT(html, HasSubstr("<input type=\"number\" id=\"goto-n\" min=\"1\" max=\"5000\""));
  EXPECT_THAT(html, HasSubstr("id=\"goto-go\""));
  // With all 10 slides listed, each has a row of its own and the number field must be absent.
  EXPECT_THAT(render_operator_page(service_of(10, 3)), Not(HasSubstr("id=\"goto-n\"")));
}

TEST(OperatorPage, AnEmptyRunningOrderSaysSo) {
  const std::string html = render_operator_page(service_of(0, 0));
  EXPECT_THAT(html, HasSubstr("<p class=\"meta\">Tomt \u2014 välj sång, bibel eller media i biblioteket.</p>"));
  EXPECT_THAT(html, Not(HasSubstr("<ol>")));
}

TEST(OperatorPage, TextsAreEscaped) {
  auto s = service_of(2, 1);
  // The title holds the five characters that need escaping, and the expected text names their
  // escaped forms in the same order. The other fields are placed in different parts of the page,
  // so each place where text is written is tried separately.
  s.service_title = "<b>&\"'";
  s.obs_scene = "</script>";
  s.lines = {"a<b", "c&d"};
  s.translated = {"<i>"};
  s.playlist[0].title = "<script>";
  const std::string html = render_operator_page(s);
  EXPECT_THAT(html, HasSubstr("Operatör \u00B7 &lt;b&gt;&amp;&quot;&#39;</title>"));
  EXPECT_THAT(html, HasSubstr("OBS-scen &lt;/script&gt;"));
  EXPECT_THAT(html, HasSubstr("<pre>a&lt;b\nc&amp;d</pre><pre class=\"tr\">&lt;i&gt;</pre>"));
  EXPECT_THAT(html, HasSubstr("1. &lt;script&gt;</button>"));
}

TEST(OperatorPage, BlankHidesTheTextAndTheFilmButKeepsTheClipRange) {
  auto s = service_of(1, 1);
  s.blank = true;
  s.plugin = "media";
  s.media_kind = "video";
  s.translated = {"Glory"};
  // 600 seconds is 10:00 with no hour part, while 3725 is 3600 + 120 + 5 and so 1:02:05, with
  // minutes and seconds padded to two digits.
  s.clip_start = 600;
  s.clip_end = 3725;
  const std::string html = render_operator_page(s);
  // Blank empties the first text block only; the translation is still expected in the operator's
  // view.
  EXPECT_THAT(html, HasSubstr("OBS-scen Sång \u00B7 BLANK</p><pre></pre><pre class=\"tr\">Glory</pre>"));
  EXPECT_THAT(html, Not(HasSubstr("class=\"film\"")));
  EXPECT_THAT(html, HasSubstr("id=\"clip-start\" size=\"7\" placeholder=\"10:00\" value=\"10:00\""));
  EXPECT_THAT(html, HasSubstr("id=\"clip-end\" size=\"7\" placeholder=\"20:00\" value=\"1:02:05\""));
  EXPECT_THAT(html, HasSubstr("<button type=\"button\" id=\"clip-apply\">Spela avsnitt</button>"));
}

TEST(OperatorPage, FilmControlsFollowThePlayback) {
  auto s = service_of(1, 1);
  s.plugin = "media";
  s.media_kind = "video";
  s.playback.playing = true;
  // The rate is held in hundredths: 150 becomes 1.5 in the request and 1,5 with a decimal comma on
  // the button. Only the button of the current rate is marked "on".
  s.playback.rate = 150;
  std::string html = render_operator_page(s);
  EXPECT_THAT(html, HasSubstr("<button type=\"button\" data-film=\"toggle\">\u23F8 Paus</button>"));
  EXPECT_THAT(html, HasSubstr("data-film=\"rate&amp;value=1.5\" class=\"on\">1,5\u00D7</button>"));
  EXPECT_THAT(html, HasSubstr("data-film=\"rate&amp;value=1\">1\u00D7</button>"));
  EXPECT_THAT(html, HasSubstr("data-film=\"seek&amp;value=-10\">\u23EA \u221210 s</button>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"meta\">ingen undertext</span>"));
  EXPECT_THAT(html, HasSubstr("id=\"film-sub\" accept=\".srt,.vtt,text/vtt\""));

  // A subtitle file that is switched off must read "undertext av", unlike the "ingen undertext"
  // above, where no file is set.
  s.subtitle_url = "/subtitle/a.vtt?r=1";
  s.playback.subtitles = false;
  s.playback.playing = false;
  s.playback.looping = true;
  html = render_operator_page(s);
  EXPECT_THAT(html, HasSubstr("undertext av"));
  EXPECT_THAT(html, HasSubstr("\u25B6 Spela"));
  EXPECT_THAT(html, HasSubstr("data-film=\"loop\" class=\"on\">"));

  // The subtitle address is still set from the step above, so the missing "Undertext" comes from
  // the audio kind and not from a missing file.
  s.media_kind = "audio";
  html = render_operator_page(s);
  EXPECT_THAT(html, HasSubstr("class=\"film\""));
  EXPECT_THAT(html, Not(HasSubstr("Undertext")));
}

// The page's keys in headless Chromium, pressed as a keyboard sends them, wherever the focus is: each
// key of the page's table sends its request once, the space bar too with a button focused (it
// never presses the button, Enter does), and nothing is sent while typing in a field.
TEST(OperatorPageInChromium, EveryKeyStepsWhereverTheFocusIsButInAField) {
  auto browser = zx::testing::Chromium::start();
  if (!browser) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  zx::testing::TempDataDir dir;
  const auto file = dir.write("operator.html", render_operator_page(service_of(10, 3)));
  const auto page = browser->open("file://" + file.string());
  // Requests are recorded and never answered, so the page stays as it is.
  ASSERT_EQ(browser->evaluate(page, R"((() => { window.sent = [];
    window.fetch = (url) => { window.sent.push(String(url)); return new Promise(() => {}); };
    document.addEventListener('submit', (e) => { window.sent.push('form ' + e.target.getAttribute('action')); e.preventDefault(); });
    return true; })())"),
            "true");
  // Sends a full press, down and up. The key-up matters for the space bar, since a browser presses
  // a focused button when space is released. Keys that type a character carry it as text; the
  // arrows have none and go as "rawKeyDown".
  const auto press = [&](std::string_view key, std::string_view code, int number, std::string_view text) {
    nlohmann::json down = {{"type", text.empty() ? "rawKeyDown" : "keyDown"},
                           {"key", key},
                           {"code", code},
                           {"windowsVirtualKeyCode", number}};
    if (!text.empty()) down["text"] = text;
    nlohmann::json up = {{"type", "keyUp"}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", number}};
    browser->command(page, "Input.dispatchKeyEvent", down.dump());
    browser->command(page, "Input.dispatchKeyEvent", up.dump());
  };
  const struct {
    std::string_view key, code;
    int number;
    std::string_view text, url;
  } keys[] = {{" ", "Space", 32, " ", "/api/next"}, {"n", "KeyN", 78, "n", "/api/next"},
              {"N", "KeyN", 78, "N", "/api/next"},  {"ArrowRight", "ArrowRight", 39, "", "/api/next"},
              {"p", "KeyP", 80, "p", "/api/prev"},  {"ArrowLeft", "ArrowLeft", 37, "", "/api/prev"},
              {"b", "KeyB", 66, "b", "/api/blank"}, {"l", "KeyL", 76, "l", "/api/live"}};
  // The focus expressions rely on elements that a 10-slide order has, such as row 5. In the search
  // field no key may send anything, the arrows included.
  const struct {
    std::string_view name, focus;
    bool typing;
  } places[] = {
      {"nothing focused", "document.activeElement.blur()", false},
      {"a running-order row", "document.querySelector('button.goto[data-n=\"5\"]').focus()", false},
      {"the next button of its form", "document.querySelector('form[action=\"/api/next\"] button').focus()", false},
      {"the prev button of its form", "document.querySelector('form[action=\"/api/prev\"] button').focus()", false},
      {"the song search field", "document.getElementById('lib-q').focus()", true}};
  for (const auto& place : places) {
    for (const auto& key : keys) {
      SCOPED_TRACE(std::string(place.name) + ", key " + std::string(key.code));
      // Emptying the list and setting the focus again for each key keeps one press from
      // influencing the next.
      browser->evaluate(page, "window.sent = []; " + std::string(place.focus) + "; true");
      press(key.key, key.code, key.number, key.text);
      // A marker request after the key: what the key sent has been recorded before it.
      browser->evaluate(page, "fetch('/marker'); true");
      ASSERT_TRUE(browser->wait_for(page, "window.sent.includes('/marker')"));
      const auto sent = nlohmann::json::parse(browser->evaluate(page, "window.sent"));
      // Outside a field, "n" must give exactly ["/api/next", "/marker"]; in the search field only
      // ["/marker"] is right. Comparing the whole list also catches a request sent twice, and a
      // focused form button that was pressed as well, which would add "form /api/next".
      nlohmann::json expected = nlohmann::json::array();
      if (!place.typing) expected.push_back(key.url);
      expected.push_back("/marker");
      EXPECT_EQ(sent, expected);
    }
  }
}

}  // namespace
}  // namespace zx::presenter
