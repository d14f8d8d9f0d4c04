/*
 * Sends one HTTP/1.1 request over a fresh loopback connection and turns the answer into status,
 * headers and body, or into a Swedish error text. control_request connects, writes the text built
 * by control_request_text, then alternates between ReplyAssembler::feed and recv until the reply
 * is whole, has failed or the connection ends. The gathered bytes go through parse_reply_bytes,
 * and the JSON, upload and download calls read the result, taking a status of 400 or more as
 * failure. An assembler serves one reply: once feed has returned a complete one, its buffer has
 * been moved out and it must not be fed again.
 */
#include "app/window/control_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <limits>
#include <regex>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "core/descriptor.h"
#include "core/io_error.h"
#include "core/json/reader.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::window {
namespace {

// Its length is relied on as a plain number elsewhere: the "+ 4" steps over it, and feed backs up
// three bytes to find one split between two reads.
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::size_t kReadChunk = 16384;

// The socket failures a request meets, in Swedish; any other as the system words it.
std::string errno_text(int code) {
  switch (code) {
    case ECONNREFUSED: return "anslutningen nekades";
    case ECONNRESET: return "anslutningen bröts";
    case ECONNABORTED: return "anslutningen avbröts";
    case EPIPE: return "anslutningen stängdes";
    case ETIMEDOUT: return "tidsgränsen gick ut";
    case EHOSTUNREACH: return "datorn kan inte nås";
    case ENETUNREACH: return "nätverket kan inte nås";
    case EADDRNOTAVAIL: return "adressen finns inte här";
    case EMFILE:
    case ENFILE: return "för många öppna filer";
    case ENOBUFS:
    case ENOMEM: return "minnet räcker inte";
    default: return display_text(io_error_from_errno(code));
  }
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Used for the head and for chunk size lines only. Body bytes are not checked, since a download
// may hold anything.
const char* kBadUtf8 = "svaret är inte giltig UTF-8";

// Digits only (hex digits when `base` is 16), one leading "+", no overflow.
std::optional<std::uint64_t> read_strict_number(std::string_view text, int base,
                                                std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  // Only one plus goes: "++5" fails on the second, and "+" alone is empty and fails on the next
  // line.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Tests before multiplying, so nothing can wrap. With base 10 and max 65535, value 6553 and
    // digit 5 pass, as (65535 - 5) / 10 is 6553; digit 6 gives 6552 and is refused. `max` must be
    // no smaller than the largest digit, or the subtraction itself would wrap.
    if (value > (max - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Each line of a reply head after the status line that holds a ":", as its trimmed name and
// value, until `take` returns true.
template <class Take>
void for_each_header(std::string_view head, Take take) {
  // Starting at the first line break skips the status line; a head without one has no headers.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    const std::size_t start = pos + 2;
    const std::size_t end = head.find("\r\n", start);
    // The head is cut before its blank line, so the last header has no line break after it and
    // runs to the end of the view.
    const std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The first colon splits the line, so a value such as "a:b" keeps its own.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos &&
        take(trim_white_space(line.substr(0, colon)), trim_white_space(line.substr(colon + 1)))) {
      return;
    }
    pos = end;
  }
}

bool head_is_chunked(std::string_view head) {
  const auto encoding = http_header_value(head, "transfer-encoding");
  return encoding && ascii_lower(*encoding).find("chunked") != std::string::npos;
}

// 1500 ms becomes 1 s and 500000 µs. Zero gives an all-zero timeval, which the socket time-out
// options take as no limit.
timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// Connects within the time-out; the error text on failure.
std::optional<std::string> connect_within(int fd, const sockaddr_in& address, std::chrono::milliseconds timeout) {
  // The original flags are kept because non-blocking mode is wanted for the connect only.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno_text(errno);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect; the wait below then supplies the
    // time limit. A connect that succeeds at once skips the wait.
    if (errno != EINPROGRESS) return errno_text(errno);
    pollfd waiting{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return errno_text(ETIMEDOUT);
    if (ready < 0) return errno_text(errno);
    // A socket also becomes writable when its connect has failed. SO_ERROR holds the real outcome;
    // without this query a refused connection would pass as made.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno_text(errno);
    if (error != 0) return errno_text(error);
  }
  // Back to blocking mode: the send and recv loops rely on it, with the socket time-outs to end a
  // silent wait.
  if (::fcntl(fd, F_SETFL, flags) < 0) return errno_text(errno);
  return std::nullopt;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // char may be signed, and a negative value would index kHex out of range. As unsigned, 0xC3
    // splits into 12 and 3 and gives "%C3", so the two UTF-8 bytes of "å" become "%C3%A5".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// Only file_name is encoded here. Method, path and content type go in unchanged, so a caller must
// already have percent-encoded whatever in the path needs it.
std::string control_request_text(const ControlEndpoint& api, std::string_view method, std::string_view path,
                                 std::string_view body, std::optional<std::string_view> content_type,
                                 std::optional<std::string_view> file_name) {
  std::string text;
  text.reserve(256 + body.size());
  text.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  text.append("Host: 127.0.0.1:").append(std::to_string(api.port)).append("\r\n");
  // Closing after the answer also gives an end to a reply that declares no length.
  text.append("Connection: close\r\n");
  // Counts bytes, not characters, and is sent as 0 for an empty body.
  text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  if (content_type) text.append("Content-Type: ").append(*content_type).append("\r\n");
  // Encoding keeps line breaks and non-ASCII bytes of the name out of the header line.
  if (file_name) text.append("X-Filename: ").append(percent_encode(*file_name)).append("\r\n");
  // A token that could end the header line is never sent.
  if (api.token && !api.token->empty() && api.token->find_first_of("\r\n") == std::string::npos) {
    text.append("Authorization: Bearer ").append(*api.token).append("\r\n");
  }
  text.append("\r\n");
  text.append(body);
  return text;
}

// A header that is present but empty gives an empty string; only a missing one gives nullopt.
std::optional<std::string> http_header_value(std::string_view head, std::string_view name) {
  std::optional<std::string> value;
  for_each_header(head, [&](std::string_view key, std::string_view text) {
    if (!equal_ignoring_ascii_case(key, name)) return false;
    value = std::string(text);
    return true;
  });
  return value;
}

// Adds the new bytes, finds the head once, then tests the body by its declared length or chunk by
// chunk. All progress is kept in members, so each call resumes where the last stopped, and an
// empty `more` just repeats the test.
ReplyProgress ReplyAssembler::feed(std::string_view more) {
  buffer_.append(more);
  // Taken after the append, which may move the buffer's storage. The view must not be used once
  // the buffer is resized or moved further down.
  const std::string_view all(buffer_);
  if (!head_end_) {
    // Only the new bytes (and the three before them) can complete the blank line.
    const std::size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
    const auto found = all.find(kBlankLine, from);
    scanned_ = all.size();
    if (found == std::string_view::npos) return Incomplete{};
    const std::string_view head = all.substr(0, found);
    if (!is_valid_utf8(head)) return ReplyFailure{kBadUtf8};
    head_end_ = found;
    chunked_ = head_is_chunked(head);
    // Chunked encoding wins: Content-Length is not even read then. An unreadable length leaves
    // length_ empty, as if none had been sent.
    if (!chunked_) {
      if (const auto length_text = http_header_value(head, "content-length")) length_ = read_strict_number(*length_text, 10);
    }
    // Start of the body. It stays there for a plain reply and moves past each decoded chunk for a
    // chunked one.
    next_chunk_ = found + 4;
  }
  if (!chunked_) {
    // With the body starting at byte 44 and a length of 10, the reply is complete at 54 bytes;
    // anything after that is cut off. A length of 0 completes as soon as the head is in.
    if (length_ && all.size() - next_chunk_ >= *length_) {
      buffer_.resize(next_chunk_ + *length_);
      return CompleteReply{std::move(buffer_)};
    }
    // Without a length this is the answer however much arrives; control_request then decides when
    // the connection ends or falls silent.
    return Incomplete{};
  }
  // Chunks are decoded once each, as they arrive complete.
  while (true) {
    // next_chunk_ moves only past whole chunks, so returning Incomplete anywhere below loses
    // nothing: the next call reads the same size line again.
    const std::string_view left = all.substr(next_chunk_);
    if (left.size() < 2) return Incomplete{};
    const auto line_end = left.find("\r\n");
    if (line_end == std::string_view::npos) return Incomplete{};
    const std::string_view line = left.substr(0, line_end);
    if (!is_valid_utf8(line)) return ReplyFailure{kBadUtf8};
    // Whatever follows ";" on the size line is an extension and is dropped: "1A;x=y" reads as 26.
    // An empty line is no number and fails.
    const auto size = read_strict_number(trim_white_space(line.substr(0, line.find(';'))), 16);
    if (!size) return ReplyFailure{"ogiltig chunk"};
    const std::size_t data_start = line_end + 2;
    if (*size > 0) {
      // Comparing with max_bytes_ first keeps a huge size from wrapping in *size + 2 under the
      // default limit. The 2 is the line break that closes the chunk's data.
      if (*size > max_bytes_ || left.size() - data_start < *size + 2) return Incomplete{};
      if (left.substr(data_start + *size, 2) != "\r\n") return ReplyFailure{"chunk saknar radbrytning"};
      decoded_.append(left.substr(data_start, *size));
      if (decoded_.size() > max_bytes_) return ReplyFailure{"svaret är för stort"};
      // For "5\r\nhello\r\n" data_start is 3, so the step is 3 + 5 + 2 = 10, the whole chunk.
      next_chunk_ += data_start + *size + 2;
      continue;
    }
    // After the zero-size chunk comes either a bare line break or trailer lines closed by a blank
    // line. Trailer lines are waited for but not kept.
    const std::string_view trailer = left.substr(data_start);
    if (trailer.starts_with("\r\n") || trailer.find(kBlankLine) != std::string_view::npos) {
      // Puts the decoded body behind the original head and blank line, so parse_reply_bytes meets
      // the same layout as for a plain reply. The Transfer-Encoding header stays in the head
      // although the body is no longer chunked.
      buffer_.resize(*head_end_ + 4);
      buffer_ += decoded_;
      return CompleteReply{std::move(buffer_)};
    }
    return Incomplete{};
  }
}

bool ReplyAssembler::declared_length() const { return head_end_ && (chunked_ || length_); }

// One-shot form on a fresh assembler, so the default size limit applies.
ReplyProgress parse_http_reply(std::string_view buffer) { return ReplyAssembler().feed(buffer); }

// Does no chunk decoding and does not compare the body with Content-Length; ReplyAssembler has to
// settle both beforehand.
Result<ControlReply, std::string> parse_reply_bytes(std::string bytes) {
  const auto head_end = bytes.find(kBlankLine);
  if (head_end == std::string::npos) return fail(std::string("ofullständigt HTTP-svar"));
  const std::string_view head = std::string_view(bytes).substr(0, head_end);
  if (!is_valid_utf8(head)) return fail(std::string(kBadUtf8));
  ControlReply reply;
  const auto line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  // Splits on runs of blanks: "HTTP/1.1 404 Not Found" gives four pieces, of which only the second
  // is used. The version is not checked.
  while (i < status_line.size()) {
    while (i < status_line.size() && (status_line[i] == ' ' || status_line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < status_line.size() && status_line[i] != ' ' && status_line[i] != '\t') ++i;
    if (i > start) pieces.push_back(status_line.substr(start, i - start));
  }
  // The limit of 65535 makes the cast to 16 bits below lossless; a status of 70000 is refused as
  // an unknown status line.
  const auto status = pieces.size() >= 2 ? read_strict_number(pieces[1], 10, 65535) : std::nullopt;
  if (!status) return fail("okänd statusrad: " + std::string(status_line));
  reply.status = static_cast<std::uint16_t>(*status);
  // Copies names and values into the reply, which must happen before the erase below changes the
  // bytes that `head` looks into. Returning false visits every header, so repeated ones are all
  // kept.
  for_each_header(head, [&reply](std::string_view name, std::string_view value) {
    reply.headers.emplace_back(name, value);
    return false;
  });
  // The body keeps the received bytes' own storage: a large download is not copied again.
  bytes.erase(0, head_end + 4);
  reply.body = std::move(bytes);
  return reply;
}

Result<ControlReply, std::string> control_request(const ControlEndpoint& api, std::string_view method,
                                                  std::string_view path, std::string_view body,
                                                  std::optional<std::string_view> content_type,
                                                  std::optional<std::string_view> file_name) {
  const std::string address_text = "127.0.0.1:" + std::to_string(api.port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(api.port);
  if (::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr) != 1) {
    return fail("ogiltig adress " + address_text + " (" + errno_text(errno) + ")");
  }
  // SOCK_CLOEXEC keeps the descriptor from being inherited by a program this process starts.
  const Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return fail("kontrollservern på " + address_text + " svarar inte (" + errno_text(errno) + ")");
  if (auto refused = connect_within(socket.get(), address, api.connect_timeout)) {
    return fail("kontrollservern på " + address_text + " svarar inte (" + *refused + ")");
  }
  const timeval io = to_timeval(api.io_timeout);
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &io, sizeof io) != 0 ||
      ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &io, sizeof io) != 0) {
    return fail(errno_text(errno));
  }

  const std::string request = control_request_text(api, method, path, body, content_type, file_name);
  // A server that refuses a body (too large, not allowed) answers and closes before it has read
  // it all: the send then fails, but the answer is waiting and is the one to show.
  std::optional<int> send_error;
  std::size_t sent = 0;
  while (sent < request.size()) {
    // May take only part of the request, hence the running offset. MSG_NOSIGNAL turns a closed
    // peer into EPIPE instead of a SIGPIPE, which by default ends the process.
    const ssize_t wrote = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      // Only these two mean the server has closed, perhaps after answering. Any other error, a
      // send time-out included, ends the request here.
      if (errno != EPIPE && errno != ECONNRESET) return fail(errno_text(errno));
      send_error = errno;
      break;
    }
    sent += static_cast<std::size_t>(wrote);
  }

  // A reply that declared its length but ended short is never taken as good.
  ReplyAssembler assembler(api.max_reply_bytes);
  // Judges what has been gathered when reading stops before feed reported a complete reply. Only a
  // reply that declared no length may end this way; parse_reply_bytes still refuses it if the head
  // is unfinished.
  const auto taken_whole = [&assembler, &send_error]() -> Result<ControlReply, std::string> {
    // After a failed send only a whole answer counts.
    if (send_error) return fail(errno_text(*send_error));
    if (assembler.declared_length()) return fail(std::string("ofullständigt HTTP-svar"));
    return parse_reply_bytes(assembler.buffer());
  };
  std::string chunk(kReadChunk, '\0');
  std::string_view fresh;
  while (true) {
    // `fresh` looks into `chunk`, so it has to be fed before the next recv overwrites it. The
    // first round feeds an empty view, which is merely Incomplete.
    auto progress = assembler.feed(fresh);
    if (auto* failure = std::get_if<ReplyFailure>(&progress)) return fail(std::move(failure->text));
    if (auto* complete = std::get_if<CompleteReply>(&progress)) {
      if (api.traffic) ++api.traffic->replies;
      return parse_reply_bytes(std::move(complete->bytes));
    }
    const ssize_t got = ::recv(socket.get(), chunk.data(), chunk.size(), 0);
    if (got > 0) {
      if (api.traffic) api.traffic->bytes += static_cast<std::uint64_t>(got);
      fresh = std::string_view(chunk.data(), static_cast<std::size_t>(got));
      // Checked before the bytes are added, so the buffer never grows past the limit. Head and
      // chunk framing count towards it too.
      if (assembler.buffer().size() + fresh.size() > api.max_reply_bytes) return fail(std::string("svaret är för stort"));
      continue;
    }
    // Cleared so that the round after an interrupted recv does not feed the same bytes twice.
    fresh = {};
    if (got == 0) {
      if (assembler.buffer().empty() && !send_error) return fail(std::string("tomt svar från kontrollservern"));
      if (api.traffic) ++api.traffic->replies;  // a reply that ends with its connection
      return taken_whole();
    }
    if (errno == EINTR) continue;
    // How a blocking recv reports that SO_RCVTIMEO ran out. Unlike a closed connection, this does
    // not count as a reply in the traffic figures.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // One more completeness test was made above with everything received.
      if (assembler.buffer().empty() && !send_error) return fail(std::string("tidsgräns mot kontrollservern"));
      return taken_whole();
    }
    // A failed send came first and is the likelier cause, so its error is shown before that of the
    // recv.
    return fail(errno_text(send_error.value_or(errno)));
  }
}

