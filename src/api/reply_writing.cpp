/*
 * Builds the replies that several handlers share. A running-order result becomes an error reply or
 * passes on to the snapshot reply, which stamps the server start before serializing; a download
 * hands over an open file as a streamed source instead of a body text.
 */
#include "api/reply_writing.h"

#include <algorithm>
#include <chrono>

#include "http/file_body.h"

namespace zx::api {

namespace {

// A clock set before 1970 gives a negative count, which the cast would turn into a huge unsigned
// number (-1 into 18446744073709551615), so it is raised to 0 first.
std::uint64_t unix_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0));
}

const std::uint64_t kServerStart = unix_ms_now();

}  // namespace

std::uint64_t server_start_unix_ms() { return kServerStart; }

http::ApiResponse snapshot_response(presenter::PresenterSnapshot snapshot) {
  // The parameter is a copy, so the caller's snapshot keeps its own value.
  snapshot.server_start = server_start_unix_ms();
  return http::ApiResponse{200, http::kJsonContentType, presenter::serialize_presenter_snapshot(snapshot), std::nullopt,
                           std::nullopt};
}

http::ApiResponse file_download(const std::filesystem::path& path, std::string_view content_type,
                                std::string_view name) {
  auto file = http::open_regular_file(path);
  if (!file) return http::error_response(400, "filen finns inte");
  http::ApiResponse reply;
  reply.content_type = content_type;
  reply.content_disposition = "attachment; filename=\"" + std::string(name) + "\"";
  // Read the length before the next line moves the file away; the same number bounds the streamed
  // range.
  reply.source_length = file->length();
  reply.source = http::file_body_source(std::move(*file), 0, reply.source_length);
  return reply;
}

http::ApiResponse service_change_response(const Result<presenter::PresenterSnapshot, std::string>& result) {
  if (!result) return http::error_response(400, result.error());
  return snapshot_response(*result);
}

std::vector<std::string> format_passage_ranges(const std::vector<bibles::PassageRange>& ranges) {
  std::vector<std::string> texts;
  texts.reserve(ranges.size());
  for (const auto& range : ranges) texts.push_back(bibles::format_passage_range(range));
  return texts;
}

}  // namespace zx::api
