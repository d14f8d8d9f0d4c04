#pragma once
// Pictures in and out of the stream hub: browser camera frames, the program picture as BMP, and
// the HLS files the encoder writes.
//
//   accept_camera_frame(hub, 2, 320, 180, body);   // RGBA from the page, kept as 1280x720 BGRA
//   std::string bmp = encode_stream_preview(hub);   // encoded once per new program picture
//   auto path = serve_hls_file(hub, "seg00012.ts"); // Result<std::filesystem::path, std::string>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "video/stream_hub.h"

namespace zx::video {

// Checks the slot (1..3), the size (1..1280 by 1..720) and the byte count (w*h*4, RGBA rows from
// the top), then stores the picture scaled to 1280x720 by nearest neighbour, alpha 255.
Result<void, std::string> accept_camera_frame(const StreamHub& hub, std::uint8_t slot, std::uint32_t width,
                                              std::uint32_t height, std::string_view rgba);

// A 32-bit BMP (54-byte header, rows bottom-up, pixels copied as they are). A row that does not lie
// wholly inside `bgra` stays zero.
std::string encode_bmp(std::uint32_t width, std::uint32_t height, std::string_view bgra);

// The latest program picture as BMP, or a 2x2 opaque black one before there is any. The encoding
// is kept and handed out again until the next picture arrives.
std::string encode_stream_preview(const StreamHub& hub);
// The same BMP as it is kept, shared by every screen that asks for this picture (never changed).
std::shared_ptr<const std::string> shared_stream_preview(const StreamHub& hub);

// "stream.m3u8" or "seg<digits>.ts" in the data folder's sandning/hls, when it is a regular file.
Result<std::filesystem::path, std::string> serve_hls_file(const StreamHub& hub, std::string_view name);

}  // namespace zx::video
