#include "http/detail/request_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/read.hpp>

#include <cctype>
#include <cerrno>
#include <functional>
#include <limits>
#include <tuple>
#include <vector>

#include "core/ascii.h"
#include "http/api_response.h"
#include "http/body_pace.h"
#include "http/detail/idle_watch.h"
#include "http/gateway.h"
#include "http/query.h"

namespace zx::http::detail {

namespace {

// Bodies the gateway does not read are drained up to this size; a larger one closes the connection.
constexpr std::uint64_t kDrainLimit = 64 * 1024;
// The most room a body that says its length takes in memory before its bytes come.
constexpr std::uint64_t kRoomAtOnce = 4 * 1024 * 1024;
// How often a spooling upload looks at the free disk again.
constexpr std::uint64_t kFreeDiskCheckEvery = 16 * 1024 * 1024;

SpoolRefusal disk_full_refusal() { return SpoolRefusal{507, kDiskFullMessage}; }

// A request body that stays in memory up to the spool threshold and goes on in a private file
// beyond it (when the read has a spool plan).
struct SpoolingBody {
  struct value_type {
    std::string bytes;
    std::unique_ptr<SpooledBody> file;
    const SpoolPlan* plan = nullptr;
    BodyBudget::Hold* hold = nullptr;
    std::optional<std::uint64_t> announced;
    std::optional<SpoolRefusal> refusal;

    std::uint64_t size() const { return bytes.size() + (file ? file->size() : 0); }

    // False when the bytes cannot be kept (`refusal` tells why).
    bool append(std::string_view piece) {
      if (!file && plan && bytes.size() + piece.size() > plan->core->config.spool_threshold && !start_spooling()) {
        return false;
      }
      // A body that says how large it is takes its room once, counted as held from then on: a
      // string grown by doubling would leave its freed steps behind in the allocator.
      const std::uint64_t wanted = std::max<std::uint64_t>(bytes.size() + piece.size(), announced_room());
      if (!file && hold && !hold->hold_memory(wanted, std::chrono::steady_clock::now())) {
        // Past what all bodies may hold in memory: an upload goes on on disk, anything else is
        // refused (or this body was made to give way).
        if (hold->giving_way()) {
          refusal = SpoolRefusal{503, kGaveWayMessage};
          return false;
        }
        if (!plan) {
          refusal = SpoolRefusal{503, kMemoryFullMessage};
          return false;
        }
        if (!start_spooling()) return false;
      }
      if (!file) {
        if (bytes.empty() && bytes.capacity() < wanted) bytes.reserve(static_cast<std::size_t>(wanted));
        bytes.append(piece);
        return true;
      }
      const auto before = file->size();
      if (auto written = file->append(piece); !written) {
        refusal = written.error() == ENOSPC ? disk_full_refusal() : SpoolRefusal{500, kInternalErrorMessage};
        return false;
      }
      if (before / kFreeDiskCheckEvery != file->size() / kFreeDiskCheckEvery) {
        const auto size = file->size();
        const auto coming = announced && *announced > size ? *announced - size : 0;
        if (leaves_too_little_disk(*plan->core, plan->folder, coming)) {
          refusal = disk_full_refusal();
          return false;
        }
      }
      return true;
    }

    // The room an announced body takes in memory at once: all of it (at most a camera frame's;
    // a larger one grows as it comes), or up to the spool threshold when it may spool.
    std::uint64_t announced_room() const {
      if (!announced || !hold) return 0;
      const auto room = std::min<std::uint64_t>(*announced, kRoomAtOnce);
      return plan ? std::min(room, plan->core->config.spool_threshold) : room;
    }

