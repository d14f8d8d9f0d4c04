/*
 * Reads typed values out of a request's raw text. The query readers start from raw_query_value,
 * which splits the pairs before anything is decoded, so an encoded "&" cannot split one. Text then
 * goes through form_decode, and numbers through number_text and a strict parser. Absent or
 * unreadable values come back as nullopt, false or a default, while slide_number_refusal and
 * read_upload build the error response themselves.
 */
#include "api/request_reading.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/percent_decode.h"
#include "core/unicode.h"
#include "http/spooled_body.h"

namespace zx::api {

namespace {

// The raw value of the first pair whose key is exactly `name`.
std::optional<std::string_view> raw_query_value(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (true) {
    // min turns find's npos into the end of the query, which is also what stops the loop. In
    // "&&q=1=2" the two empty pieces have no "=" and are passed over; the third splits at its
    // first "=" and gives "1=2".
    const auto end = std::min(query.find('&', start), query.size());
    const auto piece = query.substr(start, end - start);
    if (const auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == name) {
      return piece.substr(eq + 1);
    }
    if (end == query.size()) return std::nullopt;
    start = end + 1;
  }
}

std::string form_decode(std::string_view raw) {
  std::string value(raw);
  // Must come before percent_decode, or an encoded plus would turn into a space: "a+b%2Bc" gives
  // "a b+c".
  std::replace(value.begin(), value.end(), '+', ' ');
  return percent_decode(value);
}

// A number's text: "n=+3" is written by hand as often as "n=%2B3", so a raw leading "+" is the
// number's sign, not a space, in either spelling.
std::string number_text(std::string_view raw) {
  // "++3" becomes "+ 3", since just the first plus is kept, and the parser then refuses it.
  return raw.starts_with('+') ? "+" + form_decode(raw.substr(1)) : form_decode(raw);
}

}  // namespace

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  const auto raw = raw_query_value(query, name);
  if (!raw) return std::nullopt;
  return form_decode(*raw);
}

bool query_flag(std::string_view query, std::string_view name) {
  const auto value = query_param(query, name);
  if (!value) return false;
  const auto folded = ascii_lower(trim_white_space(*value));
  return folded == "1" || folded == "on" || folded == "yes" || folded == "true";
}

std::string host_base_url(const std::optional<std::string>& host) {
  std::string_view base = host ? trim_white_space(*host) : std::string_view();
  if (base.empty()) return "http://127.0.0.1:4316";
  if (!base.starts_with("http://") && !base.starts_with("https://")) return "http://" + std::string(base);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

std::optional<std::uint64_t> query_number(std::string_view query, std::string_view name) {
  auto raw = raw_query_value(query, name);
  if (!raw) return std::nullopt;
  return parse_unsigned(number_text(*raw));
}

std::optional<http::ApiResponse> slide_number_refusal(std::string_view query, std::string_view name) {
  const auto shown = query_param(query, name).value_or(std::string());
  // Absent and empty both arrive here as the empty text, so neither is refused.
  if (shown.empty() || query_number(query, name)) return std::nullopt;
  return http::error_response(400, "slidenumret «" + shown + "» är inget giltigt nummer – ange ett heltal från 1");
}

std::optional<std::int64_t> query_signed(std::string_view query, std::string_view name) {
  auto raw = raw_query_value(query, name);
  if (!raw) return std::nullopt;
  return parse_signed(number_text(*raw));
}

std::optional<std::int64_t> song_id_of_path(std::string_view path) {
  constexpr std::string_view kPrefix = "/api/songs/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  return parse_signed(path.substr(kPrefix.size()));
}

bool is_song_id_path(std::string_view path) { return song_id_of_path(path).has_value(); }

bool is_song_digits_path(std::string_view path) {
  constexpr std::string_view kPrefix = "/api/songs/";
  if (!path.starts_with(kPrefix)) return false;
  auto rest = path.substr(kPrefix.size());
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  // all_of is true for an empty range, so a bare prefix or a lone sign needs the separate empty
  // check.
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return is_ascii_digit(c); });
}

Result<Upload, http::ApiResponse> read_upload(std::string body, const std::optional<std::string>& x_filename,
                                              std::string_view default_name,
                                              std::shared_ptr<http::SpooledBody> spooled) {
  // A spooled upload leaves body empty, so its own size must count or it would be refused as an
  // empty file.
  const std::uint64_t size = spooled ? spooled->size() : body.size();
  if (size == 0) return fail(http::error_response(400, kEmptyUploadMessage));
  if (size > kUploadLimit) return fail(http::error_response(413, kUploadTooLargeMessage));
  Upload upload{std::string(default_name), std::move(body), std::move(spooled)};
  if (x_filename) {
    auto decoded = percent_decode(*x_filename);
    // "%20%20" is blank and leaves default_name in place, but "%20a.xml%20" is stored with its
    // spaces.
    if (!is_blank(decoded)) upload.file_name = std::move(decoded);
  }
  return upload;
}

}  // namespace zx::api
