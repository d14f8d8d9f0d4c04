/*
 * Checks the drawn pictures byte by byte: where character cells stop, which glyph a character
 * gets, which rows and columns hold each colour in the full slide and the band, and what the
 * preview BMP contains. The tests draw into new frames, then compare whole pixel vectors or search
 * them with the helpers for an exact colour. Expected positions are literal numbers, so moving a
 * layout row or changing a text scale makes a test here fail. No state passes from one test to
 * another.
 */
#include "video/frame_drawing.h"

#include <gtest/gtest.h>

#include <set>

namespace zx::video {
namespace {

using presenter::PresenterSnapshot;

// The pointer goes into f's own vector, so f must outlive it. x and y are not checked against the
// frame.
const std::uint8_t* pixel(const BgraFrame& f, std::uint32_t x, std::uint32_t y) {
  return f.pixels.data() + (std::size_t{y} * f.width + x) * 4;
}

bool all_alpha(const BgraFrame& f, std::uint8_t alpha) {
  // Alpha is the fourth byte of a pixel, hence the start at 3 and the step of 4.
  for (std::size_t i = 3; i < f.pixels.size(); i += 4) {
    if (f.pixels[i] != alpha) return false;
  }
  return true;
}

// Rows (y) that hold any pixel of the colour within columns [x0, x1).
std::set<std::uint32_t> rows_with(const BgraFrame& f, Rgb c, std::uint32_t x0 = 0, std::uint32_t x1 = 1280) {
  // The set is ordered, so *begin() is the topmost row and *rbegin() the lowest. Both need at
  // least one match, since an empty set has nothing to dereference.
  std::set<std::uint32_t> rows;
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      const auto* p = pixel(f, x, y);
      // Asking for full alpha keeps the band's half-transparent background (alpha 170) out of the
      // result.
      if (p[0] == c.b && p[1] == c.g && p[2] == c.r && p[3] == 255) {
        rows.insert(y);
        break;
      }
    }
  }
  return rows;
}

// The number of whole cells drawn: the rightmost coloured column tells where drawing stopped.
std::uint32_t cells_drawn(std::uint32_t x, std::uint32_t scale) {
  BgraFrame f = blank_frame();
  draw_bitmap_text(f, x, 0, std::string(200, 'H'), kWhite, scale);  // H fills its cell's column 1
  std::uint32_t last = 0;
  for (std::uint32_t px = 0; px < 1280; ++px) {
    if (pixel(f, px, 0)[3] == 255) last = px;
  }
  // Any lit column of the last cell gives the same quotient. For x 80 and scale 3 the 49th cell
  // starts at 80 + 48 * 24 = 1232, so the division yields 48, and 1 is added.
  return (last - x) / (8 * scale) + 1;
}

TEST(FrameDrawing, WholeCellsOnly) {
  // From 80 to 1280 there is room for exactly 50 cells of 24 pixels, but the fiftieth would end on
  // the edge itself and is left out.
  EXPECT_EQ(cells_drawn(80, 3), 49u);
  EXPECT_EQ(cells_drawn(80, 2), 74u);
  EXPECT_EQ(cells_drawn(56, 3), 50u);
  // 1224 / 16 is 76.5: the 76th cell ends at 1272, short of the edge, so here no whole cell is
  // dropped.
  EXPECT_EQ(cells_drawn(56, 2), 76u);
}

