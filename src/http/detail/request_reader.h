#pragma once
// Reading a request: its head's fields, the framing of its body, and the body itself (by
// length or chunked, each read within the idle time and the pace, in memory or spooled to a
// private file). Internal to the http library.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/detail/server_core.h"
#include "http/http_reply.h"
#include "http/spooled_body.h"

namespace zx::http::detail {

inline constexpr std::size_t kHeaderLimit = 16 * 1024;
// A chunk-size line with its extensions, and the trailer block after the last chunk: neither
// counts towards a body limit, so each has its own.
inline constexpr std::size_t kChunkLineLimit = 4 * 1024;
inline constexpr std::size_t kTrailerLimit = kHeaderLimit;
// What a connection holds of bytes read but not yet parsed: at most a whole head, or a chunk-size
// line and a trailer block. Bodies pass through it into their own limits.
inline constexpr std::size_t kReadBufferLimit = kHeaderLimit + kChunkLineLimit + kTrailerLimit;
inline constexpr std::size_t kReadSize = 16 * 1024;

using HeaderParser = bh::request_parser<bh::empty_body>;

std::optional<std::string_view> visible_field(const bh::fields& fields, std::string_view name);
HeaderList header_list(const bh::fields& fields);

// A header's first value: none when absent; `unreadable` when it holds anything but visible ASCII
// and tabs (a Host or Origin so spelled must never pass as absent).
struct FieldText {
  std::optional<std::string_view> value;
  bool unreadable = false;
};

FieldText field_text(const bh::fields& fields, std::string_view name);

// Why an upload could not be kept: 503 (every place taken), 507 (the disk is too full) or 500
// (the spool file could not be made or written).
struct SpoolRefusal {
  std::uint16_t status = 500;
  std::string_view message;
};

struct BodyOutcome {
  std::string body;
  std::shared_ptr<SpooledBody> spooled;  // when set, the body is here and `body` is empty
  std::optional<BodyReadError> error;
  std::optional<SpoolRefusal> refusal;
};

// Where a body read may spool; none keeps the body in memory.
struct SpoolPlan {
  ServerCore* core = nullptr;
  // The body's standing in the budget, which gives it its upload place.
  BodyBudget::Hold* hold = nullptr;
  std::filesystem::path folder;
  // The client's address (as host_of_header gives it), whose share of places the upload takes.
  std::string address;
  bool loopback = false;
};

// Whether `coming` more bytes would leave less than the margin free on the spool disk.
bool leaves_too_little_disk(const ServerCore& core, const std::filesystem::path& folder, std::uint64_t coming);

// The refusal of a request whose body framing cannot be trusted, after which the connection
// closes (the body would otherwise be read as the next request): a Transfer-Encoding whose last
// coding is not chunked, or that repeats chunked, leaves the body's end unknown (400); chunked
// after another coding is understood but not served (501); an HTTP/1.0 request knows no
// Transfer-Encoding, and a proxy in front may have framed its body otherwise (400).
std::optional<HttpReply> framing_refusal(const HeaderParser& header);

// The reply to a head the parser refused, or none when the client closed or went silent (then
// there is no one to answer). A head beyond its limit is 414 while its request line has not
// ended, else 431; any other malformed head (a Content-Length that is signed, too long, given
// twice or beside chunked, a broken line) is 400.
std::optional<HttpReply> malformed_head_reply(const boost::system::error_code& ec, const HeaderParser& header);

// Reads the body behind a parsed header, each read within `idle`; stops at `limit`. The parser is
// fed here rather than inside the library's read, so every unparsed line is measured against
// its own limit before more is read, and nothing the parser throws can leave the coroutine.
// `hold`: the body's standing in the server's body budget (what it holds in memory counts there,
// its progress too); `spool`: where it may spool (with the same hold).
awaitable<BodyOutcome> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, HeaderParser& header,
                                 std::uint64_t limit, std::chrono::milliseconds idle, const HttpServerConfig& config,
                                 BodyBudget::Hold* hold, const SpoolPlan* spool = nullptr);

// The request's body, when it has one, is left unread: drain a small one, else close.
awaitable<bool> drain_unread_body(ServerCore* core, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  HeaderParser& header);

}  // namespace zx::http::detail
