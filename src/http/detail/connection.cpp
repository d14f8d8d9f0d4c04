#include "http/detail/connection.h"

#include <sys/socket.h>
#include <cerrno>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <tuple>

#include "core/ascii.h"
#include "core/memory_allowance.h"
#include "core/panic.h"
#include "http/api_response.h"
#include "http/detail/idle_watch.h"
#include "http/detail/reply_writer.h"
#include "http/detail/request_reader.h"
#include "http/gateway.h"
#include "http/query.h"
#include "http/unknown_host.h"

namespace zx::http::detail {

namespace {

// The lingering close reads what the client still sends (a body refused as too large, say) until
// it stops: each wait at most kLingerIdle, all of it at most kLingerTime. Bounded by time, not by
// bytes: a client that sends at full speed and reads only at the end must not have its reply
// destroyed by a reset after the first megabyte.
constexpr auto kLingerIdle = std::chrono::seconds(2);
constexpr auto kLingerTime = std::chrono::seconds(10);
// Only bodies whose limit is above this (the uploads) are spooled to disk; control requests and
// camera frames stay in memory.
constexpr std::uint64_t kSpooledBodyLimit = 16 * 1024 * 1024;

// The blocking task of a request that passed the gateway: runs the dispatcher and writes the
// reply itself as far as the socket takes it without waiting (the connection's coroutine is
// suspended meanwhile and has no operation pending), which spares the reply a hand-over back
// to the I/O threads. What remains unsent is returned for the I/O side to write.
// What the blocking task leaves for the I/O side: the unsent rest of a whole reply, or a reply
// whose body streams from a source (written by the I/O side, piece by piece).
struct DispatchOutcome {
  Wire unsent;
  std::optional<HttpReply> streamed;
};

std::function<DispatchOutcome()> handle_guarded(const Dispatcher* dispatcher, ApiRequest request, int socket,
                                                ReplyFrame frame) {
  return [dispatcher, request = std::move(request), socket, frame]() mutable {
    // The connection's coroutine waits for this task and reads nothing meanwhile, so a peek
    // reads no request away: nothing to read at the end of the stream, or a broken connection,
    // means the client has left. A pipelined next request is still a client.
    request.client_gone = [socket] {
      char byte = 0;
      const auto n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    };
    ApiResponse response;
    try {
      // What the request inflates into memory is counted in the budget of its body.
      const MemoryAllowance::Scope lend(request.hold_memory);
      response = (*dispatcher)(std::move(request));
    } catch (...) {
      // The panic entry names this thread; the request gets the 500 reply.
      report_escaped_exception(std::current_exception());
      response = error_response(500, kInternalErrorMessage);
    }
    DispatchOutcome outcome;
    auto reply = to_http_response(std::move(response));
    if (reply.source) {
      outcome.streamed = std::move(reply);
      return outcome;
    }
    outcome.unsent = serialize_reply(std::move(reply), frame.head_only, frame.keep_alive, frame.version);
    send_without_waiting(socket, outcome.unsent);  // full or broken: the I/O side writes the rest or meets the error
    return outcome;
  };
}

// Reads what the socket holds already, without waiting; an end or an error is left for the
// awaited read to meet.
void take_waiting_bytes(int socket, beast::flat_buffer& buffer) {
  const auto room = buffer.prepare(kReadSize);
  const auto got = ::recv(socket, room.data(), room.size(), MSG_DONTWAIT);
  if (got > 0) buffer.commit(static_cast<std::size_t>(got));
}

// Parses a head the buffer already holds whole; need_more when it does not (yet).
boost::system::error_code parse_buffered_head(HeaderParser& header, beast::flat_buffer& buffer) {
  boost::system::error_code ec = bh::error::need_more;
  if (buffer.size() == 0) return ec;
  const auto used = header.put(buffer.data(), ec);
  buffer.consume(used);
  if (!ec && !header.is_header_done()) ec = bh::error::need_more;
  return ec;
}

// The configuration's answer at once, on the I/O thread; none sends the request on to the
// dispatcher. An exception is reported and becomes the 500 reply.
std::optional<HttpReply> answer_at_once(const std::function<std::optional<ApiResponse>(const ApiRequest&)>& answer,
                                        const ApiRequest& request) {
  std::optional<ApiResponse> response;
  try {
    response = answer(request);
  } catch (...) {
    report_escaped_exception(std::current_exception());
    response = error_response(500, kInternalErrorMessage);
  }
  if (!response) return std::nullopt;
  return to_http_response(std::move(*response));
}

// The handlers live in the server's configuration, which outlives every task (a task holds the
// server), so tasks refer to them instead of copying them per request.
std::function<HttpReply()> media_task(const MediaHandler* handler, MediaRequest request) {
  return [handler, request = std::move(request)]() mutable { return (*handler)(std::move(request)); };
}

std::function<HttpReply()> route_task(const Router* router, RouteRequest request) {
  return [router, request = std::move(request)]() mutable { return router->handle(std::move(request)); };
}

// A request held for an answer being made elsewhere (HttpServerConfig::hold_for_answer). `wake`
// may come from any thread, at any time: it reaches the timer only on the connection's own
// executor, and only while the request still waits.
struct HeldRequest {
  std::mutex mutex;
  asio::steady_timer* timer = nullptr;  // set while the request may wait
  asio::any_io_executor executor;
};

std::function<void()> wake_of(const std::shared_ptr<HeldRequest>& held) {
  return [weak = std::weak_ptr<HeldRequest>(held)] {
    const auto h = weak.lock();
    if (!h) return;
    std::lock_guard lock(h->mutex);
    if (!h->timer) return;
    asio::post(h->executor, [h] {
      std::lock_guard inner(h->mutex);
      if (h->timer) h->timer->cancel();
    });
  };
}

// Ends the wait because the connection is being ended.
std::function<void()> cancel_of(asio::steady_timer& timer, bool& ended) {
  return [&timer, &ended] {
    ended = true;
    timer.cancel();
  };
}

// Clears the timer when the waiting coroutine leaves, however it leaves.
class HeldTimerSlot {
 public:
  HeldTimerSlot(HeldRequest& held, asio::steady_timer& timer) : held_(held) {
    std::lock_guard lock(held_.mutex);
    held_.timer = &timer;
    held_.executor = timer.get_executor();
  }
  HeldTimerSlot(const HeldTimerSlot&) = delete;
  ~HeldTimerSlot() {
    std::lock_guard lock(held_.mutex);
    held_.timer = nullptr;
  }

