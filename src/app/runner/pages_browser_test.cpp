// The projector, overlay, lower-third and stage pages in headless Chromium against the real live
// program: what a viewer sees is read from the rendered page (text, computed styles, the media
// element), never from pixels. One screenshot per page kind is written for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "app/runner/browser_fixture.h"
#include "presenter/test_media.h"

namespace zx::app::runner {
namespace {

using nlohmann::json;
using testing::js_text;

constexpr int kChanges = 50;

class PagesInBrowser : public testing::LiveInBrowser {
 protected:
  json slides() const override {
    json slides = json::array();
    for (int i = 1; i <= kChanges + 5; ++i) slides.push_back(testing::custom_slide("Ord", {"ord " + std::to_string(i)}));
    // The last slide carries chords for the stage.
    slides.push_back(testing::custom_slide("Amazing grace", {"[G]Amazing [D]grace"}));
    return slides;
  }
};

constexpr std::string_view kRecordChanges = R"(
  window.__changes = [];
  window.__writes = 0;
  new MutationObserver((list) => { window.__writes += list.length; })
      .observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
  new MutationObserver(() => {
    const text = document.querySelector('.content').textContent;
    if (text !== window.__shown) { window.__shown = text; window.__changes.push({t: performance.now(), text}); }
  }).observe(document.querySelector('.stage'), {subtree: true, childList: true, characterData: true});
  true)";

TEST_F(PagesInBrowser, TheProjectorShowsEachNewSlideFromItsNextPoll) {
  const auto page = open("/projector");
  ASSERT_TRUE(wait(page, "document.querySelector('.content').textContent === 'ord 1'"));
  EXPECT_EQ(value(page, "document.querySelector('.meta').textContent"), "Ord");
  ASSERT_EQ(js(page, std::string(kRecordChanges)), "true");

  std::vector<double> latencies;
  int polls_after_answer_max = 0;
  for (int i = 2; i <= kChanges + 1; ++i) {
    SCOPED_TRACE(i);
    const std::string words = "ord " + std::to_string(i);
    // The change is sent from the page, so its answer is timed on the page's clock.
    js(page, "window.__answered = 0; fetch('/api/next', {method: 'POST'}).then((r) => { window.__t0 = performance.now(); "
             "window.__answered = r.status; }); true");
    ASSERT_TRUE(wait(page, "window.__answered === 200"));
    ASSERT_TRUE(wait(page, "window.__shown === " + js_text(words)));
    const auto seen = value(page, "(() => { const c = __changes.find((c) => c.text === " + js_text(words) +
                                      "); const polls = performance.getEntriesByType('resource').filter((e) => "
                                      "e.name.endsWith('/api/state') && e.startTime >= __t0 && e.responseEnd <= c.t)"
                                      ".length; return {latency: c.t - __t0, polls}; })()");
    ASSERT_TRUE(seen.is_object()) << seen;
    latencies.push_back(seen["latency"].get<double>());
    polls_after_answer_max = std::max(polls_after_answer_max, seen["polls"].get<int>());
    // The words were never drawn twice or out of order: each change shows once.
    EXPECT_EQ(value(page, "__changes.filter((c) => c.text === " + js_text(words) + ").length"), 1);
  }
  // Nothing older came back after the last change.
  EXPECT_EQ(value(page, "__changes[__changes.length - 1].text"), "ord " + std::to_string(kChanges + 1));

  // An unchanged state writes nothing to the page. The last change's fade-in is one animation frame after its
  // words, so it is awaited first.
  ASSERT_TRUE(wait(page, "document.querySelector('.stage').style.opacity === '1'"));
  js(page, "window.__writes = 0; true");
  ASSERT_TRUE(wait_polls(page, 4));
  EXPECT_EQ(value(page, "window.__writes"), 0);

  std::sort(latencies.begin(), latencies.end());
  const double p95 = latencies[static_cast<std::size_t>(0.95 * (latencies.size() - 1))];
  std::printf("projector: POST /api/next answered → new words, %zu changes: median %.0f ms, p95 %.0f ms, max %.0f ms; "
              "at most %d state polls finished after the answer before the words changed\n",
              latencies.size(), latencies[latencies.size() / 2], p95, latencies.back(), polls_after_answer_max);
  screenshot("/projector", "projector");
}

TEST_F(PagesInBrowser, ANewSlideFadesOnTheProjectorButNeverInTheLowerThird) {
  // The projector is opened last, so it is the tab in front (animation frames run there only).
  const auto lower = open("/overlay/lower-third");
  const auto projector = open("/projector");
  for (const auto& page : {projector, lower}) {
    ASSERT_TRUE(wait(page, "document.querySelector('.content').textContent === 'ord 1'"));
    js(page, "window.__opacities = []; new MutationObserver(() => window.__opacities.push("
             "document.querySelector('.stage').style.opacity)).observe(document.querySelector('.stage'), "
             "{attributes: true, attributeFilter: ['style']}); true");
  }
  // The scripts have drawn (the server drew the first slide too), and the first drawing did not fade.
  ASSERT_TRUE(wait_polls(projector, 2));
  ASSERT_TRUE(wait_polls(lower, 2));
  EXPECT_EQ(value(projector, "document.querySelector('.stage').style.opacity"), "");
  ASSERT_EQ(post("/api/next"), 200);
  for (const auto& page : {projector, lower}) {
    ASSERT_TRUE(wait(page, "document.querySelector('.content').textContent === 'ord 2'"));
  }
  ASSERT_TRUE(wait(projector, "document.querySelector('.stage').style.opacity === '1'"))
      << js(projector, "JSON.stringify(__opacities)");
  EXPECT_EQ(value(projector, "__opacities[0]"), "0");
  EXPECT_EQ(value(projector, "getComputedStyle(document.querySelector('.stage')).transitionDuration"), "0.24s");
  EXPECT_EQ(value(lower, "__opacities.length"), 0);
  // The lower third is transparent: the program behind it shows through.
  EXPECT_EQ(value(lower, "getComputedStyle(document.body).backgroundColor"), "rgba(0, 0, 0, 0)");
  EXPECT_EQ(value(lower, "getComputedStyle(document.documentElement).backgroundColor"), "rgba(0, 0, 0, 0)");
  EXPECT_EQ(value(lower, "Boolean(document.querySelector('.bgphoto, .rule'))"), false);
  screenshot("/overlay/lower-third", "lower-third");

  const auto overlay = open("/overlay");
  ASSERT_TRUE(wait(overlay, "document.querySelector('.content').textContent === 'ord 2'"));
  EXPECT_EQ(value(overlay, "document.querySelectorAll('div.stage').length"), 1);
  screenshot("/overlay", "overlay");
}

// "/api/state" answering 500, something that is not JSON, or nothing at all: the page keeps its
// slide and takes up the next one once the server answers again.
TEST_F(PagesInBrowser, APollThatFailsKeepsTheSlide) {
  const auto page = open("/projector");
  ASSERT_TRUE(wait(page, "document.querySelector('.content').textContent === 'ord 1'"));
  // Real polls are counted while in flight: one sent before a failure was put in place may be
  // answered after the next step, and would rightly show it.
  js(page,
     "window.__fetch = window.fetch; window.__failures = 0; window.__inflight = 0; window.__answered = 0;"
     "window.__real = (u, o) => { if (!String(u).includes('/api/state')) return window.__fetch(u, o);"
     "  window.__inflight++; return window.__fetch(u, o).finally(() => { window.__inflight--; window.__answered++; }); };"
     "window.fetch = window.__real; true");
  ASSERT_TRUE(wait(page, "window.__answered >= 2"));
  for (const std::string failure : {"new Response('fel', {status: 500})", "new Response('<html>', {status: 200})",
                                    "new Response('null', {status: 200})", "Promise.reject(new TypeError('nät'))"}) {
    SCOPED_TRACE(failure);
    js(page, "window.fetch = (u, o) => String(u).includes('/api/state') ? (window.__failures++, " + failure +
                 ") : window.__real(u, o); window.__failures = 0; true");
    ASSERT_TRUE(wait(page, "window.__failures >= 1 && window.__inflight === 0"));
    ASSERT_EQ(post("/api/next"), 200);
    ASSERT_TRUE(wait(page, "window.__failures >= 3"));
    EXPECT_EQ(value(page, "document.querySelector('.content').textContent"), "ord 1");
    EXPECT_EQ(value(page, "document.querySelector('.stage').style.opacity"), "");
    ASSERT_EQ(post("/api/prev"), 200);
  }
  js(page, "window.fetch = window.__real; true");
  ASSERT_EQ(post("/api/next"), 200);
  EXPECT_TRUE(wait(page, "document.querySelector('.content').textContent === 'ord 2'"));
}

TEST_F(PagesInBrowser, AFilmFollowsTheOperatorsCommandsOnce) {
  const auto& media = presenter::testing::test_media();
  std::ifstream in(media.webm, std::ios::binary);
  const std::string film((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(post("/api/import", film, "X-Filename: film.webm\r\n"), 200);
  const int total = kChanges + 7;
  ASSERT_EQ(post("/api/goto?n=" + std::to_string(total)), 200);

  const auto page = open("/projector");
  ASSERT_TRUE(wait(page, "document.querySelector('video') !== null"));
  const std::string video = "document.querySelector('video')";
  // The script puts its own element in place of the server's at its first poll.
  ASSERT_TRUE(wait(page, video + ".disablePictureInPicture === true"));
  // The test browser keeps its default autoplay rule (sound needs a click); a muted film may
  // start by itself, as the hall's browsers, set to allow autoplay, start any film.
  js(page, video + ".muted = true; true");
  EXPECT_TRUE(wait(page, video + ".readyState >= 1"));

  // It plays by itself.
  ASSERT_TRUE(wait(page, "(!" + video + ".paused && " + video + ".currentTime > 0) || " + video + ".ended"));
  // Pause: the film stops and stays paused over many polls.
  ASSERT_EQ(post("/api/media/control?action=pause"), 200);
  ASSERT_TRUE(wait(page, video + ".paused"));
  const double paused_at = value(page, video + ".currentTime").get<double>();
  ASSERT_TRUE(wait_polls(page, 3));
  EXPECT_EQ(value(page, video + ".paused"), true);
  EXPECT_EQ(value(page, video + ".currentTime").get<double>(), paused_at);
  // Seek +1 s acts once: the position moves by one second and stays there.
  const double before = paused_at;
  ASSERT_EQ(post("/api/media/control?action=seek&value=1"), 200);
  ASSERT_TRUE(wait(page, video + ".currentTime > " + std::to_string(before + 0.5)));
  ASSERT_TRUE(wait_polls(page, 4));
  const double after = value(page, video + ".currentTime").get<double>();
  EXPECT_NEAR(after, std::min(before + 1, 1.95), 0.06);
  // Rate.
  ASSERT_EQ(post("/api/media/control?action=rate&value=1.5"), 200);
  ASSERT_TRUE(wait(page, video + ".playbackRate === 1.5"));
  // Stop: back to the start, paused, once.
  ASSERT_EQ(post("/api/media/control?action=stop"), 200);
  ASSERT_TRUE(wait(page, video + ".paused && " + video + ".currentTime === 0"));
  // Play: it runs again.
  ASSERT_EQ(post("/api/media/control?action=play"), 200);
  EXPECT_TRUE(wait(page, "!" + video + ".paused"));
  EXPECT_TRUE(wait(page, video + ".currentTime > 0.2 || " + video + ".ended"));
  // The same element played on across the polls.
  js(page, "window.__film = " + video + "; true");
  ASSERT_TRUE(wait_polls(page, 3));
  EXPECT_EQ(value(page, "window.__film === " + video), true);

  // A subtitle file shows as the film's track.
  const std::string vtt = "WEBVTT\n\n00:00.000 --> 00:02.000\nHej\n";
  ASSERT_EQ(post("/api/media/subtitle", vtt, "X-Filename: film.vtt\r\n"), 200);
  ASSERT_TRUE(wait(page, video + ".textTracks.length === 1"));
  EXPECT_EQ(value(page, video + ".textTracks[0].mode"), "showing");
  EXPECT_EQ(value(page, video + ".textTracks[0].label"), "Undertext");
  EXPECT_EQ(value(page, video + ".textTracks[0].language"), "sv");
  ASSERT_EQ(post("/api/media/control?action=subtitles&value=off"), 200);
  EXPECT_TRUE(wait(page, video + ".textTracks[0].mode === 'hidden'"));
}

TEST_F(PagesInBrowser, TheStageShowsChordsInTheHallsKeyAndItsButtonsMoveIt) {
  const auto page = open("/stage");
  ASSERT_TRUE(wait(page, "document.querySelector('.now').textContent.includes('ord 1')"));
  EXPECT_EQ(value(page, "document.getElementById('tr-val').textContent"), "0");
  EXPECT_EQ(value(page, "document.getElementById('tr-down').textContent"), "\u2212");
  js(page, "document.getElementById('tr-up').click(); document.getElementById('tr-up').click(); true");
  ASSERT_TRUE(wait(page, "document.getElementById('tr-val').textContent === '+2'"));
  js(page, "document.getElementById('tr-down').click(); true");
  ASSERT_TRUE(wait(page, "document.getElementById('tr-val').textContent === '+1'"));
  EXPECT_TRUE(wait(page, "document.querySelector('.next h2').textContent === 'Nästa \u00B7 Ord'"));
  // The chords of the live slide follow the hall's key: G and D a semitone up.
  ASSERT_EQ(post("/api/goto?n=56"), 200);
  ASSERT_TRUE(wait(page, "[...document.querySelectorAll('.now i.ch')].map((e) => e.textContent).join(' ') === 'G# D#'"))
      << js(page, "document.querySelector('.now').innerHTML");
  EXPECT_EQ(value(page, "[...document.querySelectorAll('.now .chunk')].map((e) => e.textContent).join('|')"),
            "G#Amazing |D#grace");
  // The hall's alert reaches the stage and the projector.
  ASSERT_EQ(post("/api/alert", R"({"text":"Bil ABC 123 blockerar"})", "Content-Type: application/json\r\n"), 200);
  ASSERT_TRUE(wait(page, "document.querySelector('.alert').className === 'alert on'"));
  EXPECT_EQ(value(page, "document.querySelector('.alert').textContent"), "Bil ABC 123 blockerar");
  screenshot("/stage", "stage");
}

// A passage of six long verses, as a bible passage of a whole psalm makes it, and a slide after it.
class LongSlideInBrowser : public testing::LiveInBrowser {
 protected:
  json slides() const override {
    return json::array({testing::custom_slide("Ps 23", {
                            "1 En psalm av David. HERREN \u00E4r min herde, mig skall intet fattas,",
                            "2 han f\u00F6r mig i vilo p\u00E5 gr\u00F6na \u00E4ngar; han f\u00F6r mig till vatten d\u00E4r jag finner ro.",
                            "3 Han vederkvicker min sj\u00E4l; han leder mig p\u00E5 r\u00E4tta v\u00E4gar f\u00F6r sitt namns skull.",
                            "4 Om jag ock vandrar i d\u00F6dsskuggans dal, fruktar jag intet ont, ty du \u00E4r med mig; din k\u00E4pp "
                            "och din stav, de tr\u00F6sta mig.",
                            "5 Du bereder f\u00F6r mig ett bord i mina ov\u00E4nners \u00E5syn; du sm\u00F6rjer mitt huvud med olja "
                            "och l\u00E5ter min b\u00E4gare fl\u00F6da \u00F6ver.",
                            "6 Idel godhet och n\u00E5d skola f\u00F6lja mig i alla mina livsdagar, och jag skall \u00E5ter f\u00E5 bo "
                            "i HERRENS hus, evinnerligen."}),
                        testing::custom_slide("Amen", {"Amen"})});
  }

  // Where the live text's box and its last line lie, and how large the type is.
  static std::string layout(std::string_view box, std::string_view line) {
    return "(() => { const box = document.querySelector('" + std::string(box) + "'); const lines = box.querySelectorAll('" +
           std::string(line) + "'); const last = lines[lines.length - 1].getBoundingClientRect(); const b = "
           "box.getBoundingClientRect(); return {lines: lines.length, lastBottom: last.bottom, boxBottom: b.bottom, "
           "font: parseFloat(getComputedStyle(lines[0]).fontSize), "
           "below: innerHeight - last.bottom, minimum: Math.max(14, innerHeight * 0.022)}; })()";
  }
};

// The whole passage is on the stage, above "Nästa", in type no smaller than the readable minimum.
TEST_F(LongSlideInBrowser, TheStageShowsAllSixVersesAboveTheNextSlide) {
  for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const auto page = open_sized("/stage", width, height);
    ASSERT_TRUE(wait(page, "document.querySelector('.now').textContent.includes('evinnerligen')"));
    ASSERT_TRUE(wait_polls(page, 2));
    const auto seen = value(page, layout(".now", ".lyric"));
    ASSERT_TRUE(seen.is_object()) << seen;
    EXPECT_EQ(seen["lines"], 6);
    EXPECT_LE(seen["lastBottom"].get<double>(), seen["boxBottom"].get<double>() + 0.5) << seen;
    EXPECT_LE(seen["lastBottom"].get<double>(),
              value(page, "document.querySelector('.next').getBoundingClientRect().top").get<double>() + 0.5);
    EXPECT_GE(seen["font"].get<double>(), seen["minimum"].get<double>() - 0.01) << seen;
  }
  screenshot("/stage", "stage-long");
}

// The live text is fitted again when its box changes without a new slide: an alert bar above it
// and a theme with wider margins leave it less room, and the last verse stays in sight.
TEST_F(LongSlideInBrowser, TheStageFitsTheLiveTextAgainWhenItsBoxChanges) {
  const auto page = open_sized("/stage", 1280, 720);
  ASSERT_TRUE(wait(page, "document.querySelector('.now').textContent.includes('evinnerligen')"));
  ASSERT_TRUE(wait_polls(page, 2));
  const auto fits = [&] {
    const auto seen = value(page, layout(".now", ".lyric"));
    EXPECT_LE(seen["lastBottom"].get<double>(), seen["boxBottom"].get<double>() + 0.5) << seen;
    EXPECT_GE(seen["font"].get<double>(), seen["minimum"].get<double>() - 0.01) << seen;
  };
  ASSERT_EQ(post("/api/alert", R"({"text":"Bil ABC 123 blockerar utfarten"})", "Content-Type: application/json\r\n"), 200);
  ASSERT_TRUE(wait(page, "document.querySelector('.alert').className === 'alert on'"));
  ASSERT_TRUE(wait_polls(page, 2));
  {
    SCOPED_TRACE("alert");
    fits();
  }
  ASSERT_EQ(post("/api/theme", R"({"background":"#000000","text":"#ffffff","accent":"#c9a227","font":"sans","margin_x":20})", "Content-Type: application/json\r\n"), 200);
  ASSERT_TRUE(wait(page, "document.documentElement.style.getPropertyValue('--slide-mx') === '20vw'"));
  ASSERT_TRUE(wait_polls(page, 2));
  {
    SCOPED_TRACE("theme");
    fits();
  }
}

// The projector and the lower third keep the whole passage on the screen too; a film fills the
// width between the margins however small it is.
TEST_F(LongSlideInBrowser, TheProjectorAndLowerThirdKeepTheWholePassageOnScreen) {
  for (const std::string path : {"/projector", "/overlay", "/overlay/lower-third"}) {
    SCOPED_TRACE(path);
    const auto page = open_sized(path, 1280, 720);
    ASSERT_TRUE(wait(page, "document.querySelector('.content').textContent.includes('evinnerligen')"));
    ASSERT_TRUE(wait_polls(page, 2));
    const auto seen = value(page, layout(".content", ".line"));
    ASSERT_TRUE(seen.is_object()) << seen;
    EXPECT_LE(seen["lastBottom"].get<double>(), seen["boxBottom"].get<double>() + 0.5) << seen;
    EXPECT_GE(seen["below"].get<double>(), 0) << seen;
    EXPECT_GE(seen["font"].get<double>(), seen["minimum"].get<double>() - 0.01) << seen;
    // The projector has room for larger type than the minimum: it is not shrunk further than needed.
    if (path == "/projector") { EXPECT_GT(seen["font"].get<double>(), 1.5 * seen["minimum"].get<double>()) << seen; }
  }
  screenshot("/projector", "projector-long");

  const auto& media = presenter::testing::test_media();
  std::ifstream in(media.webm, std::ios::binary);
  const std::string film((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(post("/api/import", film, "X-Filename: film.webm\r\n"), 200);
  ASSERT_EQ(post("/api/goto?n=3"), 200);
  const auto page = open_sized("/projector", 1280, 720);
  const std::string video = "document.querySelector('video')";
  const std::string ready = video + " !== null && " + video + ".readyState >= 1 && " + video + ".videoWidth > 0";
  // The import changes the service, and a poll may draw the slide's film element anew once more:
  // it is measured once the page has taken two polls with the film ready.
  ASSERT_TRUE(wait(page, ready));
  ASSERT_TRUE(wait_polls(page, 2));
  ASSERT_TRUE(wait(page, ready));
  const auto box = value(page, "(() => { const r = " + video + ".getBoundingClientRect(); return {width: r.width, height: "
                                   "r.height, film: " + video + ".videoWidth}; })()");
  EXPECT_EQ(box["film"], 160);
  // The theme's side margins on each side of 1280 px; 82 % of 720 px high at most.
  const double margin = value(page, "parseFloat(getComputedStyle(document.getElementById('stage')).paddingLeft)").get<double>();
  EXPECT_NEAR(box["width"].get<double>(), 1280 - 2 * margin, 1) << box;
  EXPECT_LE(box["height"].get<double>(), 720 * 0.82 + 0.5) << box;
}

// At 1280×720 with an alert over the top and a caption line over the bottom, the projector shows
// no scroll bar beside the passage: nothing on the page has one.
TEST_F(LongSlideInBrowser, TheProjectorShowsNoScrollBarWithAnAlertAndACaptionLine) {
  ASSERT_EQ(post("/api/alert", R"({"text":"Bil med registreringsnummer ABC 123 blockerar infarten"})"), 200);
  const auto page = open_sized("/projector", 1280, 720);
  ASSERT_TRUE(wait(page, "document.querySelector('.content').textContent.includes('evinnerligen')"));
  ASSERT_TRUE(wait(page, "document.getElementById('alert').className === 'alert on'"));
  // The caption line as the page draws a sermon line; the fitting runs again for the new size.
  js(page, "const s = document.getElementById('sermon'); s.className = 'sermon on';"
           " s.innerHTML = '<div class=\"tr\">Herren är min herde, mig ska inget fattas</div>';"
           " document.body.classList.add('has-sermon'); window.dispatchEvent(new Event('resize')); true");
  ASSERT_TRUE(wait_polls(page, 1));
  const auto scrolled = value(page, "[...document.querySelectorAll('*')].filter((e) => { const o = getComputedStyle(e).overflowY;"
                                    " return (o === 'auto' || o === 'scroll') && e.offsetWidth - e.clientWidth > 0; })"
                                    ".map((e) => e.className || e.tagName)");
  EXPECT_EQ(scrolled, json::array()) << scrolled;
}

// No server-built page makes the browser ask for "/favicon.ico" (a 404 on every load): each names
// an empty icon of its own.
TEST_F(PagesInBrowser, NoPageAsksForAFavicon) {
  for (const std::string path : {"/projector", "/overlay", "/overlay/lower-third", "/stage", "/tv?room=foaje", "/camera?slot=2"}) {
    SCOPED_TRACE(path);
    const auto page = open(path);
    EXPECT_EQ(value(page, "(document.querySelector('link[rel=icon]') || {getAttribute: () => null}).getAttribute('href')"),
              "data:,");
  }
}

// A sermon line in Swedish on a phone set to Persian or Arabic, with no translation yet.
class ListenPageInBrowser : public testing::LiveInBrowser {
 protected:
  json slides() const override { return json::array({testing::custom_slide("Bön", {"Vi ber tillsammans."})}); }
};

// Untranslated, the Swedish line and the Swedish hint read left to right on a right-to-left page:
// each text follows its own language, so the full stop stays at the end of "tillsammans.". The
// page's own poll sets it so as well.
TEST_F(ListenPageInBrowser, AnUntranslatedLineReadsInItsOwnDirection) {
  // Whether the last character of the element's text lies to the right of its first.
  const auto ends_on_the_right = [](const std::string& id) {
    return "(() => { const t = document.getElementById('" + id +
           "').firstChild; const r = document.createRange();"
           " r.setStart(t, t.length - 1); r.setEnd(t, t.length); const last = r.getBoundingClientRect().left;"
           " r.setStart(t, 0); r.setEnd(t, 1); return last > r.getBoundingClientRect().left; })()";
  };
  const auto direction = [](const std::string& selector) {
    return "getComputedStyle(document.querySelector('" + selector + "')).direction";
  };
  for (const std::string to : {"fa", "ar"}) {
    SCOPED_TRACE(to);
    const auto page = open("/listen?from=sv&to=" + to);
    ASSERT_TRUE(wait(page, "document.getElementById('out').textContent === 'Vi ber tillsammans.'"));
    EXPECT_EQ(value(page, "document.documentElement.dir"), "rtl");
    EXPECT_EQ(value(page, direction("#out")), "ltr");
    EXPECT_EQ(value(page, "document.getElementById('out').lang"), "sv");
    EXPECT_EQ(value(page, ends_on_the_right("out")), true);
    EXPECT_EQ(value(page, direction("#src")), "ltr");
    EXPECT_EQ(value(page, direction("#state")), "ltr");
    EXPECT_EQ(value(page, direction(".hint")), "ltr");
    EXPECT_EQ(value(page, ends_on_the_right("src")), true);
    // The poll puts the line back in its own direction when something else set it.
    js(page,
       "(() => { const out = document.getElementById('out'); out.textContent = ''; out.dir = 'rtl'; out.lang = '" + to +
           "'; return true; })()");
    ASSERT_TRUE(wait(page, "document.getElementById('out').textContent === 'Vi ber tillsammans.'"));
    ASSERT_TRUE(wait(page, "document.getElementById('out').dir === 'ltr'"));
    EXPECT_EQ(value(page, "document.getElementById('out').lang"), "sv");
    EXPECT_EQ(value(page, ends_on_the_right("out")), true);
  }
}

}  // namespace
}  // namespace zx::app::runner
