#include "http/detail/reply_writer.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include "http/body_budget.h"

#include <atomic>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <tuple>

#include "core/ascii.h"
#include "http/api_response.h"
#include "http/body_pace.h"

namespace zx::http::detail {

namespace {

// A wait for a body source's next piece. The first of the source's delivery and the
// connection's abort resumes the coroutine; either may come from any thread. Once resumed,
// nothing here holds the coroutine or keeps the runtime busy, even if the source keeps its
// callback.
template <class Handler>
struct PendingPiece {
  using Executor = asio::associated_executor_t<Handler>;
  explicit PendingPiece(Handler h)
      : handler(std::move(h)), executor(asio::get_associated_executor(*handler)), work(std::in_place, executor) {}

  std::atomic<bool> called{false};
  std::optional<Handler> handler;
  Executor executor;
  std::optional<asio::executor_work_guard<Executor>> work;
};

template <class Handler>
void complete_piece(const std::shared_ptr<PendingPiece<Handler>>& pending, std::optional<std::string> piece) {
  if (pending->called.exchange(true)) return;
  asio::post(pending->executor, [pending, piece = std::move(piece)]() mutable {
    auto resume = std::move(*pending->handler);
    pending->handler.reset();
    pending->work.reset();
    std::move(resume)(std::move(piece));
  });
}

awaitable<std::optional<std::string>> pull_piece(std::shared_ptr<BodySource> source, Connection* connection) {
  auto initiate = [source, connection](auto handler) {
    auto pending = std::make_shared<PendingPiece<decltype(handler)>>(std::move(handler));
    // Set only once pull has returned: a pull that throws must leave nothing holding the
    // coroutine, so that unwinding ends the connection.
    source->pull([pending](std::optional<std::string> piece) { complete_piece(pending, std::move(piece)); });
    connection->abort_wait = [pending] { complete_piece(pending, std::nullopt); };
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
      std::move(initiate), asio::use_awaitable);
}

template <class Body>
void fill_head(bh::response<Body>& res, const HttpReply& reply, bool keep_alive) {
  res.result(reply.status);
  for (const auto& [name, value] : reply.headers) {
    if (is_valid_header_value(value) && !equal_ignoring_ascii_case(name, "content-length") &&
        !equal_ignoring_ascii_case(name, "transfer-encoding") && !equal_ignoring_ascii_case(name, "connection")) {
      res.insert(beast::string_view(name.data(), name.size()), beast::string_view(value.data(), value.size()));
    }
  }
  res.keep_alive(keep_alive);
}

template <class Serializer>
void append_serialized(Serializer& serializer, std::string& out, bool head_only) {
  boost::system::error_code ec;
  while (!ec && !(head_only ? serializer.is_header_done() : serializer.is_done())) {
    serializer.next(ec, [&](boost::system::error_code&, const auto& buffers) {
      std::size_t n = 0;
      for (const auto b : beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      serializer.consume(n);
    });
  }
}

}  // namespace

// The whole reply: head (and body unless only the head is asked for). The body stays where it is,
// behind the head: a large reply is not copied once more, nor its memory taken twice.
Wire serialize_reply(HttpReply reply, bool head_only, bool keep_alive, unsigned version) {
  Wire wire;
  const auto status = static_cast<bh::status>(reply.status);
  const bool bodiless = bh::to_status_class(status) == bh::status_class::informational ||
                        status == bh::status::no_content || status == bh::status::not_modified;
  bh::response<bh::empty_body> res;
  res.version(version);
  fill_head(res, reply, keep_alive);
  // Such a status carries no body and no length.
  if (!bodiless) res.content_length(reply.shared_body ? reply.shared_body->size() : reply.body.size());
  bh::response_serializer<bh::empty_body> serializer(res);
  serializer.split(true);
  wire.bytes.reserve(256);
  append_serialized(serializer, wire.bytes, true);
  if (head_only || bodiless) return wire;
  if (reply.shared_body) {
    wire.shared = std::move(reply.shared_body);
  } else {
    wire.body = std::move(reply.body);
  }
  return wire;
}

void send_without_waiting(int socket, Wire& wire) {
  while (!wire.done()) {
    const auto parts = wire.rest();
    iovec pieces[2];
    for (std::size_t i = 0; i < 2; ++i) {
      pieces[i].iov_base = const_cast<void*>(parts[i].data());
      pieces[i].iov_len = parts[i].size();
    }
    msghdr message{};
    message.msg_iov = parts[0].size() > 0 ? pieces : pieces + 1;
    message.msg_iovlen = parts[0].size() > 0 ? 2 : 1;
    const auto n = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      wire.sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

awaitable<bool> write_reply(ServerCore* core, Connection& connection, beast::tcp_stream& stream, HttpReply& reply,
                            bool head_only, bool keep_alive, unsigned version) {
  const auto timeout = core->config.keep_alive_timeout;
  if (!reply.source) {
    auto wire = serialize_reply(std::move(reply), head_only, keep_alive, version);
    // Most replies fit the socket at once: sent without waiting, they need no timer.
    send_without_waiting(stream.socket().native_handle(), wire);
    if (wire.done()) co_return true;
    stream.expires_after(timeout);
    auto [ec, n] = co_await asio::async_write(stream, wire.rest(), kTuple);
    stream.expires_never();
    co_return !ec;
  }

  auto source = std::move(reply.source);
  bh::response<bh::empty_body> res;
  res.version(version);
  fill_head(res, reply, keep_alive);
  const bool chunked = !reply.source_length.has_value();
  if (chunked) {
    res.chunked(true);
  } else {
    res.content_length(*reply.source_length);
  }
  bh::response_serializer<bh::empty_body> serializer(res);
  // A timed body is due whole within the fair time for its length; each write waits at most the
  // time-out, and never past that end.
  const auto started = std::chrono::steady_clock::now();
  const auto due = reply.timed && !chunked
                       ? started + fair_time(*reply.source_length, core->config.fair_rate, core->config.fair_margin)
                       : std::chrono::steady_clock::time_point::max();
  const auto expire = [&] {
    const auto now = std::chrono::steady_clock::now();
    stream.expires_at(due - now < timeout ? due : now + timeout);
  };
  expire();
  auto [ec, n] = co_await bh::async_write_header(stream, serializer, kTuple);
  if (ec || head_only) {
    source->cancel();
    stream.expires_never();
    co_return !ec;
  }
  std::uint64_t sent = 0;
  while (true) {
    stream.expires_never();
    if (core->stopping) {
      source->cancel();
      co_return false;
    }
    auto piece = co_await pull_piece(source, &connection);
    connection.abort_wait = nullptr;
    if (core->stopping) {
      source->cancel();
      co_return false;
    }
    expire();
    if (!piece) {
      if (chunked) std::tie(ec, n) = co_await asio::async_write(stream, bh::make_chunk_last(), kTuple);
      break;
    }
    if (piece->empty()) continue;
    sent += piece->size();
    if (chunked) {
      std::tie(ec, n) = co_await asio::async_write(stream, bh::make_chunk(asio::buffer(*piece)), kTuple);
    } else {
      std::tie(ec, n) = co_await asio::async_write(stream, asio::buffer(*piece), kTuple);
    }
    if (ec) break;
  }
  stream.expires_never();
  if (ec) {
    source->cancel();
    co_return false;
  }
  // A source that ended short of its announced length leaves the client waiting: close.
  co_return chunked || sent == *reply.source_length;
}

const std::string& refusal_bytes(std::string_view message) {
  static const auto make = [](std::string_view text) {
    auto reply = to_http_response(error_response(503, text));
    reply.headers.emplace_back("Retry-After", "5");
    const auto wire = serialize_reply(std::move(reply), false, false, 11);
    return wire.bytes + wire.body;
  };
  static const std::string address_full = make(kTooManyConnectionsMessage);
  static const std::string server_full = make(kServerFullMessage);
  static const std::string gave_way = make(kGaveWayMessage);
  if (message == kServerFullMessage) return server_full;
  if (message == kGaveWayMessage) return gave_way;
  return address_full;
}

}  // namespace zx::http::detail