 private:
  HeldRequest& held_;
};

// Whether the owner holds the request for an answer being made elsewhere; an exception is
// reported and counts as no.
bool held_for_answer(const HttpServerConfig& config, const ApiRequest& request, std::function<void()> wake) {
  try {
    return config.hold_for_answer(request, std::move(wake));
  } catch (...) {
    report_escaped_exception(std::current_exception());
    return false;
  }
}

// Waits, on no thread, until the owner wakes the request, the connection is ended or `deadline`
// passes. Held: whether the owner held it; ended: the connection is being ended.
struct HoldOutcome {
  bool held = false;
  bool ended = false;
};

awaitable<HoldOutcome> hold_for_answer(Connection& connection, const HttpServerConfig& config,
                                       const ApiRequest& request, std::chrono::steady_clock::time_point deadline) {
  HoldOutcome outcome;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto held = std::make_shared<HeldRequest>();
  const HeldTimerSlot slot(*held, timer);
  // Woken before it waits, the posted cancel runs once the coroutine waits below.
  if (!held_for_answer(config, request, wake_of(held))) co_return outcome;
  outcome.held = true;
  timer.expires_at(deadline);
  connection.abort_wait = cancel_of(timer, outcome.ended);
  (void)co_await timer.async_wait(kTuple);
  connection.abort_wait = nullptr;
  co_return outcome;
}

struct Exchange {
  HttpReply reply;
  bool close = false;  // the connection ends after this reply
  // Set when a blocking thread has already written the reply: what it could not send at once.
  std::optional<Wire> unsent;
};

Exchange exchange_of(HttpReply reply, bool close) {
  Exchange exchange;
  exchange.reply = std::move(reply);
  exchange.close = close;
  return exchange;
}

Exchange refuse(std::uint16_t status, std::string_view message, const HeaderParser& header) {
  return exchange_of(to_http_response(error_response(status, message)), !header.is_done());
}

Exchange refuse(HttpReply reply, const HeaderParser& header) { return exchange_of(std::move(reply), !header.is_done()); }

// g++ 12 takes the frame's own operator delete at the end of these coroutines for a mismatch with
// its allocation (the frame is made and freed by the same frame type): a false alarm, quieted
// for these functions only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
awaitable<Exchange> serve_router(ServerCore* core, const Connection& connection, const Router& router,
                                 beast::tcp_stream& stream, beast::flat_buffer& buffer, HeaderParser& header,
                                 const ClientAddress& client) {
  const auto& req = header.get();
  RouteRequest request;
  request.method = std::string(req.method_string());
  request.target = request_target_text(std::string_view(req.target().data(), req.target().size()));
  request.headers = header_list(req);
  request.client = client;
  const auto path = target_path(request.target);
  const std::uint64_t limit = router.body_limit ? router.body_limit(request.method, path) : 0;
  bool close = false;
  std::optional<BodyBudget::Hold> hold;
  if (limit > 0) {
    const auto idle = router.body_idle_timeout.count() > 0 ? router.body_idle_timeout : core->config.body_idle_timeout;
    const auto address = host_of_header(client.ip);
    hold.emplace(core->join_budget(connection, address, is_loopback_address(address), limit,
                                   std::min(header.content_length().value_or(limit), limit)));
    auto body = co_await read_body(stream, buffer, header, limit, idle, core->config, &*hold);
    request.body = std::move(body.body);
    request.body_error = body.error;
    if (body.refusal) request.body_error = BodyReadError::Failed;
    close = body.error.has_value() || body.refusal.has_value();
    hold->read_whole();
  } else {
    close = !co_await drain_unread_body(core, stream, buffer, header);
  }
  const auto kind = is_unsafe_method(request.method) ? BlockingPool::Kind::Change : BlockingPool::Kind::Read;
  auto reply = co_await run_blocking<HttpReply>(core, route_task(&router, std::move(request)), kind);
  if (!reply) co_return exchange_of(to_http_response(error_response(500, kInternalErrorMessage)), close);
  co_return exchange_of(std::move(*reply), close);
}

// What the gate makes of a request from its head: whether it writes (a write, or a GET that
// changes state: they need the token, and go before reads on the blocking threads, with threads
// kept for them), and whether it is a cross-site write (GETs that change state included; an
// Origin that cannot be read is another site's, the Host was read before any route).
struct GateView {
  bool writes = false;
  bool cross_site = false;
};

template <class Request>
GateView view_at_gate(const HttpServerConfig& config, const Request& req, std::string_view method,
                      std::string_view path) {
  const auto host = visible_field(req, "host");
  const auto origin_field = field_text(req, "origin");
  const auto origin = origin_field.value;
  const bool get_like = equal_ignoring_ascii_case(method, "GET") || equal_ignoring_ascii_case(method, "HEAD");
  const bool state_changing_get = get_like && config.changes_state_on_get && config.changes_state_on_get(path);
  GateView view;
  view.writes = is_unsafe_method(method) || state_changing_get;
  view.cross_site = is_unsafe_method(method) && origin_field.unreadable;
  view.cross_site = view.cross_site || is_cross_site_request(method, origin, host);
  if (state_changing_get) {
    const auto fetch_site = visible_field(req, "sec-fetch-site");
    view.cross_site = (fetch_site && equal_ignoring_ascii_case(*fetch_site, "cross-site")) || origin_field.unreadable ||
                      is_cross_site_request("POST", origin, host);
  }
  return view;
}

// The body of a gateway request that has one (`rule`), into `request`, its standing in what all
// bodies hold together in `hold` (kept until the request is answered); the refusal instead when
// it is not to be read or could not be.
awaitable<std::optional<Exchange>> read_gateway_body(ServerCore* core, Connection& connection,
                                                     beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                     HeaderParser& header, const ClientAddress& client, BodyRule& rule,
                                                     ApiRequest& request, std::optional<BodyBudget::Hold>& hold) {
  const auto& config = core->config;
  const auto& req = header.get();
  // A request that no body could make good is answered before its body is read.
  if (rule.refusal) co_return refuse(to_http_response(std::move(*rule.refusal)), header);
  const auto limit = rule.limit;
  std::optional<std::uint64_t> announced;
  if (const auto length = visible_field(req, "content-length")) announced = parse_unsigned(*length);
  if (announced && *announced > limit) co_return refuse(413, rule.too_large_message, header);
  // An upload is spooled to disk beyond the threshold. One announced that large is refused
  // before any byte is read when every place is taken or the disk would be too full.
  SpoolPlan plan;
  const bool spools = config.spool_dir && limit > kSpooledBodyLimit;
  plan.address = host_of_header(client.ip);
  plan.loopback = is_loopback_address(plan.address);
  hold.emplace(
      core->join_budget(connection, plan.address, plan.loopback, limit, std::min(announced.value_or(limit), limit)));
  plan.hold = &*hold;
  if (spools) {
    plan.core = core;
    plan.folder = *config.spool_dir;
    if (announced && *announced > config.spool_threshold) {
      if (const auto refused = hold->upload_place(std::chrono::steady_clock::now(), false)) {
        co_return refuse(503, *refused, header);
      }
      if (leaves_too_little_disk(*core, plan.folder, *announced)) {
        co_return refuse(507, kDiskFullMessage, header);
      }
    }
  }
  auto body = co_await read_body(stream, buffer, header, limit, config.body_idle_timeout, config, &*hold,
                                 spools ? &plan : nullptr);
  hold->read_whole();
  if (body.refusal) {
    co_return exchange_of(to_http_response(error_response(body.refusal->status, body.refusal->message)), true);
  }
  if (body.error) {
    switch (*body.error) {
      case BodyReadError::TooLarge:
        co_return exchange_of(to_http_response(error_response(413, rule.too_large_message)), true);
      case BodyReadError::TimedOut:
        co_return exchange_of(to_http_response(error_response(408, kStalledMessage)), true);
      case BodyReadError::Failed:
        co_return exchange_of(to_http_response(error_response(400, kBrokenOffMessage)), true);
    }
  }
  request.body = std::move(body.body);
  request.spooled = std::move(body.spooled);
  // The body's place in the budget grows by what its handling holds in memory besides it.
  request.hold_memory = [held_hold = &*hold, held = std::uint64_t{request.body.size()}](std::int64_t change) mutable {
    if (change < 0) {
      held -= std::min<std::uint64_t>(held, static_cast<std::uint64_t>(-change));
      held_hold->lower_memory(held);
      return true;
    }
    if (!held_hold->hold_memory(held + static_cast<std::uint64_t>(change), std::chrono::steady_clock::now()))
      return false;
    held += static_cast<std::uint64_t>(change);
    return true;
  };
  co_return std::nullopt;
}

// The fallback of every request no router claims.
awaitable<Exchange> serve_gateway(ServerCore* core, Connection& connection, beast::tcp_stream& stream,
                                  beast::flat_buffer& buffer, HeaderParser& header, const ClientAddress& client,
                                  ReplyFrame frame) {
  const auto& config = core->config;
  const auto& req = header.get();
  std::string method(req.method_string());
  std::string target = request_target_text(std::string_view(req.target().data(), req.target().size()));
  const std::string path(target_path(target));
  const auto gate = view_at_gate(config, req, method, path);
  const bool writes = gate.writes;
  if (gate.cross_site) co_return refuse(403, kCrossSiteMessage, header);

  // Media files on their own blocking task.
  if (method == "GET" && path.starts_with("/media/") && config.media) {
    const bool keep = co_await drain_unread_body(core, stream, buffer, header);
    MediaRequest media;
    media.path = path;
    if (const auto range = visible_field(req, "range")) media.range = std::string(*range);
    auto reply = co_await run_blocking<HttpReply>(core, media_task(&config.media, std::move(media)));
    if (!reply) co_return exchange_of(to_http_response(error_response(500, kInternalErrorMessage)), !keep);
    co_return exchange_of(std::move(*reply), !keep);
  }

  // The operator token. The backup download always needs it: it carries the service keys.
  const bool backup_download = equal_ignoring_ascii_case(method, "GET") && path == "/api/backup";
  const bool guarded = writes || backup_download;
  if (guarded && (config.auth->required || backup_download)) {
    // Only the Authorization header and the cookie count here; a token in the query does not.
    if (auto refusal = check_operator_token(*config.auth, client.ip, header_list(req), "")) {
      co_return refuse(std::move(*refusal), header);
    }
  }

  // Field by field: g++ 12 mishandles aggregate temporaries inside coroutines.
  ApiRequest request;
  request.method = std::move(method);
  request.target = std::move(target);
  if (const auto x_filename = visible_field(req, "x-filename")) request.x_filename = std::string(*x_filename);
  if (const auto host = visible_field(req, "host")) request.host = std::string(*host);
  bool close = false;
  auto body_rule = config.body_rule ? config.body_rule(request.method, request.target) : std::nullopt;
  const bool reads_body = body_rule.has_value();
  // What the intent holds from the head on goes with the request, on every way out.
  if (reads_body) request.held = std::move(body_rule->held);
  // The body's standing in what all bodies hold together, until the request is answered.
  std::optional<BodyBudget::Hold> hold;
  if (reads_body) {
    auto refused =
        co_await read_gateway_body(core, connection, stream, buffer, header, client, *body_rule, request, hold);
    if (refused) co_return std::move(*refused);
  } else {
    close = !co_await drain_unread_body(core, stream, buffer, header);
  }

  frame.keep_alive = frame.keep_alive && !close;
  if (!reads_body && config.answer_at_once) {
    if (auto answer = answer_at_once(config.answer_at_once, request)) co_return exchange_of(std::move(*answer), close);
    // Held while its answer is being made; woken to find it made, it goes out, or it is held again
    // for the next (the answer changed meanwhile), all within the hold time.
    const auto deadline = std::chrono::steady_clock::now() + config.answer_hold_time;
    while (config.hold_for_answer && !core->stopping) {
      const auto hold = co_await hold_for_answer(connection, config, request, deadline);
      if (!hold.held) break;
      if (auto answer = answer_at_once(config.answer_at_once, request))
        co_return exchange_of(std::move(*answer), close);
      if (hold.ended || std::chrono::steady_clock::now() >= deadline) break;
    }
  }
  auto unsent = co_await run_blocking<DispatchOutcome>(
      core, handle_guarded(&config.dispatcher, std::move(request), stream.socket().native_handle(), frame),
      writes ? BlockingPool::Kind::Change : BlockingPool::Kind::Read);
  Exchange exchange;
  exchange.close = close;
  if (!unsent) {
    exchange.reply = to_http_response(error_response(500, kInternalErrorMessage));
  } else if (unsent->streamed) {
    exchange.reply = std::move(*unsent->streamed);
  } else {
    exchange.unsent = std::move(unsent->unsent);
  }
  co_return exchange;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

awaitable<void> serve_connection(ServerCore* core, tcp::socket socket, TaskTicket ticket, ClientAddress client) {
  auto& connection = *ticket.connection();
  boost::system::error_code ec;
  std::string local_address;
  std::uint16_t local_port = 0;
  if (const auto local = socket.local_endpoint(ec); !ec) {
    local_address = host_of_header(local.address().to_string());
    local_port = local.port();
  }
  beast::tcp_stream stream(std::move(socket));
  StreamSlot slot(connection, stream);
  beast::flat_buffer buffer(kReadBufferLimit);
  auto idle = std::make_shared<IdleWatch>(stream.get_executor());
  const WatchEnd idle_end(idle);
  bool first_request = true;
  while (!core->stopping) {
    HeaderParser header;
    header.header_limit(kHeaderLimit);
    header.body_limit(boost::none);
    // Between requests the connection may idle for the keep-alive time; once a request has
    // begun (and from the start for the first), its head must be whole within the header time.
    // Idle, it does not count against its address; from its first byte on, it does.
    const bool waited = !first_request && buffer.size() == 0;
    if (waited) {
      if (!core->enter(connection, ConnectionPhase::Idle)) break;
      // Within the keep-alive time, on the watch, which is set again only when it fires early.
      watch_read(stream, idle, std::chrono::steady_clock::now() + core->config.keep_alive_timeout);
      auto [wait_error, got] = co_await stream.async_read_some(buffer.prepare(kReadSize), kTuple);
      idle->reading = false;
      if (idle->fired) {
        stream.socket().close(ec);  // silent too long: closed without lingering
        break;
      }
      if (wait_error) break;
      buffer.commit(got);
    }
    if (!first_request && !core->enter(connection, ConnectionPhase::Head)) break;
    core->requests_begun.fetch_add(1, std::memory_order_relaxed);
    // A head already whole in the buffer (as it mostly is, behind the wait above) is parsed at
    // once; only one still coming is read, within the header time. A request that came behind
    // the previous one in the same bytes first lets the runtime's other connections have their turn.
    if (!first_request && !waited) co_await asio::post(stream.get_executor(), asio::use_awaitable);
    // A new connection's first request mostly came with its opening.
    if (first_request) take_waiting_bytes(stream.socket().native_handle(), buffer);
    first_request = false;
    auto read_error = parse_buffered_head(header, buffer);
    if (read_error == bh::error::need_more) {
      stream.expires_after(core->config.header_timeout);
      std::size_t n = 0;
      std::tie(read_error, n) = co_await bh::async_read_header(stream, buffer, header, kTuple);
      stream.expires_never();
    }
    if (read_error) {
      // Closed or silent too long: the connection just ends. A malformed head is answered first.
      if (auto reply = malformed_head_reply(read_error, header)) {
        const auto wire = serialize_reply(std::move(*reply), false, false, 11);
        stream.expires_after(core->config.keep_alive_timeout);
        co_await asio::async_write(stream, wire.rest(), kTuple);
        stream.expires_never();
      }
      break;
    }
    // A whole head: the connection counts against its address only while its body comes.
    if (!core->enter(connection, header.is_done() ? ConnectionPhase::Busy : ConnectionPhase::Body)) break;

    const auto& req = header.get();
    const std::string_view target(req.target().data(), req.target().size());
    const auto target_text = request_target_text(target);
    const auto path = target_path(target_text);
    const Router* router = nullptr;
    for (const auto& r : core->config.routers) {
      if (r.claims && r.claims(path)) {
        router = &r;
        break;
      }
    }
    const bool head_only = req.method() == bh::verb::head;
    const bool keep_alive_asked = req.keep_alive();
    const unsigned version = req.version();
    ReplyFrame frame;
    frame.head_only = head_only;
    frame.keep_alive = keep_alive_asked && !core->stopping;
    frame.version = version;
    Exchange exchange;
    const auto host_field = field_text(req, "host");
    const auto host = host_field.value;
    const auto absolute = absolute_form_authority(target);
    if (auto refusal = framing_refusal(header)) {
      exchange = exchange_of(std::move(*refusal), true);
    } else if (host_field.unreadable) {
      // Not a name this machine could have: never taken as absent.
      exchange = refuse(400, kMalformedRequestMessage, header);
    } else if (absolute &&
               !(!absolute->empty() && host && equal_ignoring_ascii_case(trim_ascii_white_space(*host), *absolute) &&
                 core->accepts_host(host_of_header(*absolute), local_address))) {
      // A target in absolute form is served only as the origin form of a request to this
      // machine, naming what its Host names; anything else is meant for a proxy.
      exchange = refuse(400, kMalformedRequestMessage, header);
    } else if (host && !core->accepts_host(host_of_header(*host), local_address)) {
      // A name that is not this machine's: a page elsewhere whose name now leads here.
      exchange = refuse(unknown_host_reply(visible_field(req, "accept").value_or(""), core->machine_names(), local_address,
                                           local_port),
                        header);
    } else if (router) {
      exchange = co_await serve_router(core, connection, *router, stream, buffer, header, client);
    } else {
      exchange = co_await serve_gateway(core, connection, stream, buffer, header, client, frame);
    }
    const bool keep_alive = frame.keep_alive && !exchange.close;
    // The body, if any, is in: the connection no longer counts against its address.
    core->enter(connection, ConnectionPhase::Busy);
    bool ok = true;
    if (exchange.unsent) {
      if (!exchange.unsent->done()) {
        stream.expires_after(core->config.keep_alive_timeout);
        auto [write_error, written] = co_await asio::async_write(stream, exchange.unsent->rest(), kTuple);
        stream.expires_never();
        ok = !write_error;
      }
    } else {
      ok = co_await write_reply(core, connection, stream, exchange.reply, head_only, keep_alive, version);
    }
    if (!ok || !keep_alive) break;
  }
  // Lingering close: the client may still be sending a body we did not read; closing at once
  // would reset the connection and could destroy our reply before the client has read it.
  // A server that stops does not wait for its clients.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  const auto linger_end = std::chrono::steady_clock::now() + kLingerTime;
  while (!ec && !core->stopping && std::chrono::steady_clock::now() < linger_end) {
    buffer.clear();
    stream.expires_at(std::min(linger_end, std::chrono::steady_clock::now() + kLingerIdle));
    std::size_t n = 0;
    std::tie(ec, n) = co_await stream.async_read_some(buffer.prepare(kReadSize), kTuple);
  }
  stream.close();
}

// An exception that ends one connection: logged as an internal failure; the server goes on.
void report_connection_failure(std::exception_ptr error) {
  if (error) report_escaped_exception(error);
}

}  // namespace

void spawn_connection(ServerCore* core, tcp::socket socket, TaskTicket ticket, ClientAddress client) {
  auto executor = socket.get_executor();
  asio::co_spawn(executor, serve_connection(core, std::move(socket), std::move(ticket), std::move(client)),
                 report_connection_failure);
}

}  // namespace zx::http::detail