TEST(FrameDrawing, GlyphChoice) {
  const std::uint8_t* a = glyph_for('A');
  EXPECT_EQ(std::vector<std::uint8_t>(a, a + 8), (std::vector<std::uint8_t>{0x18, 0x3C, 0x66, 0x66, 0x7E, 0x66, 0x66, 0x00}));
  const std::uint8_t* zero = glyph_for('0');
  EXPECT_EQ(std::vector<std::uint8_t>(zero, zero + 8),
            (std::vector<std::uint8_t>{0x3C, 0x66, 0x6E, 0x76, 0x66, 0x66, 0x3C, 0x00}));
  const std::uint8_t* bang = glyph_for('!');
  EXPECT_EQ(std::vector<std::uint8_t>(bang, bang + 8),
            (std::vector<std::uint8_t>{0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x18, 0x00}));
  const std::uint8_t* box = glyph_for(0x20AC);
  EXPECT_EQ(std::vector<std::uint8_t>(box, box + 8), (std::vector<std::uint8_t>{0x3C, 0x42, 0x42, 0x42, 0x42, 0x42, 0x3C, 0x00}));
  // Pointers are compared, so these letters must share the capital's own glyph and not a copy with
  // equal rows.
  for (char32_t c : {U'Å', U'Ä', U'å', U'ä', U'a'}) EXPECT_EQ(glyph_for(c), glyph_for('A'));
  for (char32_t c : {U'Ö', U'ö', U'o'}) EXPECT_EQ(glyph_for(c), glyph_for('O'));
  for (char32_t c : {U'é', U'ü', U'[', U'€', U'\t', U'{', U'·', U'"', U'#', U'?', U'@', U';'}) {
    EXPECT_EQ(std::vector<std::uint8_t>(glyph_for(c), glyph_for(c) + 8), std::vector<std::uint8_t>(box, box + 8));
  }
  // The designed glyphs: bottom row empty except the comma's tail, and none is the box.
  const std::u32string designed = U" !(),-./0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // One space, seven marks, ten digits, the colon and 26 capitals make 45. The count catches a
  // character lost from the list, which the loop below could not notice.
  ASSERT_EQ(designed.size(), 45u);
  for (char32_t c : designed) {
    EXPECT_NE(std::vector<std::uint8_t>(glyph_for(c), glyph_for(c) + 8), std::vector<std::uint8_t>(box, box + 8));
    if (c != U',') { EXPECT_EQ(glyph_for(c)[7], 0) << static_cast<char>(c); }
  }
  EXPECT_NE(glyph_for(',')[7], 0);
}

TEST(FrameDrawing, KorIsDrawnWithTheCapitals) {
  BgraFrame a = blank_frame();
  BgraFrame b = blank_frame();
  // The ö takes two bytes in UTF-8, so equal pictures also show that the text moves on one cell
  // per character, not per byte.
  draw_bitmap_text(a, 10, 10, "Kör", kWhite, 2);
  draw_bitmap_text(b, 10, 10, "KOR", kWhite, 2);
  EXPECT_EQ(a.pixels, b.pixels);
  BgraFrame empty = blank_frame();
  draw_bitmap_text(empty, 10, 10, "", kWhite, 2);
  EXPECT_TRUE(all_alpha(empty, 0));
}

TEST(FrameDrawing, ClippedAtTheBottom) {
  BgraFrame f = blank_frame();
  // At scale 2 the cell spans rows 716 to 731, of which four fit. Row 719 belongs to glyph row 1,
  // as (719 - 716) / 2 is 1.
  draw_bitmap_text(f, 0, 716, "H", kWhite, 2);  // rows 716.. only partly inside
  EXPECT_EQ(pixel(f, 2, 719)[3], 255);  // column 1 of the H
}

PresenterSnapshot slide(int lines) {
  PresenterSnapshot s;
  s.title = "TITEL";
  for (int i = 0; i < lines; ++i) s.lines.push_back("RAD " + std::to_string(i + 1));
  return s;
}

