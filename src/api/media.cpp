/*
 * Serves the presenter's media files and subtitles over HTTP. An address is resolved to a path and
 * a content type under the presenter's read lock, and the file is opened after that lock is gone.
 * From there two routes lead out: send_file_range answers byte ranges with an HttpReply, and
 * file_response gives the whole file as an ApiResponse. Both read small bodies into memory and
 * hand larger ones to a source that streams from the open file. Subtitles are text taken from the
 * presenter, so they skip the file steps.
 */
#include "api/media.h"

#include <algorithm>
#include <array>

#include "core/ascii.h"
#include "http/file_body.h"
#include "presenter/media_library.h"
#include "presenter/subtitles.h"

namespace zx::api {
namespace {

// Bodies up to this size are read before the head goes out, so a short read still gets its 500
// reply; larger ones stream from the open file.
constexpr std::uint64_t kReadAheadLimit = 256 * 1024;

// The media types sent as they stand; a stored type must match one exactly, letter case and
// parameters included.
constexpr std::array<std::string_view, 13> kMediaTypes = {
    "video/mp4", "video/webm", "video/quicktime", "audio/mpeg", "audio/wav",  "audio/ogg", "audio/mp4",
    "audio/aac", "audio/flac", "image/png",       "image/jpeg", "image/gif", "image/webp"};

// Compares plain ASCII ranges, so the locale has no say and each byte of a letter such as å is
// refused.
bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_plain_id(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_id_char);
}

// `prefix` must not be empty: every text starts with an empty prefix, and the loop would never
// end.
std::string_view strip_every_prefix(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

http::HttpReply error_reply(std::uint16_t status, std::string_view message) {
  return http::to_http_response(http::error_response(status, message));
}

}  // namespace

// Returns the table's own literal, not `stored`, so the result stays valid after the caller's
// string is gone; resolve_media_file relies on this.
std::string_view media_content_type(std::string_view stored) {
  for (auto type : kMediaTypes) {
    if (type == stored) return type;
  }
  // Text subtypes all collapse to one type: a stored "text/html" goes out as kTextContentType.
  if (stored.starts_with("text/")) return http::kTextContentType;
  return "application/octet-stream";
}

std::optional<ResolvedMedia> resolve_media_file(const SharedPresenter& presenter, std::string_view path) {
  // The read lock lasts until the return, so callers open and read the file without holding the
  // presenter.
  auto p = presenter.read();
  auto file = presenter::resolve_media_address(*p, path);
  if (!file) return std::nullopt;
  return ResolvedMedia{media_content_type(file->content_type), std::move(file->path)};
}

// For a file of 1000 bytes, "bytes=200-299" gives 200 to 299, "bytes=500-" gives 500 to 999 and
// "bytes=-100" gives 900 to 999, both ends included. A missing header, another unit or a list of
// ranges gives the whole file.
ByteRange parse_range_header(std::optional<std::string_view> range, std::uint64_t length) {
  constexpr ByteRange kWhole{ByteRange::Kind::Whole, 0, 0};
  constexpr ByteRange kUnsatisfiable{ByteRange::Kind::Unsatisfiable, 0, 0};
  if (!range || !range->starts_with("bytes=")) return kWhole;
  const auto rest = range->substr(6);
  if (rest.find(',') != std::string_view::npos) return kWhole;
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return kWhole;
  const auto before = rest.substr(0, dash);
  const auto after = rest.substr(dash + 1);
  // Must come before `length - 1` below, which would wrap around for an empty file.
  if (length == 0) return kUnsatisfiable;
  std::uint64_t first = 0;
  std::uint64_t last = length - 1;
  if (before.empty()) {
    const auto suffix = parse_unsigned(after);
    if (!suffix) return kWhole;
    if (*suffix == 0) return kUnsatisfiable;
    // A suffix longer than the file means all of it: "bytes=-5000" of 1000 bytes starts at 0.
    first = *suffix <= length ? length - *suffix : 0;
  } else {
    const auto start = parse_unsigned(before);
    if (!start) return kWhole;
    first = *start;
    if (!after.empty()) {
      const auto end = parse_unsigned(after);
      // A last position before the first is an invalid range, which is ignored like any other.
      if (!end || *end < first) return kWhole;
      last = std::min(*end, length - 1);
    }
  }
  if (first >= length || first > last) return kUnsatisfiable;
  // Cuts a long range to exactly kMaxRangeReply bytes. Content-Range reports the shortened span,
  // so the client can ask for the rest; replies without a range are not cut.
  if (last - first >= kMaxRangeReply) last = first + kMaxRangeReply - 1;
  return ByteRange{ByteRange::Kind::Span, first, last};
}

http::HttpReply send_file_range(std::string_view content_type, const std::filesystem::path& path,
                                std::optional<std::string_view> range) {
  auto file = http::open_regular_file(path);
  if (!file) return error_reply(404, kNoSuchFileMessage);
  const auto length = file->length();
  const auto span = parse_range_header(range, length);
  if (span.kind == ByteRange::Kind::Unsatisfiable) {
    http::HttpReply reply;
    reply.status = 416;
    // The star form carries no span, only the file's real length, from which a client can form a
    // valid range.
    reply.headers = {{"Content-Range", "bytes */" + std::to_string(length)}};
    return reply;
  }
  const bool partial = span.kind == ByteRange::Kind::Span;
  const std::uint64_t first = partial ? span.first : 0;
  // Both ends are included, hence the + 1: 200 to 299 is 100 bytes. The test for zero keeps
  // `length - 1` from wrapping.
  const std::uint64_t count = length == 0 ? 0 : (partial ? span.last : length - 1) - first + 1;

  std::string body;
  std::shared_ptr<http::BodySource> source;
  if (count > kReadAheadLimit) {
    // The open file moves into the source here, so `file` must not be used after this branch.
    source = http::file_body_source(std::move(*file), first, count);
  } else if (count > 0) {
    auto bytes = file->read_at(first, count);
    if (!bytes) return error_reply(500, kUnreadableFileMessage);
    body = std::move(*bytes);
  }
  auto reply = http::to_http_response(http::ApiResponse{200, content_type, std::move(body), std::nullopt, std::nullopt});
  reply.status = partial ? 206 : 200;
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  if (partial) {
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(first + count - 1) +
                                                    "/" + std::to_string(length));
  }
  // A streamed reply has an empty body, so its length has to be given separately.
  if (source) {
    reply.source = std::move(source);
    reply.source_length = count;
  }
  return reply;
}

