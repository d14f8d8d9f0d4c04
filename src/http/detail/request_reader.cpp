#include "http/detail/request_reader.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <vector>

#include "core/ascii.h"
#include "http/api_response.h"
#include "http/body_pace.h"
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

// The idle watch of one body read: when it fires before the read completes, it cancels the read
// (the socket stays open, so the 408 reply can still go out). A late firing meant for an earlier
// read is recognised by its number and does nothing.
struct IdleWatch {
  std::shared_ptr<std::uint64_t> current = std::make_shared<std::uint64_t>(0);
  std::shared_ptr<bool> fired = std::make_shared<bool>(false);
};

auto idle_handler(beast::tcp_stream& stream, IdleWatch watch) {
  return [&stream, watch, number = *watch.current](const boost::system::error_code& ec) {
    if (ec || *watch.current != number) return;
    *watch.fired = true;
    boost::system::error_code ignored;
    stream.socket().cancel(ignored);
  };
}

// Whether the bytes a chunked body left unparsed are more than a chunk-size line or a trailer
// may hold. The parser takes chunk data as it comes, so what waits in the buffer is the
// beginning of a line it cannot parse yet: a chunk-size line (after the CRLF that ends the
// previous chunk), or, once the last chunk's line is whole, the trailer block behind it.
bool chunk_framing_too_long(std::string_view pending) {
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  const auto eol = pending.find("\r\n");
  if (eol == std::string_view::npos) return pending.size() > kChunkLineLimit;
  return eol > kChunkLineLimit || pending.size() - (eol + 2) > kTrailerLimit;
}

// An HTTP/1.1 client that waits for "100 Continue" before it sends the body.
bool expects_continue(const bh::request<bh::empty_body>& request) {
  const auto expect = visible_field(request, "expect");
  return request.version() >= 11 && expect &&
         equal_ignoring_ascii_case(trim_ascii_white_space(*expect), "100-continue");
}

// Refuses a chunk whose extensions are longer than a chunk-size line may be.
void check_chunk_extensions(std::uint64_t, beast::string_view extensions, boost::system::error_code& ec) {
  if (extensions.size() > kChunkLineLimit) ec = bh::error::bad_chunk_extension;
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
  auto extension_check = &check_chunk_extensions;
  parser.on_chunk_header(extension_check);
  // The parser checked the announced length against the head's limits only.
  if (const auto announced = parser.content_length(); announced && *announced > limit) {
    out.error = BodyReadError::TooLarge;
    co_return out;
  }
  asio::steady_timer timer(stream.get_executor());
  IdleWatch watch;
  stream.expires_never();
  // The whole body is due within the fair time for what it announced, or for the limit.
  const auto started = std::chrono::steady_clock::now();
  const auto expected = std::min(parser.content_length().value_or(limit), limit);
  BodyPace pace(idle, config.body_pace_window, config.body_pace_bytes, started,
                started + fair_time(expected, config.fair_rate, config.fair_margin));
  pace.arrived(buffer.size(), started);
  if (hold) hold->arrived(buffer.size(), started);
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      boost::system::error_code ec;
      const auto used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (auto& refusal = parser.get().body().refusal) {
        out.refusal = refusal;
        break;
      }
      if (ec == bh::error::body_limit || parser.get().body().size() > limit) {
        out.error = BodyReadError::TooLarge;
        break;
      }
      if (ec && ec != bh::error::need_more) {
        out.error = BodyReadError::Failed;
        break;
      }
      if (!ec && used > 0) continue;
      const std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
      if (parser.chunked() && chunk_framing_too_long(pending)) {
        out.error = BodyReadError::Failed;
        break;
      }
    }
    const auto room = std::min(kReadSize, buffer.max_size() - buffer.size());
    if (room == 0) {
      out.error = BodyReadError::Failed;
      break;
    }
    timer.expires_at(pace.deadline());
    timer.async_wait(idle_handler(stream, watch));
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(room), kTuple);
    ++*watch.current;
    timer.cancel();
    buffer.commit(n);
    const auto now = std::chrono::steady_clock::now();
    if (hold) hold->arrived(n, now);
    if (*watch.fired || !pace.arrived(n, now)) {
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
