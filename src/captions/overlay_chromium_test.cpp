// The caption overlay page in headless Chromium against the real server: the script's order of
// languages, partial and untranslated lines, markup from the server kept out, fading, and the
// reconnect after the server was away.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "captions/caption_routes.h"
#include "captions/caption_test_server.h"
#include "core/testing/chromium.h"
#include "core/testing/deadline.h"
#include "http/server.h"
#include "translation/caption.h"
#include "translation/event_bus.h"

namespace zx::captions {
namespace {

using namespace std::chrono_literals;

struct OverlayInChromium : ::testing::Test {
  std::shared_ptr<zx::translation::EventBus> bus = std::make_shared<zx::translation::EventBus>();
  std::shared_ptr<CaptionStreams> streams = std::make_shared<CaptionStreams>();
  std::optional<http::HttpServerHandle> server;
  std::unique_ptr<zx::testing::Chromium> browser;
  std::string base;

  void SetUp() override {
    auto started = testing::start_caption_server(bus, streams);
    ASSERT_TRUE(started) << started.error();
    server.emplace(std::move(*started));
    base = "http://127.0.0.1:" + std::to_string(server->ports()[0]);
    browser = zx::testing::Chromium::start();
    ASSERT_TRUE(browser) << "chromium saknas (scripts/install-deps installerar det)";
  }

  void TearDown() override {
    browser.reset();
    for (int i = 0; i < 500 && streams->open_streams() > 0; ++i) {
      bus->publish(zx::translation::kTranslationEvent, "fa", nlohmann::json::object());
      std::this_thread::sleep_for(10ms);
    }
    if (server) server->stop();
  }

  // Opens the page and waits until its script is connected to the stream (a counted stream
  // receives every event published after it).
  std::string open(const std::string& query, std::size_t streams_before = 0) {
    auto page = browser->open(base + "/overlay/live" + query);
    EXPECT_TRUE(zx::testing::wait_until([&] { return streams->open_streams() > streams_before; }, 20s))
        << "öppna strömmar: " << streams->open_streams() << ", sidan: "
        << browser->evaluate(page, "document.readyState + ' ' + location.href");
    EXPECT_EQ(streams->open_streams(), streams_before + 1);
    return page;
  }

  // Every shown line: lang, classes and inner HTML.
  std::string lines(const std::string& page) {
    return browser->evaluate(page, "Array.from(document.querySelectorAll('#live .entry')).map(e => "
                                   "Array.from(e.children).map(t => (t.lang || '-') + '|' + t.className + '|' + "
                                   "t.innerHTML).join(' / ')).join(' // ')");
  }