// Call it once the reply's source is set: without one it returns at once, `place` is not kept and
// the reply is not marked as timed.
void hold_for_download(http::ApiResponse& reply, std::shared_ptr<const void> place) {
  // A small archive went into the reply's body whole: it holds nothing once the reply is made.
  if (!reply.source) return;
  reply.source = http::holding(std::move(reply.source), std::move(place));
  reply.timed = true;
}

http::HttpReply serve_media_blocking(const http::MediaRequest& request, const ServerState& state) {
  const auto media = resolve_media_file(state.presenter, request.path);
  if (!media) return error_reply(404, kNoSuchFileMessage);
  std::optional<std::string_view> range;
  if (request.range) range = *request.range;
  return send_file_range(media->content_type, media->path, range);
}

// Gives nullopt both for a file that cannot be opened and for a failed read, so serve_media
// answers not found in either case, where send_file_range tells 404 from 500.
std::optional<http::ApiResponse> file_response(std::string_view content_type, const std::filesystem::path& path) {
  auto file = http::open_regular_file(path);
  if (!file) return std::nullopt;
  const auto length = file->length();
  http::ApiResponse reply{200, content_type, std::string(), std::nullopt, std::nullopt};
  if (length > kReadAheadLimit) {
    reply.source = http::file_body_source(std::move(*file), 0, length);
    reply.source_length = length;
  } else if (length > 0) {
    auto bytes = file->read_at(0, length);
    if (!bytes) return std::nullopt;
    reply.body = std::move(*bytes);
  }
  return reply;
}

http::ApiResponse serve_media(const SharedPresenter& presenter, std::string_view path) {
  const auto media = resolve_media_file(presenter, path);
  if (!media) return http::not_found_response();
  auto reply = file_response(media->content_type, media->path);
  return reply ? std::move(*reply) : http::not_found_response();
}

// Prefixes and endings are stripped repeatedly, so "/subtitle//subtitle/abc.vtt.vtt" gives "abc".
// The id check comes last, on what remains, and refuses any dot or slash left in it.
http::ApiResponse serve_subtitle(const SharedPresenter& presenter, std::string_view path) {
  auto id = strip_every_prefix(path, "/subtitle/");
  while (id.ends_with(".vtt")) id.remove_suffix(4);
  if (!is_plain_id(id)) return http::not_found_response();
  // The read lock is a temporary that ends with this statement, before the reply is built.
  const auto text = presenter::media_subtitle_text(*presenter.read(), id);
  if (!text) return http::not_found_response();
  return http::ApiResponse{200, "text/vtt; charset=utf-8", *text, std::nullopt, std::nullopt};
}

}  // namespace zx::api
