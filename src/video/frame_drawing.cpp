/*
 * Draws presenter snapshots into 1280 by 720 BGRA frames in memory and turns such a frame into a
 * BMP for preview. compose_frame and draw_lower_third start from a transparent frame, choose the
 * background and hand each string to draw_bitmap_text, which looks up an 8 by 8 glyph per
 * character and paints its set bits as squares through fill_rect. Painting replaces pixels, so the
 * background has to go in before the text. Alpha is kept straight, not multiplied into the
 * colours, and encode_preview_bmp blends on that assumption.
 */
#include "video/frame_drawing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/utf8.h"

namespace zx::video {
namespace {

// The text positions below are fixed pixel numbers laid out for this size, so changing it means
// moving them too.
constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;

using Glyph = std::array<std::uint8_t, 8>;

constexpr Glyph kBox = {0x3C, 0x42, 0x42, 0x42, 0x42, 0x42, 0x3C, 0x00};

// Code points 32 (space) to 90 ("Z"). Capitals and digits have two-pixel strokes; the bottom row
// stays empty except for the comma's tail. Characters without a design of their own hold the box.
constexpr std::array<Glyph, 59> kFont = {{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // space
    {0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x18, 0x00},  // !
    kBox,                                              // "
    kBox,                                              // #
    kBox,                                              // $
    kBox,                                              // %
    kBox,                                              // &
    kBox,                                              // '
    {0x0C, 0x18, 0x30, 0x30, 0x30, 0x18, 0x0C, 0x00},  // (
    {0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x18, 0x30, 0x00},  // )
    kBox,                                              // *
    kBox,                                              // +
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x18, 0x30},  // ,
    {0x00, 0x00, 0x00, 0x7E, 0x7E, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x18, 0x00},  // .
    {0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC0, 0x00},  // /
    {0x3C, 0x66, 0x6E, 0x76, 0x66, 0x66, 0x3C, 0x00},  // 0
    {0x18, 0x38, 0x18, 0x18, 0x18, 0x18, 0x7E, 0x00},  // 1
    {0x3C, 0x66, 0x06, 0x0C, 0x30, 0x60, 0x7E, 0x00},  // 2
    {0x3C, 0x66, 0x06, 0x1C, 0x06, 0x66, 0x3C, 0x00},  // 3
    {0x0C, 0x1C, 0x3C, 0x6C, 0x7E, 0x0C, 0x0C, 0x00},  // 4
    {0x7E, 0x60, 0x7C, 0x06, 0x06, 0x66, 0x3C, 0x00},  // 5
    {0x3C, 0x66, 0x60, 0x7C, 0x66, 0x66, 0x3C, 0x00},  // 6
    {0x7E, 0x06, 0x0C, 0x18, 0x30, 0x30, 0x30, 0x00},  // 7
    {0x3C, 0x66, 0x66, 0x3C, 0x66, 0x66, 0x3C, 0x00},  // 8
    {0x3C, 0x66, 0x66, 0x3E, 0x06, 0x66, 0x3C, 0x00},  // 9
    {0x00, 0x18, 0x18, 0x00, 0x00, 0x18, 0x18, 0x00},  // :
    kBox,                                              // ;
    kBox,                                              // <
    kBox,                                              // =
    kBox,                                              // >
    kBox,                                              // ?
    kBox,                                              // @
    {0x18, 0x3C, 0x66, 0x66, 0x7E, 0x66, 0x66, 0x00},  // A
    {0x7C, 0x66, 0x66, 0x7C, 0x66, 0x66, 0x7C, 0x00},  // B
    {0x3C, 0x66, 0x60, 0x60, 0x60, 0x66, 0x3C, 0x00},  // C
    {0x78, 0x6C, 0x66, 0x66, 0x66, 0x6C, 0x78, 0x00},  // D
    {0x7E, 0x60, 0x60, 0x78, 0x60, 0x60, 0x7E, 0x00},  // E
    {0x7E, 0x60, 0x60, 0x78, 0x60, 0x60, 0x60, 0x00},  // F
    {0x3C, 0x66, 0x60, 0x6E, 0x66, 0x66, 0x3C, 0x00},  // G
    {0x66, 0x66, 0x66, 0x7E, 0x66, 0x66, 0x66, 0x00},  // H
    {0x3C, 0x18, 0x18, 0x18, 0x18, 0x18, 0x3C, 0x00},  // I
    {0x1E, 0x0C, 0x0C, 0x0C, 0x0C, 0x6C, 0x38, 0x00},  // J
    {0x66, 0x6C, 0x78, 0x70, 0x78, 0x6C, 0x66, 0x00},  // K
    {0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x7E, 0x00},  // L
    {0x63, 0x77, 0x7F, 0x6B, 0x63, 0x63, 0x63, 0x00},  // M
    {0x66, 0x76, 0x7E, 0x7E, 0x6E, 0x66, 0x66, 0x00},  // N
    {0x3C, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x00},  // O
    {0x7C, 0x66, 0x66, 0x7C, 0x60, 0x60, 0x60, 0x00},  // P
    {0x3C, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x0E, 0x00},  // Q
    {0x7C, 0x66, 0x66, 0x7C, 0x78, 0x6C, 0x66, 0x00},  // R
    {0x3C, 0x66, 0x60, 0x3C, 0x06, 0x66, 0x3C, 0x00},  // S
    {0x7E, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00},  // T
    {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x00},  // U
    {0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x18, 0x00},  // V
    {0x63, 0x63, 0x63, 0x6B, 0x7F, 0x77, 0x63, 0x00},  // W
    {0x66, 0x66, 0x3C, 0x18, 0x3C, 0x66, 0x66, 0x00},  // X
    {0x66, 0x66, 0x66, 0x3C, 0x18, 0x18, 0x18, 0x00},  // Y
    {0x7E, 0x06, 0x0C, 0x18, 0x30, 0x60, 0x7E, 0x00},  // Z
}};

// Replaces the pixels, alpha included, without blending. Only the right and bottom edges are
// clipped: the corner must lie within the frame, and x0 + w and y0 + h must fit in 32 bits.
void fill_rect(BgraFrame& frame, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
               const std::uint8_t bgra[4]) {
  const std::uint32_t x1 = std::min(frame.width, x0 + w);
  const std::uint32_t y1 = std::min(frame.height, y0 + h);
  for (std::uint32_t y = y0; y < y1; ++y) {
    std::uint8_t* p = frame.pixels.data() + (std::size_t{y} * frame.width + x0) * 4;
    for (std::uint32_t x = x0; x < x1; ++x, p += 4) std::memcpy(p, bgra, 4);
  }
}

// Steps 3-6 of the full slide: title, label, up to 8 lines, copyright.
void draw_full_text(BgraFrame& frame, const presenter::PresenterSnapshot& s) {
  draw_bitmap_text(frame, 80, 80, s.title, kAccent, 3);
  std::uint32_t start = 136;
  if (s.label) {
    draw_bitmap_text(frame, 80, 136, *s.label, kLabelGrey, 2);
    start = 176;
  }
  for (std::size_t i = 0; i < s.lines.size() && i < 8; ++i) {
    draw_bitmap_text(frame, 80, start + 48 * static_cast<std::uint32_t>(i), s.lines[i], kWhite, 3);
  }
  if (s.copyright) draw_bitmap_text(frame, 80, 672, *s.copyright, kFooterGrey, 2);
}

}  // namespace