TEST(FrameDrawing, FullSlide) {
  PresenterSnapshot s = slide(9);
  s.copyright = "(C) 2024";
  const BgraFrame f = compose_frame(s, false);
  // 1280 * 720 pixels of 4 bytes.
  EXPECT_EQ(f.pixels.size(), 3686400u);
  EXPECT_TRUE(all_alpha(f, 255));
  const auto white = rows_with(f, kWhite);
  EXPECT_EQ(*white.begin(), 136u);                     // first line's top row (no label)
  // Lines are 48 rows apart, so the eighth starts at 472. Seven inked glyph rows of 3 pixels end
  // at offset 20, which gives 492.
  EXPECT_EQ(*white.rbegin(), 136u + 48 * 7 + 20);      // the eighth line's last glyph row; no ninth
  const auto accent = rows_with(f, kAccent);
  EXPECT_EQ(*accent.begin(), 80u);
  EXPECT_EQ(rows_with(f, kFooterGrey).count(672), 1u);

  PresenterSnapshot labelled = slide(1);
  // A label that is set but empty still takes its place: the first line moves from row 136 to 176.
  labelled.label = "";
  const BgraFrame g = compose_frame(labelled, false);
  EXPECT_EQ(*rows_with(g, kWhite).begin(), 176u);
  EXPECT_TRUE(rows_with(g, kLabelGrey).empty());  // empty label draws nothing

  PresenterSnapshot blank = slide(3);
  // A blank slide keeps the opaque background in the full picture, while the band and the overlay
  // become wholly transparent.
  blank.blank = true;
  const BgraFrame b = compose_frame(blank, false);
  EXPECT_TRUE(all_alpha(b, 255));
  EXPECT_TRUE(rows_with(b, kWhite).empty());
  EXPECT_TRUE(all_alpha(compose_frame(blank, true), 0));
  EXPECT_TRUE(all_alpha(draw_lower_third(blank, false), 0));
}

TEST(FrameDrawing, LowerThird) {
  PresenterSnapshot s = slide(9);
  s.label = "VERS 1";
  s.copyright = "CCLI";
  const BgraFrame f = compose_frame(s, true);
  const auto* band = pixel(f, 36, 500);
  EXPECT_EQ(std::vector<std::uint8_t>(band, band + 4), (std::vector<std::uint8_t>{20, 16, 16, 170}));
  // Columns 36 to 1243 are inside the band, which leaves 36 pixels free on either side; row 691 is
  // its last.
  EXPECT_EQ(pixel(f, 35, 500)[3], 0);
  EXPECT_EQ(pixel(f, 1243, 691)[3], 170);
  EXPECT_EQ(pixel(f, 1244, 691)[3], 0);
  EXPECT_EQ(pixel(f, 36, 692)[3], 0);
  // Heading "TITEL · VERS 1": the middle dot is the box, between two spaces (cell 6 of scale 2).
  const std::uint32_t dot_cell = 56 + 6 * 16;
  // Six cells of 16 pixels put the dot at x 152. The box's row 0 is 0x3C, columns 2 to 5, and row
  // 1 is 0x42, columns 1 and 6; row 1 starts at 528 + 2 = 530.
  EXPECT_EQ(pixel(f, dot_cell + 2 * 2, 528)[3], 255);   // the box's top row, column 2
  EXPECT_EQ(pixel(f, dot_cell + 1 * 2, 530)[3], 255);   // its left side, row 1
  const auto white = rows_with(f, kWhite);
  EXPECT_EQ(*white.begin(), 564u);
  EXPECT_EQ(*white.rbegin(), 564u + 44 * 2 + 20);       // three lines only
  // The third line and the copyright overlap; the copyright is drawn on top.
  const auto grey = rows_with(f, kLightGrey);
  // The third line starts at 564 + 88 = 652 and its ink ends at 672, so rows 668 to 672 are
  // shared.
  EXPECT_EQ(*grey.begin(), 668u);
  EXPECT_EQ(grey.count(670), 1u);

  PresenterSnapshot empty_label = slide(1);
  empty_label.label = "";
  const BgraFrame g = compose_frame(empty_label, true);
  // Only "TITEL" in accent: nothing past five cells.
  EXPECT_TRUE(rows_with(g, kAccent, 56 + 5 * 16, 1280).empty());
  EXPECT_FALSE(rows_with(g, kAccent, 56, 56 + 5 * 16).empty());
}

