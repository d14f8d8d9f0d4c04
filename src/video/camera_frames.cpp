/*
 * Moves pictures between callers and the stream hub. A camera frame is checked, scaled into a
 * buffer of its own and then swapped into its slot under that slot's lock. The program picture
 * goes the other way: it is copied under the preview lock, encoded as BMP outside it and kept with
 * its generation number, so that later requests can share the result. HLS requests are matched
 * against a strict name pattern before a path is built from them.
 */
#include "video/camera_frames.h"

#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace zx::video {
namespace {

void put_u16(std::string& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}
void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool is_hls_name(std::string_view name) {
  if (name == "stream.m3u8") return true;
  if (!name.starts_with("seg") || !name.ends_with(".ts")) return false;
  // The size cannot wrap below zero here: \"seg\" and \".ts\" cannot overlap, so a name that
  // passed both tests has at least six characters. For \"seg00012.ts\" this takes 11 - 6 = 5
  // characters, \"00012\".
  const std::string_view digits = name.substr(3, name.size() - 6);
  if (name.size() < 6 || digits.empty()) return false;
  // Accepting digits alone keeps path separators and dots out of the part that the caller chooses.
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Result<void, std::string> accept_camera_frame(const StreamHub& hub, std::uint8_t slot, std::uint32_t width,
                                              std::uint32_t height, std::string_view rgba) {
  if (slot < 1 || slot > 3) return fail(std::string("kameran ska vara 1, 2 eller 3"));
  if (width < 1 || width > kProgramWidth || height < 1 || height > kProgramHeight) {
    return fail(std::string("bildrutan ska vara högst 1280×720"));
  }
  // The exact byte count is what keeps the reads below inside `rgba`. One operand is widened first
  // so that the product is computed in std::size_t.
  if (rgba.size() != std::size_t{width} * height * 4) return fail(std::string("bildrutan har fel antal pixlar"));

  // Source columns once per output column; each output row copies from one source row.
  std::vector<std::uint32_t> columns(kProgramWidth);
  // The division rounds down, so the result is at most width - 1. With a width of 320, output
  // columns 0 to 3 take source column 0 and column 4 takes column 1.
  for (std::uint32_t x = 0; x < kProgramWidth; ++x) columns[x] = x * width / kProgramWidth;
  std::vector<std::uint8_t> out(kProgramFrameBytes);
  const auto* src = reinterpret_cast<const std::uint8_t*>(rgba.data());
  // No source row has this number, so the first output row is always scaled and the copy from the
  // row above never reaches in front of the buffer.
  std::uint32_t previous_row = ~0u;
  for (std::uint32_t y = 0; y < kProgramHeight; ++y) {
    const std::uint32_t sy = y * height / kProgramHeight;
    std::uint8_t* dst = out.data() + std::size_t{y} * kProgramWidth * 4;
    if (sy == previous_row) {  // the same source row: the row above is the same
      std::memcpy(dst, dst - std::size_t{kProgramWidth} * 4, std::size_t{kProgramWidth} * 4);
      continue;
    }
    previous_row = sy;
    const std::uint8_t* row = src + std::size_t{sy} * width * 4;
    for (std::uint32_t x = 0; x < kProgramWidth; ++x) {
      const std::uint8_t* p = row + std::size_t{columns[x]} * 4;
      // Red and blue change places, since the input is RGBA and the hub keeps BGRA.
      dst[0] = p[2];
      dst[1] = p[1];
      dst[2] = p[0];
      dst[3] = 255;
      dst += 4;
    }
  }

  // The picture it replaces is freed after the lock is released.
  std::optional<std::vector<std::uint8_t>> incoming(std::move(out));
  WebFrame& frame = (*hub.web_frames)[slot - 1];
  {
    // The scaling is already done, so the lock is held just for the swap.
    std::lock_guard lock(frame.mutex);
    frame.pixels.swap(incoming);
  }
  return {};
}

std::string encode_bmp(std::uint32_t width, std::uint32_t height, std::string_view bgra) {
  const std::size_t row = std::size_t{width} * 4;
  const std::size_t data = row * height;
  std::string out(54 + data, '\0');
  out[0] = 'B';
  out[1] = 'M';
  put_u32(out, 2, static_cast<std::uint32_t>(54 + data));
  put_u32(out, 10, 54);
  put_u32(out, 14, 40);
  put_u32(out, 18, width);
  put_u32(out, 22, height);
  put_u16(out, 26, 1);
  put_u16(out, 28, 32);
  for (std::uint32_t i = 0; i < height; ++i) {
    // BMP stores the bottom row first when the height is positive: with 720 rows, file row 0 takes
    // picture row 719.
    const std::size_t source_row = height - 1 - i;
    const std::size_t start = source_row * row;
    if (start + row > bgra.size()) continue;
    std::memcpy(out.data() + 54 + i * row, bgra.data() + start, row);
  }
  return out;
}

// Looks for a kept BMP of the current generation, and makes one if there is none. `encode_mutex`
// is taken before `mutex` and held throughout the encoding, while `mutex` is held just for short
// steps; keep that order.
std::shared_ptr<const std::string> shared_stream_preview(const StreamHub& hub) {
  ProgramPreview& preview = *hub.preview;
  const auto newest_bmp = [&preview]() -> std::shared_ptr<const std::string> {
    std::lock_guard lock(preview.mutex);
    return preview.bmp && preview.bmp_generation == preview.generation ? preview.bmp : nullptr;
  };
  if (auto cached = newest_bmp()) return cached;
  // One BMP at a time: the screens that ask while a picture is being made wait for it and take
  // the same one instead of each making its own.
  std::lock_guard encoding(preview.encode_mutex);
  // Looked up again because another caller may have finished this picture while this one waited
  // for `encode_mutex`.
  if (auto cached = newest_bmp()) return cached;
  std::vector<std::uint8_t> copy;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(preview.mutex);
    // Pixels and generation are read under one lock, so the number belongs to exactly these bytes.
    copy = preview.pixels;
    generation = preview.generation;
  }
  std::string bmp;
  if (copy.size() == kProgramFrameBytes) {
    bmp = encode_bmp(kProgramWidth, kProgramHeight,
                     std::string_view(reinterpret_cast<const char*>(copy.data()), copy.size()));
  } else {
    static const std::string black = [] {
      const unsigned char pixel[4] = {0, 0, 0, 255};
      std::string pixels;
      for (int i = 0; i < 4; ++i) pixels.append(reinterpret_cast<const char*>(pixel), 4);
      return pixels;
    }();
    bmp = encode_bmp(2, 2, black);
  }
  auto made = std::make_shared<const std::string>(std::move(bmp));
  {
    std::lock_guard lock(preview.mutex);
    ++preview.encodings;
    // If a newer picture arrived during the encoding, this BMP still goes to its caller but is not
    // kept, and the next request encodes the newer one.
    if (preview.generation == generation) {  // still the newest picture
      preview.bmp = made;
      preview.bmp_generation = generation;
    }
  }
  return made;
}

std::string encode_stream_preview(const StreamHub& hub) { return *shared_stream_preview(hub); }

Result<std::filesystem::path, std::string> serve_hls_file(const StreamHub& hub, std::string_view name) {
  if (!is_hls_name(name)) return fail(std::string("ogiltigt segment"));
  std::optional<std::filesystem::path> data_dir;
  {
    auto s = hub.state.lock();
    data_dir = s->data_dir;
  }
  if (!data_dir) return fail(std::string("ingen datamapp"));
  const auto path = *data_dir / "sandning" / "hls" / std::string(name);
  std::error_code error;
  // The error_code overload reports failures without throwing, so a missing file, a folder and a
  // failed lookup all give the same answer.
  if (!std::filesystem::is_regular_file(path, error)) return fail(std::string("strömmen har inte startat"));
  return path;
}

}  // namespace zx::video