// The vector's zeros make each pixel black with alpha 0, so what isn't painted stays transparent.
BgraFrame blank_frame() { return BgraFrame{std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4), kWidth, kHeight}; }

// Folds Å and Ä to A, Ö to O and small letters to capitals before the look-up, so 'a' becomes 65
// and takes entry 33. The result is never null and points to eight static rows.
const std::uint8_t* glyph_for(char32_t c) {
  if (c == 0xC5 || c == 0xC4 || c == 0xE5 || c == 0xE4) c = 'A';
  if (c == 0xD6 || c == 0xF6) c = 'O';
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c >= 32 && c <= 90) return kFont[c - 32].data();
  return kBox.data();
}

void draw_bitmap_text(BgraFrame& frame, std::uint32_t x, std::uint32_t y, std::string_view text, Rgb colour,
                      std::uint32_t scale) {
  if (text.empty()) return;
  const std::uint8_t bgra[4] = {colour.b, colour.g, colour.r, 255};
  std::uint64_t pen = x;
  for (const char32_t c : to_utf32(text)) {
    // Stops before a glyph that would reach the right edge, so none is cut. At scale 3 from x = 80
    // in a 1280-wide frame, 49 characters fit: the fiftieth would end at 1280.
    if (pen + 8ull * scale >= frame.width) break;
    const std::uint8_t* glyph = glyph_for(c);
    for (std::uint32_t r = 0; r < 8; ++r) {
      for (std::uint32_t col = 0; col < 8; ++col) {
        // The highest bit is the leftmost column: 0x60 sets columns 1 and 2, which at scale 3
        // cover pixels 3 to 8 from the pen.
        if ((glyph[r] & (0x80u >> col)) == 0) continue;
        const std::uint64_t px = pen + std::uint64_t{col} * scale;
        const std::uint64_t py = y + std::uint64_t{r} * scale;
        if (px >= frame.width || py >= frame.height) continue;
        fill_rect(frame, static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py), scale, scale, bgra);
      }
    }
    pen += 8ull * scale;
  }
}