// The patterns are compiled once, on the first call. Their order matters: the "Connection refused"
// form stands before the general "Failed to connect" one, which would match it too. "Failed to
// connect to db port 80: Connection refused" becomes "db:80 tar inte emot anslutningar".
std::string swedish_transfer_text(std::string text) {
  // The transfer library's own words for its common failures, as the server passes them on.
  static const std::pair<std::regex, const char*> kPhrases[] = {
      {std::regex(R"(Operation timed out after ([0-9]+) milliseconds with ([0-9]+)( out of [0-9]+)? bytes received)"),
       "inget svar inom $1 ms"},
      {std::regex(R"(Connection timed out after ([0-9]+) milliseconds)"), "ingen anslutning inom $1 ms"},
      {std::regex(R"(Resolving timed out after ([0-9]+) milliseconds)"), "namnet kunde inte slås upp inom $1 ms"},
      {std::regex(R"(Failed to connect to ([^ ]+) port ([0-9]+)( after [0-9]+ ms)?: Connection refused)"),
       "$1:$2 tar inte emot anslutningar"},
      {std::regex(R"(Failed to connect to ([^ ]+) port ([0-9]+)( after [0-9]+ ms)?: ([^\n]*))"),
       "kunde inte ansluta till $1:$2 ($4)"},
      {std::regex(R"(Could not resolve host: ([^ \n]+))"), "okänd värd $1"},
      {std::regex(R"(Could not resolve proxy: ([^ \n]+))"), "okänd proxy $1"},
      {std::regex(R"(SSL certificate problem: )"), "certifikatfel: "},
      {std::regex(R"(Empty reply from server)"), "tomt svar från servern"},
      {std::regex(R"(Recv failure: Connection reset by peer)"), "anslutningen bröts"},
  };
  // Each pattern works on the result of those before it, and text around a match is left as it
  // was.
  for (const auto& [pattern, swedish] : kPhrases) text = std::regex_replace(text, pattern, swedish);
  return text;
}

