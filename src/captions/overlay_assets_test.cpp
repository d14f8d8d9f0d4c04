/*
 * Checks the embedded files through the functions that serve them. The fonts are identified by
 * reading the revision out of their own bytes, other names must get a 404, and the script is
 * checked for its opening lines and for calls that would insert markup.
 */
#include "captions/overlay_assets.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace zx::captions {
namespace {

// Reads four bytes, highest first. The cast keeps bytes from 0x80 up from being sign-extended; the
// caller sees to it that at + 4 is within the text.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The fontRevision of a TrueType font's head table, as "major.thousandths" (33.003).
std::string font_revision(std::string_view font) {
  // The number of tables is at byte 4. Their 16-byte records start at byte 12, each with its tag
  // first and the table's offset at byte 8.
  const std::size_t tables = (static_cast<unsigned char>(font[4]) << 8) | static_cast<unsigned char>(font[5]);
  for (std::size_t i = 0; i < tables; ++i) {
    const auto record = 12 + 16 * i;
    if (font.substr(record, 4) != "head") continue;
    const auto revision = be32(font, be32(font, record + 8) + 4);
    // The revision is a 16.16 fixed-point number, rounded here to thousandths: a fraction of 197
    // gives (197000 + 32768) >> 16 = 3, printed as "003".
    const auto thousandths = ((revision & 0xFFFF) * 1000 + 0x8000) >> 16;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u", revision >> 16, thousandths);
    return text;
  }
  return "no head table";
}

TEST(OverlayAssets, FontsAreThePublishedReleases) {
  const struct {
    std::string_view file;
    std::string_view revision;
  } cases[] = {{"Vazirmatn-Regular.ttf", "33.003"}, {"NotoNaskhArabic-Regular.ttf", "2.021"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto reply = serve_font(c.file);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers, (http::HeaderList{{"Content-Type", "font/ttf"},
                                               {"Cache-Control", "public, max-age=31536000, immutable"},
                                               {"X-Content-Type-Options", "nosniff"}}));
    // Stops the test on a short body, before the reads below go past its end.
    ASSERT_GT(reply.body.size(), 100000u);
    EXPECT_EQ(be32(reply.body, 0), 0x00010000u);  // TrueType outlines
    EXPECT_EQ(font_revision(reply.body), c.revision);
    EXPECT_EQ(reply.body, overlay_asset("fonts/" + std::string(c.file)));
  }
}

TEST(OverlayAssets, OnlyTheExactFontNames) {
  // Wrong case, an empty name, a path and near misses are all refused alike.
  for (const std::string_view name : {"vazirmatn-regular.ttf", "Vazirmatn-Regular.TTF", "", "../live/live.js",
                                      "NotoNaskhArabic_400Regular.ttf", "Vazirmatn-OFL.txt"}) {
    SCOPED_TRACE(name);
    const auto reply = serve_font(name);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"({"error":"okänt typsnitt"})");
  }
}

TEST(OverlayAssets, Script) {
  const auto reply = overlay_script();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers, (http::HeaderList{{"Content-Type", "text/javascript; charset=utf-8"},
                                             {"Cache-Control", "no-cache"}}));
  EXPECT_TRUE(reply.body.starts_with(
      "// Live-översättning för OBS Browser Source och telefoner. Ingen extern kod.\n"
      "// Text från servern sätts alltid in som textnoder, aldrig som markup, och bara <bdi> får följa med.\n"));
  // no markup insertion anywhere in it
  for (const std::string_view sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("}) {
    EXPECT_EQ(reply.body.find(sink), std::string::npos) << sink;
  }
}

}  // namespace
}  // namespace zx::captions