    bool start_spooling() {
      auto& core = *plan->core;
      if (const auto refused = plan->hold->upload_place(std::chrono::steady_clock::now(), true)) {
        refusal = SpoolRefusal{503, *refused};
        return false;
      }
      auto release = plan->hold->upload_place_release();
      if (leaves_too_little_disk(core, plan->folder, announced.value_or(bytes.size()))) {
        release();
        refusal = disk_full_refusal();
        return false;
      }
      auto created = create_spooled_body(plan->folder, std::move(release));
      if (!created) {
        refusal = SpoolRefusal{500, kInternalErrorMessage};
        return false;
      }
      file = std::move(*created);
      if (auto written = file->append(bytes); !written) {
        refusal = written.error() == ENOSPC ? disk_full_refusal() : SpoolRefusal{500, kInternalErrorMessage};
        return false;
      }
      std::string().swap(bytes);
      plan->hold->release_memory();
      return true;
    }
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bh::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
      if (length) body_.announced = *length;
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      std::size_t taken = 0;
      for (const auto b : beast::buffers_range_ref(buffers)) {
        if (!body_.append(std::string_view(static_cast<const char*>(b.data()), b.size()))) {
          ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
          return taken;
        }
        taken += b.size();
      }
      ec = {};
      return taken;
    }

    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// The piece of the I/O thread a body's bytes are read into, one per thread and reused by every
// connection it serves: a connection waiting for its body holds no buffer, and a read takes what
// the socket holds up to this size instead of a read-buffer's worth at a time.
constexpr std::size_t kBodyPiece = 256 * 1024;

char* thread_body_piece() {
  thread_local const auto piece = std::make_unique_for_overwrite<char[]>(kBodyPiece);
  return piece.get();
}

// Where a chunked body's parser stands: the size of the chunk whose line it read last, and how
// much of the body it held then; the rest of that chunk's data is what the parser takes before
// the next framing.
struct ChunkTrack {
  std::uint64_t size = 0;
  std::uint64_t body_before = 0;
};

// Whether the chunk framing within `bytes` keeps its limits: each chunk-size line (with its
// extensions) at most kChunkLineLimit, the trailer block at most kTrailerLimit, measured as far as
// `bytes` go. They begin `data_left` bytes before the end of a chunk's data (0: at the CRLF that
// ends a chunk's data, or at the first chunk-size line). The whole of what the parser is about to
// be given is looked at, not only its start: the parser would take a whole over-long line or
// trailer as readily as a short one. Malformed framing passes here; the parser refuses it.
bool chunk_framing_within_limits(std::string_view bytes, std::uint64_t data_left) {
  while (data_left < bytes.size()) {
    bytes.remove_prefix(static_cast<std::size_t>(data_left));
    if (bytes.starts_with("\r\n")) bytes.remove_prefix(2);
    const auto eol = bytes.find("\r\n");
    if (eol == std::string_view::npos) return bytes.size() <= kChunkLineLimit;
    if (eol > kChunkLineLimit) return false;
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < eol && std::isxdigit(static_cast<unsigned char>(bytes[digits])) != 0; ++digits) {
      if (size > (std::numeric_limits<std::uint64_t>::max() >> 4)) return true;  // the parser refuses it
      const char c = bytes[digits];
      size = size * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (digits == 0) return true;
    bytes.remove_prefix(eol + 2);
    if (size == 0) {
      // The last chunk: the trailer block up to the empty line that ends it.
      if (bytes.starts_with("\r\n")) return true;
      const auto end = bytes.find("\r\n\r\n");
      return (end == std::string_view::npos ? bytes.size() : end + 2) <= kTrailerLimit;
    }
    data_left = size;
  }
  return true;
}

// Refuses a chunk whose extensions are longer than a chunk-size line may be, and notes where the
// parser stands.
template <class Parser>
std::function<void(std::uint64_t, beast::string_view, boost::system::error_code&)> chunk_header_watch(
    Parser& parser, ChunkTrack& track) {
  return [&parser, &track](std::uint64_t size, beast::string_view extensions, boost::system::error_code& ec) {
    if (extensions.size() > kChunkLineLimit) ec = bh::error::bad_chunk_extension;
    track.size = size;
    track.body_before = parser.get().body().size();
  };
}

// What feeding the parser did: took bytes (there may be more to take), needs more bytes than it
// was given, or ended the read (`out` says why when the body is not whole). A chunked body's
// framing in `bytes` is measured against its limits before the parser sees it.
enum class Fed { Took, NeedsMore, Ended };

template <class Parser>
Fed feed_parser(Parser& parser, const ChunkTrack& track, std::string_view bytes, std::uint64_t limit, BodyOutcome& out,
                std::size_t& used) {
  used = 0;
  if (parser.chunked()) {
    const auto taken = parser.get().body().size() - track.body_before;
    if (!chunk_framing_within_limits(bytes, track.size - std::min(track.size, taken))) {
      out.error = BodyReadError::Failed;
      return Fed::Ended;
    }
  }
  boost::system::error_code ec;
  used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
  if (auto& refusal = parser.get().body().refusal) {
    out.refusal = refusal;
    return Fed::Ended;
  }
  if (ec == bh::error::body_limit || parser.get().body().size() > limit) {
    out.error = BodyReadError::TooLarge;
    return Fed::Ended;
  }
  if (ec && ec != bh::error::need_more) {
    out.error = BodyReadError::Failed;
    return Fed::Ended;
  }
  return !ec && used > 0 ? Fed::Took : Fed::NeedsMore;
}

// Keeps bytes the parser could not take yet (the start of a chunk-size line or of a trailer, or
// what a client sent after the body) in the connection's buffer, which may grow past its usual
// limit to hold them.
void keep_in_buffer(beast::flat_buffer& buffer, std::string_view bytes) {
  if (bytes.empty()) return;
  buffer.max_size(std::max(buffer.max_size(), buffer.size() + bytes.size()));
  buffer.commit(asio::buffer_copy(buffer.prepare(bytes.size()), asio::buffer(bytes.data(), bytes.size())));
}

// An HTTP/1.1 client that waits for "100 Continue" before it sends the body.
bool expects_continue(const bh::request<bh::empty_body>& request) {
  const auto expect = visible_field(request, "expect");
  return request.version() >= 11 && expect &&
         equal_ignoring_ascii_case(trim_ascii_white_space(*expect), "100-continue");
}

}  // namespace

std::optional<std::string_view> visible_field(const bh::fields& fields, std::string_view name) {
  const auto it = fields.find(beast::string_view(name.data(), name.size()));
  if (it == fields.end()) return std::nullopt;
  const std::string_view value(it->value().data(), it->value().size());
  if (!is_visible_ascii(value)) return std::nullopt;
  return value;
}

HeaderList header_list(const bh::fields& fields) {
  HeaderList list;
  for (const auto& field : fields) {
    list.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return list;
}

// Whether `coming` more bytes would leave less than the margin free on the spool disk.
bool leaves_too_little_disk(const ServerCore& core, const std::filesystem::path& folder, std::uint64_t coming) {
  const auto free = free_disk_bytes(folder);
  return free && *free < core.config.spool_free_margin + coming;
}

// The refusal of a request whose body framing cannot be trusted, after which the connection
// closes (the body would otherwise be read as the next request): a Transfer-Encoding whose last
// coding is not chunked, or that repeats chunked, leaves the body's end unknown (400); chunked
// after another coding is understood but not served (501); an HTTP/1.0 request knows no
// Transfer-Encoding, and a proxy in front may have framed its body otherwise (400).
std::optional<HttpReply> framing_refusal(const HeaderParser& header) {
  const auto& fields = header.get();
  std::vector<std::string_view> codings;
  const auto [from, to] = fields.equal_range(bh::field::transfer_encoding);
  for (auto it = from; it != to; ++it) codings.emplace_back(it->value().data(), it->value().size());
  const auto read = read_transfer_codings(codings);
  if (read == TransferCodings::None) return std::nullopt;
  if (fields.version() < 11) return to_http_response(error_response(400, kMalformedRequestMessage));
  switch (read) {
    case TransferCodings::Unframed: return to_http_response(error_response(400, kBrokenOffMessage));
    case TransferCodings::Unsupported: return to_http_response(error_response(501, kUnsupportedCodingMessage));
    default: break;
  }
  // The parser must agree that the body is chunked.
  if (!header.chunked()) return to_http_response(error_response(400, kBrokenOffMessage));
  return std::nullopt;
}

FieldText field_text(const bh::fields& fields, std::string_view name) {
  FieldText text;
  const auto it = fields.find(beast::string_view(name.data(), name.size()));
  if (it == fields.end()) return text;
  const std::string_view value(it->value().data(), it->value().size());
  if (is_visible_ascii(value)) {
    text.value = value;
  } else {
    text.unreadable = true;
  }
  return text;
}

// Reads the body behind a parsed header, each read within `idle`; stops at `limit`. The parser is
// fed here rather than inside the library's read, so every unparsed line is measured against
// its own limit before more is read, and nothing the parser throws can leave the coroutine.
awaitable<BodyOutcome> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, HeaderParser& header,
                                 std::uint64_t limit, std::chrono::milliseconds idle, const HttpServerConfig& config,
                                 BodyBudget::Hold* hold, const SpoolPlan* spool) {
  BodyOutcome out;
  if (header.is_done()) co_return out;
  if (expects_continue(header.get())) {
    // The checks before the body have passed: the client may send it now.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream.expires_after(idle);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()), kTuple);
    stream.expires_never();
    if (ec) {
      out.error = BodyReadError::Failed;
      co_return out;
    }
  }
  bh::request_parser<SpoolingBody> parser(std::move(header));
  parser.get().body().plan = spool;
  parser.get().body().hold = hold;
  parser.body_limit(limit);
  parser.eager(true);
  ChunkTrack track;
  auto header_watch = chunk_header_watch(parser, track);
  parser.on_chunk_header(header_watch);
  // The parser checked the announced length against the head's limits only.
  if (const auto announced = parser.content_length(); announced && *announced > limit) {
    out.error = BodyReadError::TooLarge;
    co_return out;
  }
  auto watch = std::make_shared<IdleWatch>(stream.get_executor());
  const WatchEnd watch_end(watch);
  stream.expires_never();
  // The whole body is due within the fair time for what it announced, or for the limit.
  const auto started = std::chrono::steady_clock::now();
  const auto expected = std::min(parser.content_length().value_or(limit), limit);
  BodyPace pace(idle, config.body_pace_window, config.body_pace_bytes, started,
                started + fair_time(expected, config.fair_rate, config.fair_margin));
  pace.arrived(buffer.size(), started);
  if (hold) hold->arrived(buffer.size(), started);
  const int socket = stream.socket().native_handle();
  // Bytes read into the thread's piece and not yet given to the parser; never kept across a wait.
  std::string_view piece;
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      std::size_t used = 0;
      const auto fed =
          feed_parser(parser, track, std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()),
                      limit, out, used);
      buffer.consume(used);
      if (fed == Fed::Ended) break;
      if (fed == Fed::Took) continue;
    }
    if (!piece.empty()) {
      // The piece goes on as reads of a read-buffer's size would: straight to the parser while
      // nothing waits in the buffer, else behind what waits there (a chunk-size line or trailer
      // begun), which stays within the buffer's limit. A body of known length takes the whole
      // piece at once.
      if (buffer.size() == 0) {
        const auto slice = parser.chunked() ? piece.substr(0, kReadSize) : piece;
        std::size_t used = 0;
        const auto fed = feed_parser(parser, track, slice, limit, out, used);
        if (fed == Fed::Ended) break;
        piece.remove_prefix(fed == Fed::Took ? used : slice.size());
        if (fed == Fed::NeedsMore) keep_in_buffer(buffer, slice.substr(used));
        continue;
      }
      const auto room = std::min(kReadSize, kReadBufferLimit - std::min(kReadBufferLimit, buffer.size()));
      if (room == 0) {
        out.error = BodyReadError::Failed;
        break;
      }
      keep_in_buffer(buffer, piece.substr(0, room));
      piece.remove_prefix(std::min(room, piece.size()));
      continue;
    }
    // Waits until bytes are there, then takes what the socket holds into the thread's piece: for a
    // body of known length no byte past its end, so what follows stays in the socket; for a
    // chunked one no more than a read buffer's worth past the current chunk's data, so what a
    // client sends behind its body never takes more than the read buffer either.
    watch_read(stream, watch, pace.deadline());
    auto [ec] = co_await stream.socket().async_wait(tcp::socket::wait_read, kTuple);
    std::size_t n = 0;
    if (!ec) {
      const auto taken = parser.get().body().size() - track.body_before;
      const auto left = parser.chunked() ? track.size - std::min(track.size, taken) + kReadBufferLimit
                                         : parser.content_length_remaining().value_or(kBodyPiece);
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBodyPiece, left));
      const auto got = ::recv(socket, thread_body_piece(), want, MSG_DONTWAIT);
      if (got > 0) {
        n = static_cast<std::size_t>(got);
        piece = std::string_view(thread_body_piece(), n);
      } else if (got == 0) {
        ec = asio::error::eof;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        ec = boost::system::error_code(errno, boost::system::system_category());
      }
    }
    watch->reading = false;
    const auto now = std::chrono::steady_clock::now();
    if (hold) hold->arrived(n, now);
    if (watch->fired || !pace.arrived(n, now)) {
      out.error = BodyReadError::TimedOut;
      break;
    }
    if (ec == asio::error::eof) {
      boost::system::error_code eof_error;
      parser.put_eof(eof_error);
      if (eof_error || !parser.is_done()) out.error = BodyReadError::Failed;
      break;
    }
    if (ec) {
      out.error = BodyReadError::Failed;
      break;
    }
  }
  // What a client sent behind its body waits in the buffer for the next request.
  if (!out.error && !out.refusal) keep_in_buffer(buffer, piece);
  // Beyond a head's worth, the buffer holds only what a client sent after its body.
  buffer.max_size(std::max(kReadBufferLimit, buffer.size()));
  if (!out.error && !out.refusal) {
    auto& body = parser.get().body();
    out.body = std::move(body.bytes);
    if (body.file) out.spooled = std::move(body.file);
  }
  co_return out;
}

