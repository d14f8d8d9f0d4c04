#pragma once
// The live slide drawn into 1280x720 BGRA pictures with the built-in 8x8 font, for the outputs that
// draw their own pictures (NDI, the program encoder, the stream compositor's overlay).
//
//   BgraFrame full = compose_frame(snapshot, false);   // opaque black, title, label, 8 lines
//   BgraFrame band = compose_frame(snapshot, true);    // transparent, a band with 3 lines
//   draw_bitmap_text(frame, 80, 80, "Kör", kAccent, 3);
//   std::vector<std::uint8_t> bmp = encode_preview_bmp(frame);  // 24-bit, over a checkerboard
//
// Alpha is straight (colours are not multiplied by it). Nothing is cached or shared.
#include <cstdint>
#include <string_view>
#include <vector>

#include "presenter/snapshot.h"

namespace zx::video {

struct BgraFrame {
  std::vector<std::uint8_t> pixels;  // rows top to bottom, blue, green, red, alpha
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

inline constexpr Rgb kAccent{0xc9, 0xa2, 0x27};
inline constexpr Rgb kWhite{0xff, 0xff, 0xff};
inline constexpr Rgb kLabelGrey{0xaa, 0xaa, 0xaa};
inline constexpr Rgb kFooterGrey{0x88, 0x88, 0x88};
inline constexpr Rgb kLightGrey{0xcc, 0xcc, 0xcc};

// A transparent black 1280x720 frame.
BgraFrame blank_frame();

// The full slide (lower_third false) or the lower-third band (true).
BgraFrame compose_frame(const presenter::PresenterSnapshot& snapshot, bool lower_third);
// The stream compositor's overlay: the band while `on` or blank, else the full slide's text alone
// on a transparent frame.
BgraFrame draw_lower_third(const presenter::PresenterSnapshot& snapshot, bool on);

// Draws whole 8x8 character cells of `scale` pixels each from (x, y); stops before a cell that
// would reach the right edge. Å, Ä, Ö and small letters use the capitals' glyphs; what the font
// has no glyph for is a hollow box.
void draw_bitmap_text(BgraFrame& frame, std::uint32_t x, std::uint32_t y, std::string_view text, Rgb colour,
                      std::uint32_t scale);

// The eight rows of the glyph drawn for a code point (bit 7 is the leftmost pixel).
const std::uint8_t* glyph_for(char32_t code_point);

// A 24-bit bottom-up BMP; transparency shows as a 16-pixel checkerboard of greys 48 and 88.
std::vector<std::uint8_t> encode_preview_bmp(const BgraFrame& frame);

}  // namespace zx::video