BgraFrame compose_frame(const presenter::PresenterSnapshot& s, bool lower_third) {
  BgraFrame frame = blank_frame();
  if (!lower_third) {
    // Sets just the alpha bytes, which turns the zeroed frame opaque black. A blank full slide is
    // returned like that, whereas a blank lower third stays transparent.
    for (std::size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255;
    if (s.blank) return frame;
    draw_full_text(frame, s);
    return frame;
  }
  if (s.blank) return frame;
  // In B, G, R, alpha order: a dark band at two thirds opacity. The text painted after it
  // overwrites it with opaque pixels.
  const std::uint8_t band[4] = {20, 16, 16, 170};
  fill_rect(frame, 36, 500, 1208, 192, band);
  std::string heading = s.title;
  // An empty label is skipped so that the separator doesn't trail the title.
  if (s.label && !s.label->empty()) heading += " \u00b7 " + *s.label;
  draw_bitmap_text(frame, 56, 528, heading, kAccent, 2);
  for (std::size_t i = 0; i < s.lines.size() && i < 3; ++i) {
    draw_bitmap_text(frame, 56, 564 + 44 * static_cast<std::uint32_t>(i), s.lines[i], kWhite, 3);
  }
  if (s.copyright) draw_bitmap_text(frame, 56, 668, *s.copyright, kLightGrey, 2);
  return frame;
}

// With the lower third off, the full slide's text goes on a transparent frame rather than on
// compose_frame's opaque black. A blank snapshot comes back fully transparent either way.
BgraFrame draw_lower_third(const presenter::PresenterSnapshot& s, bool on) {
  if (on || s.blank) return compose_frame(s, true);
  BgraFrame frame = blank_frame();
  draw_full_text(frame, s);
  return frame;
}

std::vector<std::uint8_t> encode_preview_bmp(const BgraFrame& frame) {
  // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and become 16, while
  // 1280 pixels take 3840 and need no padding.
  const std::size_t row = (std::size_t{frame.width} * 3 + 3) / 4 * 4;
  const std::size_t data = row * frame.height;
  std::vector<std::uint8_t> out(54 + data, 0);
  auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
  };
  out[0] = 'B';
  out[1] = 'M';
  put(2, static_cast<std::uint32_t>(data + 54), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, frame.width, 4);
  put(22, frame.height, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, static_cast<std::uint32_t>(data), 4);
  // Every (grey, alpha, channel) outcome once, so the loop is table look-ups without branches.
  static const std::vector<std::uint8_t> blend = [] {
    std::vector<std::uint8_t> table(2 * 256 * 256);
    for (std::uint32_t grey_index = 0; grey_index < 2; ++grey_index) {
      const std::uint32_t g = grey_index == 1 ? 88 : 48;
      for (std::uint32_t a = 0; a < 256; ++a) {
        for (std::uint32_t c = 0; c < 256; ++c) {
          std::uint32_t v = 0;
          if (a < 16) {
            v = g;
          } else if (a == 255) {
            v = c;
          } else {
            // Alpha 170 and channel 20 over grey 88 give (88 * 85 + 20 * 170) / 255 = 42, rounded
            // down.
            v = (g * (255 - a) + c * a) / 255;
          }
          table[(grey_index * 256 + a) * 256 + c] = static_cast<std::uint8_t>(v);
        }
      }
    }
    return table;
  }();
  // A positive height in the header means that the bottom row comes first, so file row 0 takes
  // frame row 719 of 720.
  for (std::uint32_t i = 0; i < frame.height; ++i) {
    const std::uint32_t y = frame.height - 1 - i;
    std::uint8_t* dst = out.data() + 54 + std::size_t{i} * row;
    const std::uint8_t* src = frame.pixels.data() + std::size_t{y} * frame.width * 4;
    for (std::uint32_t x = 0; x < frame.width; ++x, src += 4, dst += 3) {
      // Grey 88 where (y / 16 + x / 16) is odd, else 48.
      const std::uint8_t* t = blend.data() + ((((y >> 4) + (x >> 4)) & 1) * 256 + src[3]) * 256;
      // Both sides hold blue, green and red in that order, so nothing is swapped; alpha has
      // already chosen the table row and isn't written.
      dst[0] = t[src[0]];
      dst[1] = t[src[1]];
      dst[2] = t[src[2]];
    }
  }
  return out;
}

}  // namespace zx::video
