/*
 * Checks how slides become timed cues and how cues become SRT and WebVTT text. Two helpers build a
 * service from slides, build_caption_cues turns it into cues, and the writers' output is compared
 * as whole strings. Other tests hand cues straight to the writers, to look at blank lines and
 * escaping apart from the timing. One test serves the WebVTT text over loopback HTTP and reads the
 * cues back from headless Chromium, so a real parser judges it too.
 */
#include "translation/caption_files.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/testing/chromium.h"
#include "core/testing/http_client_peer.h"

namespace zx::translation {
namespace {

model::Slide text_slide(std::vector<std::string> body, std::string title = "", std::optional<std::string> label = {}) {
  model::Slide slide;
  slide.title = std::move(title);
  slide.label = std::move(label);
  slide.body = std::move(body);
  return slide;
}

services::Service service_of(std::vector<std::vector<model::Slide>> items) {
  services::Service service;
  service.title = "Gudstjänst";
  for (auto& slides : items) {
    services::ServiceItem item;
    item.slides = std::move(slides);
    service.items.push_back(std::move(item));
  }
  return service;
}

// 59,999 ms is the last value before the minute carries, so five hours plus that much gives
// 05:00:59 and 999 ms.
TEST(CaptionFiles, Timestamps) {
  const struct {
    std::uint64_t ms;
    std::string_view srt;
    std::string_view vtt;
  } cases[] = {
      {0, "00:00:00,000", "00:00:00.000"},
      {62'500, "00:01:02,500", "00:01:02.500"},
      {3'600'000 * 5 + 59'999, "05:00:59,999", "05:00:59.999"},
      {3'600'000ull * 123 + 1, "123:00:00,001", "123:00:00.001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(srt_timestamp(c.ms), c.srt);
    EXPECT_EQ(webvtt_timestamp(c.ms), c.vtt);
  }
}

TEST(CaptionFiles, SlidesBecomeEvenlyTimedCues) {
  const auto service = service_of({
      {text_slide({"Tryggare kan ingen vara", "", "än Guds lilla barnaskara"}), text_slide({}, "Psalm", "1")},
      {},
      {text_slide({}, "Bön"), text_slide({}, "")},
  });
  // With 8 s per slide and a gap of 0.05 s, slide n (from 0) starts at n * 8.05 s: the third
  // starts at 16.1 s. Times and numbers run on across items, and the item without slides uses up
  // neither.
  const auto cues = build_caption_cues(service, 8.0, kCaptionGapSeconds);
  // The builder keeps the empty body line; leaving it out is the writers' work. The last slide has
  // neither body nor title and still gets a cue with one empty line, so it keeps its place in the
  // timing.
  const std::vector<CaptionCue> expected = {
      {{"Tryggare kan ingen vara", "", "än Guds lilla barnaskara"}, std::nullopt, 0, 8000, 1},
      {{"Psalm (1)"}, std::nullopt, 8050, 16050, 2},
      {{"Bön"}, std::nullopt, 16100, 24100, 3},
      {{""}, std::nullopt, 24150, 32150, 4},
  };
  EXPECT_EQ(cues, expected);
  // The empty body line is left out of the written cue: an empty line would end it there.
  EXPECT_EQ(write_srt({cues[0], cues[1]}),
            "1\n00:00:00,000 --> 00:00:08,000\nTryggare kan ingen vara\nän Guds lilla barnaskara\n\n"
            "2\n00:00:08,050 --> 00:00:16,050\nPsalm (1)\n\n");
  EXPECT_EQ(write_webvtt({cues[0], cues[1]}),
            "WEBVTT\n\n00:00:00.000 --> 00:00:08.000\nTryggare kan ingen vara\nän Guds lilla barnaskara\n\n"
            "00:00:08.050 --> 00:00:16.050\nPsalm (1)\n\n");
  EXPECT_EQ(write_captions_srt(service, 8.0, kCaptionGapSeconds), write_srt(cues));
}

TEST(CaptionFiles, NoEmptyLineInsideACue) {
  const struct {
    std::vector<std::string> lines;
    std::string_view written;  // between the time line and the cue's closing empty line
  } cases[] = {
      {{"Låt oss be tillsammans", "", "Herre, hör vår bön"}, "Låt oss be tillsammans\nHerre, hör vår bön\n"},
      {{"Låt oss be", " \t ", "Amen"}, "Låt oss be\nAmen\n"},                    // white space only
      {{"Första\n\nAndra"}, "Första\nAndra\n"},                                 // breaks inside a line
      {{"Första\r\n\r\nAndra\r"}, "Första\nAndra\n"},
      {{"", "Sist"}, "Sist\n"},
      {{""}, "\u00A0\n"},                                                       // nothing left: a no-break space
      {{}, "\u00A0\n"},
      {{"\n", "  "}, "\u00A0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    const CaptionCue cue{c.lines, std::nullopt, 1000, 2000, 7};
    // The expected text already ends its last line, so the extra line break here is the empty line
    // that closes the cue. Number 7 on a lone cue shows that the stored number is printed, not its
    // position.
    EXPECT_EQ(write_srt({cue}), "7\n00:00:01,000 --> 00:00:02,000\n" + std::string(c.written) + "\n");
    EXPECT_EQ(write_webvtt({cue}), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n" + std::string(c.written) + "\n");
  }
}

// WebVTT cue text is markup and "-->" ends a cue there; SRT keeps the text as it is.
TEST(CaptionFiles, WebVttEscapesItsMarkupCharacters) {
  // The fourth line already looks escaped: its "&" is escaped again, so a reader shows the
  // entity's characters literally. The "<" cases show the other side: the "&" that the escaping
  // itself inserts must not be escaped a second time.
  const struct {
    std::string line;
    std::string_view srt;
    std::string_view webvtt;
  } cases[] = {
      {"a<b c", "a<b c", "a&lt;b c"},
      {"Jesus --> korset", "Jesus --> korset", "Jesus --&gt; korset"},
      {"Tro & hopp > allt", "Tro & hopp > allt", "Tro &amp; hopp &gt; allt"},
      {"&lt;i&gt;", "&lt;i&gt;", "&amp;lt;i&amp;gt;"},
      {"<i>kursiv</i>", "<i>kursiv</i>", "&lt;i&gt;kursiv&lt;/i&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const CaptionCue cue{{c.line, "nästa rad"}, std::nullopt, 1000, 2000, 3};
    EXPECT_EQ(write_srt({cue}), "3\n00:00:01,000 --> 00:00:02,000\n" + std::string(c.srt) + "\nnästa rad\n\n");
    EXPECT_EQ(write_webvtt({cue}),
              "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n" + std::string(c.webvtt) + "\nnästa rad\n\n");
  }
}

// The cues as a browser reads them: the WebVTT text as the subtitle track of a video element in
// headless Chromium, each cue's text as the browser parsed it; markup characters come out as text.
TEST(CaptionFilesInChromium, EveryLineOfACueReachesTheBrowser) {
  auto browser = zx::testing::Chromium::start();
  if (!browser) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  const std::vector<CaptionCue> cues = {
      {{"Låt oss be tillsammans", "", "Herre, hör vår bön"}, std::nullopt, 0, 8000, 1},
      {{""}, std::nullopt, 8050, 16050, 2},
      {{"Amen"}, std::nullopt, 16100, 24100, 3},
      {{"Jesus --> korset", "a<b c"}, std::nullopt, 24150, 32150, 4},
      {{"Tro & hopp"}, std::nullopt, 32200, 40200, 5},
  };
  const std::string vtt = write_webvtt(cues);
  // The handler captures vtt by reference, so vtt must outlive the server.
  zx::testing::LoopbackHttpPeer site([&](const zx::testing::RecordedRequest& request) -> std::optional<std::string> {
    if (request.target == "/captions.vtt") {
      return zx::testing::http_reply(200, "OK", vtt, "Content-Type: text/vtt; charset=utf-8\r\n");
    }
    if (request.target == "/") {
      return zx::testing::http_reply(200, "OK",
                                     "<!doctype html><meta charset=\"utf-8\"><video>"
                                     "<track kind=\"subtitles\" srclang=\"sv\" src=\"/captions.vtt\"></video>",
                                     "Content-Type: text/html; charset=utf-8\r\n");
    }
    return zx::testing::http_reply(404, "Not Found", "");
  });
  const auto page = browser->open(site.url("/"));
  // A track without the default attribute starts out disabled and is not fetched. Mode "hidden"
  // makes the browser load and parse it without drawing the cues, and the comma expression makes
  // the script yield true.
  ASSERT_EQ(browser->evaluate(page, "(document.querySelector('track').track.mode = 'hidden', true)"), "true");
  // Loading goes on after the mode change, so the cues can be read only once readyState is 2
  // (loaded); 3 would mean that loading failed.
  ASSERT_TRUE(browser->wait_for(page, "document.querySelector('track').readyState === 2"))
      << browser->evaluate(page, "document.querySelector('track').readyState");
  // getCueAsHTML gives the parsed nodes, so in textContent the entities are characters again. The
  // array is compared as JSON text with the compact dump of the expected one.
  EXPECT_EQ(browser->evaluate(page, "Array.from(document.querySelector('track').track.cues, cue => cue.getCueAsHTML().textContent)"),
            nlohmann::json({"Låt oss be tillsammans\nHerre, hör vår bön", "\u00A0", "Amen", "Jesus --> korset\na<b c",
                            "Tro & hopp"})
                .dump());
}

TEST(CaptionFiles, NoSlides) {
  const auto service = service_of({{}, {}});
  EXPECT_TRUE(build_caption_cues(service, 8.0, kCaptionGapSeconds).empty());
  EXPECT_EQ(write_captions_srt(service, 8.0, kCaptionGapSeconds), "");
  EXPECT_EQ(write_webvtt({}), "WEBVTT\n\n");
}

TEST(CaptionFiles, TimesRoundHalfAwayFromZeroAndSaturate) {
  const auto two = service_of({{text_slide({"a"}), text_slide({"b"})}});
  // Converting a NaN, a negative or a too large double to an unsigned integer is undefined in C++,
  // so these cases pin the values that must come out instead. In the last one the second cue
  // starts at 1.5 + 0.25 s, 1750 ms.
  const struct {
    double length;
    double gap;
    std::uint64_t first_end;
    std::uint64_t second_start;
  } cases[] = {
      {0.0005, 0.0, 1, 1},                         // 0.5 ms rounds up
      {2.0004, 0.0, 2000, 2000},                   // 2000.4 ms rounds down
      {-3.0, 0.0, 0, 0},                           // negative saturates at 0
      {std::nan(""), 0.0, 0, 0},                   // not a number gives 0
      {1e300, 0.0, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
      {1.5, 0.25, 1500, 1750},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto cues = build_caption_cues(two, c.length, c.gap);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].start, 0u);
    EXPECT_EQ(cues[0].end, c.first_end);
    EXPECT_EQ(cues[1].start, c.second_start);
  }
}

}  // namespace
}  // namespace zx::translation
