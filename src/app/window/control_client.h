#pragma once
// The control window's HTTP/1.1 client for the program's own API on 127.0.0.1: one connection
// per request ("Connection: close"), blocking, 3 s to connect and 30 s of silence per socket
// operation. Every failure is a Swedish text for the status label; nothing throws.
//
//   ControlEndpoint api{port, token};
//   auto state = control_json(api, "GET", "/api/state");          // Result<nlohmann::json, std::string>
//   auto saved = control_download(api, "/api/backup");            // file name and bytes
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace zx::window {

// What has come back from the server to the requests of one endpoint and its copies: whole replies
// and bytes. The window judges from it whether the server answers, slowly or not at all.
struct ServerTraffic {
  std::atomic<std::uint64_t> replies{0};
  std::atomic<std::uint64_t> bytes{0};
};

struct ControlEndpoint {
  std::uint16_t port = 0;
  // The operator token sent as a bearer header; none sends no Authorization line.
  std::optional<std::string> token;
  // Socket time-outs; tests shorten them.
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds io_timeout{30000};
  std::size_t max_reply_bytes = 268'435'456;  // 256 MiB
  // Counted by every request when set (copies share it).
  std::shared_ptr<ServerTraffic> traffic;
};

struct ControlReply {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent, trimmed
  std::string body;
};

struct ControlDownload {
  std::string file_name;
  std::string bytes;
};

Result<ControlReply, std::string> control_request(const ControlEndpoint& api, std::string_view method,
                                                  std::string_view path, std::string_view body,
                                                  std::optional<std::string_view> content_type = std::nullopt,
                                                  std::optional<std::string_view> file_name = std::nullopt);

// A JSON request: the body, when given, goes as application/json. A blank 2xx body is {}.
Result<nlohmann::json, std::string> control_json(const ControlEndpoint& api, std::string_view method,
                                                 std::string_view path,
                                                 std::optional<std::string_view> body = std::nullopt);

// POST of raw bytes as application/octet-stream with the name in X-Filename.
Result<nlohmann::json, std::string> control_upload(const ControlEndpoint& api, std::string_view path,
                                                   std::string_view file_name, std::string_view bytes);

// GET of a file: its offered name (Content-Disposition, else "nedladdning.bin") and bytes.
Result<ControlDownload, std::string> control_download(const ControlEndpoint& api, std::string_view path);

// The request text as written on the socket (exposed for tests).
std::string control_request_text(const ControlEndpoint& api, std::string_view method, std::string_view path,
                                 std::string_view body, std::optional<std::string_view> content_type,
                                 std::optional<std::string_view> file_name);

// Letters, digits and "-._~" stay; every other byte becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The transfer library's English words for common network failures (time-outs, refused or failed
// connections, unknown hosts) that the server passes on, in Swedish; other text stays.
std::string swedish_transfer_text(std::string text);

// The failure text of an error status: the reply's "error" string, else "HTTP {status}: {text}",
// else "HTTP {status}", with swedish_transfer_text applied.
std::string http_error_text(std::string_view body_text, std::uint16_t status);

// The JSON value of a reply, or its failure text.
Result<nlohmann::json, std::string> json_reply(std::uint16_t status, std::string_view body);

// The completeness test while reading: incomplete, the complete reply (chunked bodies decoded),
// or a failure text.
struct Incomplete {};
struct CompleteReply {
  std::string bytes;
};
struct ReplyFailure {
  std::string text;
};
using ReplyProgress = std::variant<Incomplete, CompleteReply, ReplyFailure>;
ReplyProgress parse_http_reply(std::string_view buffer);

// The same test made incrementally while bytes arrive: the head is searched only in new bytes and
// each chunk is decoded once. A complete reply takes the gathered bytes with it (no copy); the
// assembler is spent then.
class ReplyAssembler {
 public:
  explicit ReplyAssembler(std::size_t max_bytes = 268'435'456) : max_bytes_(max_bytes) {}
  ReplyProgress feed(std::string_view more);
  const std::string& buffer() const { return buffer_; }
  // True once a head with a readable Content-Length or chunked encoding has arrived.
  bool declared_length() const;

 private:
  std::size_t max_bytes_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  std::optional<std::size_t> head_end_;
  bool chunked_ = false;
  std::optional<std::uint64_t> length_;
  std::size_t next_chunk_ = 0;
  std::string decoded_;
};

// The trimmed value of the first header with the name (ASCII case ignored) in a reply head.
std::optional<std::string> http_header_value(std::string_view head, std::string_view name);

// Parses the reply bytes (status line, headers, body); the bytes become the body.
Result<ControlReply, std::string> parse_reply_bytes(std::string bytes);

}  // namespace zx::window
