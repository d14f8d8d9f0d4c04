#pragma once
// The running order's media files and film subtitles for the pages: "/media/<id>" with single
// byte ranges (each reply at most 8 MiB), "/subtitle/<id>.vtt". Request paths are used as
// received, never percent-decoded. The presenter is locked only to resolve a name or copy a
// subtitle, never while a file is opened or read.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "api/context.h"
#include "http/api_response.h"
#include "http/http_reply.h"
#include "http/server.h"

namespace zx::api {

inline constexpr std::uint64_t kMaxRangeReply = 8 * 1024 * 1024;
inline constexpr std::string_view kNoSuchFileMessage = "filen finns inte";
inline constexpr std::string_view kUnreadableFileMessage = "kunde inte läsa filen";

struct ResolvedMedia {
  std::string_view content_type;  // one of the fixed media types
  std::filesystem::path path;
};

// The media table's entry for the name after the "/media/" prefixes, else a picture in the media
// folder. A name that is empty or holds "/", "\" or ".." resolves to nothing.
std::optional<ResolvedMedia> resolve_media_file(const SharedPresenter& presenter, std::string_view path);

// The type a stored media type is sent as: one of thirteen media types unchanged, any "text/"
// type as plain text, anything else as "application/octet-stream".
std::string_view media_content_type(std::string_view stored);

struct ByteRange {
  enum class Kind { Whole, Span, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;  // Span: both inclusive, last - first < 8 MiB
  std::uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};

// One "bytes=" range against a file length; anything malformed or several ranges is Whole.
ByteRange parse_range_header(std::optional<std::string_view> range, std::uint64_t length);

// The file (or the asked range of it) with Accept-Ranges, Content-Range on a 206, and 416 with
// only "Content-Range: bytes */<length>". Large bodies stream from the open file.
http::HttpReply send_file_range(std::string_view content_type, const std::filesystem::path& path,
                                std::optional<std::string_view> range);

// 200 with the whole file (streamed from the open file when large); none when it cannot be opened.
std::optional<http::ApiResponse> file_response(std::string_view content_type, const std::filesystem::path& path);

// Makes `reply` (a file_response of an archive made for this request) a download: its body must
// be read within the fair time for its length, and `place` is held until the body is done with.
void hold_for_download(http::ApiResponse& reply, std::shared_ptr<const void> place);

// The gateway's media hook: GET "/media/..." on a blocking thread, before any token check.
http::HttpReply serve_media_blocking(const http::MediaRequest& request, const ServerState& state);

// The dispatcher's arms (a GET not spelled exactly "GET"): the whole file, or "not found".
http::ApiResponse serve_media(const SharedPresenter& presenter, std::string_view path);
http::ApiResponse serve_subtitle(const SharedPresenter& presenter, std::string_view path);

}  // namespace zx::api