  // A "segment" event as the engine publishes it, in session 0.
  void segment(std::uint64_t id, const std::string& text, bool final) {
    const auto line = zx::translation::new_segment_caption(id, "sv", text);
    bus->publish(zx::translation::kSegmentEvent, "sv",
                 {{"dir", "ltr"}, {"end_ms", 0}, {"final", final}, {"html", zx::translation::render_fragment(line)},
                  {"id", id}, {"lang", "sv"}, {"session", 0}, {"start_ms", 0}, {"text", text}});
  }
  void translation(std::uint64_t id, const std::string& lang, const std::string& text, bool untranslated = false) {
    zx::translation::CaptionLine line{lang, text, {}, std::nullopt, id, zx::translation::is_rtl_language(lang), untranslated};
    bus->publish_translation(line);
  }
  // Waits until `condition` holds in the page; a failure tells what the page showed last.
  ::testing::AssertionResult wait(const std::string& page, const std::string& condition) {
    if (browser->wait_for(page, condition)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "väntade förgäves på " << condition << "; sidan visade sist: " << lines(page)
                                         << "; öppna strömmar: " << streams->open_streams()
                                         << "; senaste händelsen på bussen: " << bus->latest_event_id();
  }
};

TEST_F(OverlayInChromium, OneEntryPerSegmentInLanguageOrder) {
  const auto page = open("?fade=0");
  EXPECT_EQ(browser->evaluate(page, "document.getElementById('label').textContent"), "\"\"");

  segment(1, "Gud är", false);
  ASSERT_TRUE(wait(page, "document.querySelector('#live .text.partial')"));
  EXPECT_EQ(lines(page), "\"sv|text partial|Gud är\"");
  // the label shows while a line is visible
  EXPECT_EQ(browser->evaluate(page, "document.getElementById('label').textContent"), "\"Automatisk översättning\"");

  segment(1, "Gud är god", true);  // replaces the partial line in place
  translation(1, "fa", "خدا خوب است Joh 3:16.");
  translation(1, "ar", "الله طيب", true);
  ASSERT_TRUE(wait(page, "document.querySelectorAll('#live .text').length === 3"));
  EXPECT_EQ(lines(page),
            "\"sv|text|Gud är god / "
            "ar|text untranslated|الله طيب / "
            "fa|text|خدا خوب است <bdi>Joh 3:16</bdi>.\"");
  EXPECT_EQ(browser->evaluate(page, "document.querySelector('#live .text[lang=fa]').dir"), "\"rtl\"");
}

TEST_F(OverlayInChromium, MarkupFromTheServerBecomesText) {
  const auto page = open("?fade=0&lang=fa");
  bus->publish(zx::translation::kTranslationEvent, "fa",
               {{"html", "<p lang=\"SV\" dir=\"rtl\"><img src=\"/x\" onerror=\"document.title='img'\">"
                         "<b>fet</b> <bdi>A<i>b</i></bdi><script>document.title='script'</script></p>"},
                {"id", 7}, {"lang", "fa"}, {"session", 0}, {"untranslated", false}});
  ASSERT_TRUE(wait(page, "document.querySelector('#live .text')"));
  EXPECT_EQ(lines(page), "\"-|text|fet <bdi>Ab</bdi>document.title='script'\"");  // upper-case lang not copied
  EXPECT_EQ(browser->evaluate(page, "document.querySelectorAll('#live img, #live script, #live b').length"), "0");
  EXPECT_EQ(browser->evaluate(page, "document.title"), "\"Live-översättning\"");
  // a Swedish segment is not wanted on this page
  segment(8, "Hej", true);
  translation(8, "fa", "سلام");
  ASSERT_TRUE(wait(page, "document.querySelectorAll('#live .entry').length === 2"));
  EXPECT_EQ(browser->evaluate(page, "document.querySelectorAll('#live .text[lang=sv]').length"), "0");
}

TEST_F(OverlayInChromium, OnlyTheNewestEntriesAndFading) {
  const auto page = open("?fade=0&lines=2");
  for (std::uint64_t id = 1; id <= 3; ++id) segment(id, "rad " + std::to_string(id), true);
  ASSERT_TRUE(wait(page, "document.getElementById('live').textContent.includes('rad 3')"));
  EXPECT_EQ(lines(page), "\"sv|text|rad 2 // sv|text|rad 3\"");
  // a final segment with an empty text takes its entry away
  segment(3, " ", true);
  ASSERT_TRUE(wait(page, "!document.getElementById('live').textContent.includes('rad 3')"));
  EXPECT_EQ(lines(page), "\"sv|text|rad 1 // sv|text|rad 2\"");

  const auto fading = open("?fade=1", 1);
  // The entry shows for about a second only, less than one look takes on a busy machine; the page
  // notes when it showed, so the test sees it however late it looks.
  browser->evaluate(fading, "const live = document.getElementById('live'); window.shown = false; "
                            "new MutationObserver(() => { if (live.textContent.includes('snart borta')) window.shown = true; })"
                            ".observe(live, {childList: true, subtree: true}); true");
  segment(10, "snart borta", true);
  ASSERT_TRUE(wait(fading, "window.shown"));
  EXPECT_TRUE(wait(fading, "document.querySelectorAll('#live .entry').length === 0"));
  EXPECT_EQ(browser->evaluate(fading, "document.getElementById('label').textContent"), "\"\"");
  // fade 0 keeps its entries
  EXPECT_NE(lines(page), "\"\"");
}

TEST_F(OverlayInChromium, WhatWasSaidWhileTheServerWasAwayShowsWhenItIsBack) {
  const auto page = open("?fade=0&lines=3");
  segment(1, "före", true);
  ASSERT_TRUE(wait(page, "document.getElementById('live').textContent.includes('före')"));

  const std::uint16_t port = server->ports()[0];
  server->stop();
  server.reset();
  // The bus keeps its history while the page has no stream; the page asks for what came after
  // the last event it saw.
  segment(2, "under", true);
  auto again = testing::start_caption_server(bus, streams, port);
  ASSERT_TRUE(again) << again.error();
  server.emplace(std::move(*again));
  ASSERT_TRUE(wait(page, "document.getElementById('live').textContent.includes('under')")) << lines(page);
  segment(3, "efter", true);
  ASSERT_TRUE(wait(page, "document.getElementById('live').textContent.includes('efter')")) << lines(page);
  EXPECT_EQ(lines(page), "\"sv|text|före // sv|text|under // sv|text|efter\"");
}

}  // namespace
}  // namespace zx::captions
