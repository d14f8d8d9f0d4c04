#pragma once
// What the dispatcher and the handlers read from a request: a query parameter (text, flag or
// number), the address in the Host header, a song-id path, an uploaded file. None keeps state or
// takes a lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/ascii.h"
#include "core/result.h"
#include "http/api_request.h"
#include "http/api_response.h"

namespace zx::api {

inline constexpr std::uint64_t kUploadLimit = 268'435'456;  // 256 MiB, inclusive
inline constexpr std::string_view kEmptyUploadMessage = "tom fil";
inline constexpr std::string_view kUploadTooLargeMessage = "filen är för stor (max 256 MB)";

// The value of the first "&"-separated pair whose key is exactly `name` (keys are compared as
// written, never decoded), with "+" read as a space and then percent-decoded (invalid UTF-8 as
// U+FFFD). A pair without "=" is skipped; "name=" gives the empty text.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// The named query parameter is on: after trimming white space and folding A-Z, exactly "1", "on",
// "yes" or "true". Absent, empty or anything else is off.
bool query_flag(std::string_view query, std::string_view name);

// The address a phone or OBS reaches this server at, from the request's Host header: trimmed,
// "http://" put in front unless it names its scheme (then only its trailing "/" go); without a
// usable Host "http://127.0.0.1:4316".
std::string host_base_url(const std::optional<std::string>& host);

// A slide number: an unsigned 64-bit decimal (one leading "+" allowed); anything else is none.
std::optional<std::uint64_t> query_number(std::string_view query, std::string_view name);
// The refusal of a slide number given but not readable by query_number ("-5", "7.5"): 400 naming
// the value, "slidenumret «-5» är inget giltigt nummer – ange ett heltal från 1". None when the
// parameter is absent, empty (the slide shown) or readable.
std::optional<http::ApiResponse> slide_number_refusal(std::string_view query, std::string_view name = "n");

// A signed 64-bit decimal: one optional sign ("+" or "-"), then digits only; no spaces, no
// overflow. Anything else is none.
using zx::parse_signed;
// The parameter as parse_signed reads it; a raw leading "+" is the sign, as in query_number.
std::optional<std::int64_t> query_signed(std::string_view query, std::string_view name);

// "/api/songs/" followed by a signed 64-bit decimal number (one leading sign) and nothing else.
bool is_song_id_path(std::string_view path);
// "/api/songs/" followed by one optional sign and at least one digit, of any length.
bool is_song_digits_path(std::string_view path);
// The id of a song-id path.
std::optional<std::int64_t> song_id_of_path(std::string_view path);

struct Upload {
  std::string file_name;
  std::string bytes;
  // A large upload the server kept on disk; `bytes` is then empty. Only routes that take a
  // spooled file see it (the dispatcher reads it into `bytes` for every other).
  std::shared_ptr<http::SpooledBody> spooled;
};

// The body as an uploaded file: 400 "tom fil" for an empty body, 413 past 256 MiB; the name is
// the percent-decoded X-Filename (untrimmed) unless that is blank, else `default_name`.
Result<Upload, http::ApiResponse> read_upload(std::string body, const std::optional<std::string>& x_filename,
                                              std::string_view default_name,
                                              std::shared_ptr<http::SpooledBody> spooled = nullptr);

}  // namespace zx::api