// The request's body, when it has one, is left unread: drain a small one, else close.
awaitable<bool> drain_unread_body(ServerCore* core, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  HeaderParser& header) {
  if (header.is_done()) co_return true;
  if (const auto length = header.content_length(); length && *length > kDrainLimit) co_return false;
  auto drained =
      co_await read_body(stream, buffer, header, kDrainLimit, core->config.body_idle_timeout, core->config, nullptr);
  co_return !drained.error;
}

// The reply to a head the parser refused, or none when the client closed or went silent (then
// there is no one to answer). A head beyond its limit is 414 while its request line has not
// ended, else 431; any other malformed head (a Content-Length that is signed, too long, given
// twice or beside chunked, a broken line) is 400.
std::optional<HttpReply> malformed_head_reply(const boost::system::error_code& ec, const HeaderParser& header) {
  if (ec.category() != bh::make_error_code(bh::error::bad_method).category()) return std::nullopt;
  if (ec == bh::error::end_of_stream || ec == bh::error::partial_message) return std::nullopt;
  if (ec == bh::error::header_limit || ec == bh::error::buffer_overflow) {
    // The parser takes the request line (and sets the target) as soon as the line is whole.
    const bool line_ended = !header.get().target().empty();
    return line_ended ? to_http_response(error_response(431, kHeadTooLargeMessage))
                      : to_http_response(error_response(414, kTargetTooLongMessage));
  }
  return to_http_response(error_response(400, kMalformedRequestMessage));
}

}  // namespace zx::http::detail