std::string http_error_text(std::string_view body_text, std::uint16_t status) {
  if (auto value = json::parse_value(body_text); value && value->is_object()) {
    const auto error = value->find("error");
    // The type test must come before get_ref, which requires a string. An empty "error" falls
    // through: {"error":""} with status 500 gives "HTTP 500: " followed by that JSON text.
    if (error != value->end() && error->is_string() && !error->get_ref<const std::string&>().empty()) {
      return swedish_transfer_text(error->get<std::string>());
    }
  }
  const auto text = trim_white_space(body_text);
  if (!text.empty()) return "HTTP " + std::to_string(status) + ": " + swedish_transfer_text(std::string(text));
  return "HTTP " + std::to_string(status);
}

Result<nlohmann::json, std::string> json_reply(std::uint16_t status, std::string_view body) {
  const std::string text = decode_utf8_lossy(body);
  // Tested before parsing, so an error reply that is not JSON still shows its own text rather than
  // a parse error.
  if (status >= 400) return fail(http_error_text(text, status));
  // An empty text is not valid JSON and would fail below; callers get an object they can look into
  // instead.
  if (is_blank(text)) return nlohmann::json::object();
  auto value = json::parse_value(text);
  if (!value) return fail(std::move(value.error().message));
  return std::move(*value);
}

