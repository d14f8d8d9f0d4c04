#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "video/stream_process.h"

// Whether an MP4 holds a picture a player can show: read as a player reads it, from its header
// (the "moov": the video track and how its samples are described) to where the header or a
// fragment says the first picture is, and whether all of that is in the file. A full disk or a
// crash cuts a file anywhere, so every size and offset is checked against what is really there.
namespace zx::video {
namespace {

namespace fs = std::filesystem;

// The largest header read: a service's un-fragmented header lists every sample (some MB).
constexpr std::uint64_t kMaxHeader = 256ull << 20;

std::uint64_t big_endian(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// `count` bytes of `in` from `at`, fewer where the file ends.
std::string mp4_bytes_at(std::ifstream& in, std::uint64_t at, std::size_t count) {
  std::string bytes(count, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(at));
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

struct Box {
  std::string_view type;
  std::uint64_t at = 0;       // where it begins
  std::uint64_t payload = 0;  // where its payload begins
  std::uint64_t end = 0;      // where it ends (or the file does, when it is cut short)
  bool whole = true;
};

// The box at `at` in `size` bytes, read by `read(at, count)`; none when not even its header is
// there.
std::optional<Box> box_at(std::uint64_t at, std::uint64_t size,
                          const std::function<std::string(std::uint64_t, std::size_t)>& read, std::string& head) {
  if (at + 8 > size) return std::nullopt;
  head = read(at, 8);
  if (head.size() < 8) return std::nullopt;
  std::uint64_t length = big_endian(head, 0, 4);
  std::uint64_t header = 8;
  if (length == 1) {
    if (at + 16 > size) return std::nullopt;
    const std::string wide = read(at + 8, 8);
    if (wide.size() < 8) return std::nullopt;
    length = big_endian(wide, 0, 8);
    header = 16;
  } else if (length == 0) {
    length = size - at;  // to the end of the file
  }
  if (length < header) return std::nullopt;
  const bool whole = length <= size - at;
  return Box{std::string_view(head).substr(4, 4), at, at + header, whole ? at + length : size, whole};
}

// The whole boxes in `bytes` (a box's payload held in memory, perhaps cut short) up to the first
// that is cut short, given to `on` until it says false; the one cut short, when `cut` asks for it.
void each_box(std::string_view bytes, const std::function<bool(std::string_view type, std::string_view payload)>& on,
              const std::function<void(std::string_view type, std::string_view payload)>& cut = {}) {
  for (std::size_t at = 0; at < bytes.size();) {
    std::string head;
    const auto box = box_at(
        at, bytes.size(), [&](std::uint64_t from, std::size_t count) { return std::string(bytes.substr(from, count)); },
        head);
    if (!box) return;
    const std::string_view payload = bytes.substr(box->payload, box->end - box->payload);
    if (!box->whole) {
      if (cut) cut(box->type, payload);
      return;
    }
    if (!on(box->type, payload)) return;
    at = box->end;
  }
}

// Whether a fragment cut short (`moof`: what of it is in the file) stops a player from opening the
// file: it does once a run of samples ("trun") is cut after its count, as it reads the fragments
// while it reads the header.
bool cut_fragment_breaks_file(std::string_view moof) {
  bool breaks = false;
  const auto trun_cut = [&](std::string_view type, std::string_view payload) {
    if (type == "trun" && payload.size() >= 8) breaks = true;
  };
  each_box(
      moof, [](std::string_view, std::string_view) { return true; },
      [&](std::string_view type, std::string_view traf) {
        if (type == "traf")
          each_box(
              traf, [](std::string_view, std::string_view) { return true; }, trun_cut);
      });
  return breaks;
}

// The first box of `type` in `bytes`.
std::optional<std::string_view> child(std::string_view bytes, std::string_view type) {
  std::optional<std::string_view> found;
  each_box(bytes, [&](std::string_view t, std::string_view payload) {
    if (t == type) found = payload;
    return !found;
  });
  return found;
}

std::optional<std::string_view> path(std::string_view bytes, std::initializer_list<std::string_view> types) {
  std::optional<std::string_view> at = bytes;
  for (const auto type : types) {
    if (!(at = child(*at, type))) return std::nullopt;
  }
  return at;
}

// The video track of a header: its id, its first sample's size and offset (un-fragmented), and
// the size its fragments' samples have unless they say.
struct VideoTrack {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> first_size, first_offset;
  std::uint64_t default_size = 0;
};

std::optional<VideoTrack> video_track(std::string_view moov) {
  std::optional<VideoTrack> video;
  each_box(moov, [&](std::string_view type, std::string_view trak) {
    if (type != "trak") return true;
    const auto tkhd = child(trak, "tkhd");
    const auto hdlr = path(trak, {"mdia", "hdlr"});
    const auto stbl = path(trak, {"mdia", "minf", "stbl"});
    if (!tkhd || !hdlr || !stbl || hdlr->size() < 12 || hdlr->substr(8, 4) != "vide") return true;
    // A player needs the description of the pictures (with the decoder's parameter sets).
    const auto stsd = child(*stbl, "stsd");
    if (!stsd || stsd->size() < 16 || big_endian(*stsd, 4, 4) == 0) return true;
    const std::size_t id_at = (!tkhd->empty() && (*tkhd)[0] == 1) ? 20 : 12;
    if (tkhd->size() < id_at + 4) return true;
    VideoTrack track;
    track.id = big_endian(*tkhd, id_at, 4);
    const auto stsz = child(*stbl, "stsz");
    if (stsz && stsz->size() >= 12 && big_endian(*stsz, 8, 4) > 0) {
      const std::uint64_t fixed = big_endian(*stsz, 4, 4);
      if (fixed != 0)
        track.first_size = fixed;
      else if (stsz->size() >= 16)
        track.first_size = big_endian(*stsz, 12, 4);
    }
    if (const auto stco = child(*stbl, "stco"); stco && stco->size() >= 12 && big_endian(*stco, 4, 4) > 0) {
      track.first_offset = big_endian(*stco, 8, 4);
    } else if (const auto co64 = child(*stbl, "co64"); co64 && co64->size() >= 16 && big_endian(*co64, 4, 4) > 0) {
      track.first_offset = big_endian(*co64, 8, 8);
    }
    each_box(path(moov, {"mvex"}).value_or(std::string_view()), [&](std::string_view t, std::string_view trex) {
      if (t == "trex" && trex.size() >= 20 && big_endian(trex, 4, 4) == track.id) {
        track.default_size = big_endian(trex, 16, 4);
      }
      return true;
    });
    video = track;
    return false;
  });
  return video;
}

// Where a fragment (the "moof" at `moof_at`) says its first picture lies: its offset and size.
std::optional<std::pair<std::uint64_t, std::uint64_t>> first_picture(std::string_view moof, std::uint64_t moof_at,
                                                                     const VideoTrack& video) {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> found;
  each_box(moof, [&](std::string_view type, std::string_view traf) {
    if (type != "traf") return true;
    const auto tfhd = child(traf, "tfhd");
    const auto trun = child(traf, "trun");
    if (!tfhd || !trun || tfhd->size() < 8 || big_endian(*tfhd, 4, 4) != video.id || trun->size() < 8) return true;
    const std::uint64_t tf = big_endian(*tfhd, 0, 4) & 0xffffff;
    std::size_t at = 8;
    std::uint64_t base = moof_at;
    std::uint64_t size = video.default_size;
    if (tf & 0x1) {
      if (tfhd->size() < at + 8) return false;
      base = big_endian(*tfhd, at, 8);
      at += 8;
    }
    if (tf & 0x2) at += 4;
    if (tf & 0x8) at += 4;
    if (tf & 0x10) {
      if (tfhd->size() < at + 4) return false;
      size = big_endian(*tfhd, at, 4);
    }
    const std::uint64_t tr = big_endian(*trun, 0, 4) & 0xffffff;
    if (big_endian(*trun, 4, 4) == 0) return true;  // no picture in this one
    at = 8;
    std::int64_t offset = 0;
    if (tr & 0x1) {
      if (trun->size() < at + 4) return false;
      offset = static_cast<std::int32_t>(big_endian(*trun, at, 4));
      at += 4;
    }
    if (tr & 0x4) at += 4;
    if (tr & 0x100) at += 4;
    if (tr & 0x200) {
      if (trun->size() < at + 4) return false;
      size = big_endian(*trun, at, 4);
    }
    if (offset < 0 && static_cast<std::uint64_t>(-offset) > base) return false;
    found = std::pair(base + offset, size);
    return false;
  });
  return found;
}

}  // namespace

bool mp4_holds_pictures(const std::filesystem::path& file) {
  return mp4_holds_pictures_within(file, std::numeric_limits<std::uint64_t>::max());
}

bool mp4_holds_pictures_within(const std::filesystem::path& file, std::uint64_t bytes) {
  std::error_code error;
  const std::uint64_t size = std::min(fs::file_size(file, error), bytes);
  if (error) return false;
  std::ifstream in(file, std::ios::binary);
  const auto read = [&](std::uint64_t at, std::size_t count) { return mp4_bytes_at(in, at, count); };
  std::optional<VideoTrack> video;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> media;  // each "mdat"'s payload in the file
  std::optional<std::pair<std::uint64_t, std::uint64_t>> picture;
  const auto within_media = [&] {
    if (!picture || picture->second == 0) return false;
    for (const auto& [from, to] : media) {
      if (picture->first >= from && picture->first + picture->second <= to) return true;
    }
    return false;
  };
  std::string head;
  for (std::uint64_t at = 0;;) {
    const auto box = box_at(at, size, read, head);
    if (!box) break;
    const std::string type(box->type);
    // A player reads the pictures of an "mdat" cut short up to where the file ends.
    if (type == "mdat") media.emplace_back(box->payload, box->end);
    // A player reads what there is of a header cut short; of a fragment cut short, see above.
    if (!box->whole && type == "moof" && box->end - box->payload <= kMaxHeader &&
        cut_fragment_breaks_file(read(box->payload, box->end - box->payload))) {
      return false;
    }
    if (!box->whole && type != "moov") break;
    if ((type == "moov" || type == "moof") && box->end - box->payload > kMaxHeader) return false;
    if (type == "moov" && !video) {
      const std::string moov = read(box->payload, box->end - box->payload);
      if (moov.size() != box->end - box->payload || !(video = video_track(moov))) return false;
      if (video->first_offset && video->first_size) picture = std::pair(*video->first_offset, *video->first_size);
    }
    if (type == "moof" && video && !picture) {
      const std::string moof = read(box->payload, box->end - box->payload);
      if (moof.size() != box->end - box->payload) return false;
      picture = first_picture(moof, box->at, *video);
    }
    at = box->end;
  }
  return video && within_media();
}

std::optional<std::uint64_t> mp4_whole_fragments_end(const std::filesystem::path& file) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(file, error);
  if (error) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const auto read = [&](std::uint64_t at, std::size_t count) { return mp4_bytes_at(in, at, count); };
  std::string head;
  // Where the fragment ("moof") that the boxes since began, while its media ("mdat") has not come
  // whole yet.
  std::optional<std::uint64_t> open_fragment;
  for (std::uint64_t at = 0; at < size;) {
    const auto box = box_at(at, size, read, head);
    // Not even a whole box header (or not a box at all), or a box cut short: the cut is here, or
    // where the fragment it belongs to began.
    if (!box || !box->whole) return open_fragment.value_or(at);
    if (box->type == "moof") open_fragment = box->at;
    if (box->type == "mdat") open_fragment.reset();
    at = box->end;
  }
  // A fragment's header with no media after it: what a cut right behind the header leaves.
  return open_fragment;
}

}  // namespace zx::video