TEST(FrameDrawing, OverlayOfTheCompositor) {
  PresenterSnapshot s = slide(2);
  EXPECT_EQ(draw_lower_third(s, true).pixels, compose_frame(s, true).pixels);
  // The text keeps the full slide's positions, with the first line at row 136 as there.
  const BgraFrame text = draw_lower_third(s, false);
  EXPECT_EQ(pixel(text, 0, 0)[3], 0);  // no black fill
  EXPECT_EQ(pixel(text, 36, 500)[3], 0);  // no band
  EXPECT_EQ(*rows_with(text, kWhite).begin(), 136u);
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is made unsigned first: shifted by 24 as an int, a value of 128 or more would
  // reach the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(FrameDrawing, PreviewBmpOverACheckerboard) {
  const BgraFrame clear = blank_frame();
  const auto bmp = encode_preview_bmp(clear);
  // Headers of 14 and 40 bytes, then 720 rows of 3840 bytes.
  ASSERT_EQ(bmp.size(), 2764854u);
  EXPECT_EQ(le32(bmp, 2), 2764854u);
  EXPECT_EQ(le32(bmp, 10), 54u);
  EXPECT_EQ(le32(bmp, 14), 40u);
  EXPECT_EQ(le32(bmp, 18), 1280u);
  // A positive height is what marks the rows as stored bottom to top.
  EXPECT_EQ(le32(bmp, 22), 720u);
  EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
  EXPECT_EQ(bmp[28] | bmp[29] << 8, 24);
  EXPECT_EQ(le32(bmp, 34), 3840u * 720);
  // Fits 1280x720 only: the stored rows are flipped, and 3840 is a multiple of 4, so they carry no
  // padding. A temporary BMP lives until the end of the calling statement, long enough for the
  // checks below.
  auto at = [&](const std::vector<std::uint8_t>& b, std::uint32_t x, std::uint32_t y) {
    return b.data() + 54 + std::size_t{719 - y} * 3840 + x * 3;
  };
  EXPECT_EQ(at(bmp, 0, 0)[0], 48);
  EXPECT_EQ(at(bmp, 16, 0)[1], 88);
  EXPECT_EQ(at(bmp, 16, 16)[2], 48);
  EXPECT_EQ(at(bmp, 15, 16)[0], 88);

  PresenterSnapshot s = slide(0);
  BgraFrame band = compose_frame(s, true);
  const auto b = encode_preview_bmp(band);
  // (36, 500): square (2 + 31) odd → 88; (48, 500): square (3 + 31) even → 48.
  EXPECT_EQ(at(b, 36, 500)[2], (16 * 170 + 88 * 85) / 255);
  EXPECT_EQ(at(b, 48, 500)[2], (16 * 170 + 48 * 85) / 255);
  // 6800 / 255 is 26.67, so this literal requires rounding down.
  EXPECT_EQ(at(b, 48, 500)[2], 26);
  EXPECT_EQ(at(b, 48, 500)[0], (20 * 170 + 48 * 85) / 255);

  BgraFrame faint = blank_frame();
  faint.pixels[3] = 15;
  faint.pixels[0] = 200;
  // Plain blending would give (200 * 15 + 48 * 240) / 255 = 56. The expected 48 is the bare
  // square, so an alpha of 15 counts as clear.
  EXPECT_EQ(at(encode_preview_bmp(faint), 0, 0)[0], 48);
  BgraFrame solid = compose_frame(slide(0), false);
  EXPECT_EQ(at(encode_preview_bmp(solid), 5, 5)[0], 0);

  BgraFrame odd{std::vector<std::uint8_t>(3 * 2 * 4, 255), 3, 2};
  const auto small = encode_preview_bmp(odd);
  EXPECT_EQ(small.size(), 54u + 12 * 2);  // rows of 9 bytes padded to 12
  // Byte 9 is the first padding byte. All picture bytes are 255, so a 0 here cannot be one of
  // them.
  EXPECT_EQ(small[54 + 9], 0);
}

}  // namespace
}  // namespace zx::video