Result<nlohmann::json, std::string> control_json(const ControlEndpoint& api, std::string_view method,
                                                 std::string_view path, std::optional<std::string_view> body) {
  // A body that is given but empty still sends the Content-Type line; one that is absent does not.
  auto reply = body ? control_request(api, method, path, *body, "application/json")
                    : control_request(api, method, path, "");
  if (!reply) return fail(std::move(reply.error()));
  return json_reply(reply->status, reply->body);
}

Result<nlohmann::json, std::string> control_upload(const ControlEndpoint& api, std::string_view path,
                                                   std::string_view file_name, std::string_view bytes) {
  auto reply = control_request(api, "POST", path, bytes, "application/octet-stream", file_name);
  if (!reply) return fail(std::move(reply.error()));
  return json_reply(reply->status, reply->body);
}

Result<ControlDownload, std::string> control_download(const ControlEndpoint& api, std::string_view path) {
  auto reply = control_request(api, "GET", path, "");
  if (!reply) return fail(std::move(reply.error()));
  // Only an error body is decoded as text; the bytes of a successful download are passed on
  // untouched.
  if (reply->status >= 400) return fail(http_error_text(decode_utf8_lossy(reply->body), reply->status));
  std::string name;
  for (const auto& [key, value] : reply->headers) {
    if (!equal_ignoring_ascii_case(key, "content-disposition")) continue;
    const auto at = value.find("filename=");
    if (at != std::string::npos) {
      // The 9 is the length of "filename=". From `"a b.zip"; size=3` the leading quote goes, and
      // the cut at the next quote leaves `a b.zip`.
      std::string_view rest = trim_white_space(std::string_view(value).substr(at + 9));
      while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
      while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
      rest = rest.substr(0, rest.find('"'));
      name = trimmed(rest);
    }
    // Only the first Content-Disposition header counts, even if it offers no name.
    break;
  }
  // Covers a missing header, one without "filename=" and a name that is blank after trimming.
  if (name.empty()) name = "nedladdning.bin";
  return ControlDownload{std::move(name), std::move(reply->body)};
}

}  // namespace zx::window
