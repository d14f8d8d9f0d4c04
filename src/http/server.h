#pragma once
// The HTTP server: listeners, the runtime (an I/O thread per core, at most 2, and a pool of
// blocking threads, all named "zintra-http"), routes that claim their paths before the gateway,
// and the gateway in front of the dispatcher. No HTTP library in this header.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "http/api_request.h"
#include "http/http_reply.h"
#include "http/operator_token.h"

namespace zx::http {

inline constexpr std::string_view kServerThreadName = "zintra-http";

// A bound, listening, non-blocking socket, owned (closed on destruction).
class Listener {
 public:
  Listener() = default;
  Listener(std::intptr_t handle, bool ipv6) : handle_(handle), ipv6_(ipv6) {}
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  ~Listener();

  bool is_open() const { return handle_ >= 0; }
  bool is_ipv6() const { return ipv6_; }
  std::uint16_t port() const;
  // Gives up ownership of the socket.
  std::intptr_t release();

 private:
  std::intptr_t handle_ = -1;
  bool ipv6_ = false;
};

// Resolves "host:port" ("[v6]:port" for IPv6) and binds the first address that works, with a
// queue of 4,096 connections not yet taken (or the system's limit, if lower). Error: the address
// text, ": " and the system's text.
Result<Listener, std::string> bind_listener(std::string_view address);
// For "0.0.0.0:<port>" only: an IPv6-only listener on "[::]:<port>", the same queue. Any failure
// gives none, silently.
std::optional<Listener> bind_ipv6_twin(std::string_view address);

struct ClientAddress {
  std::string ip;
  std::uint16_t port = 0;
};

enum class BodyReadError { TooLarge, TimedOut, Failed };

// A request on a path claimed by a merged router.
struct RouteRequest {
  std::string method;
  std::string target;
  HeaderList headers;
  ClientAddress client;
  std::string body;
  std::optional<BodyReadError> body_error;
};

// Routes merged before the gateway. A router whose `claims` holds for a path answers every
// request on it, whatever the method; the gateway gets everything else.
struct Router {
  std::function<bool(std::string_view path)> claims;
  // How many body bytes the server reads for the router before `handle` runs (each piece
  // within the idle time-out); 0 or unset: none. A body beyond it sets `body_error`.
  std::function<std::uint64_t(std::string_view method, std::string_view path)> body_limit;
  // The idle time-out of that body read; zero: the server's `body_idle_timeout`.
  std::chrono::milliseconds body_idle_timeout{0};
  // Runs on a blocking thread. A reply with a BodySource streams without holding that thread.
  std::function<HttpReply(RouteRequest)> handle;
};

// GET "/media/…" (method exactly "GET"): runs on a blocking thread, never needs the token.
struct MediaRequest {
  std::string path;
  std::optional<std::string> range;
};
using MediaHandler = std::function<HttpReply(MediaRequest)>;

// How large a request body may be (bytes, inclusive) and the 413 text of a larger one; the text
// lives as long as the server. `refusal`: the answer of a request that no body could make good
// (a query its route cannot take), given before a byte of the body is read.
// `held`: what the request's intent holds from its head on (a restore's mark that refuses saves),
// kept with the request until it is answered or ends any other way (refused, cut, stalled), so
// what it holds is let go on every path.
struct BodyRule {
  std::uint64_t limit = 0;
  std::string_view too_large_message;
  std::optional<ApiResponse> refusal = std::nullopt;
  std::shared_ptr<const void> held = nullptr;
};

struct HttpServerConfig {
  // "host:port"; an IPv6 host in square brackets.
  std::string address;
  Dispatcher dispatcher;
  // The token store; none: a fresh random token that is not required.
  std::shared_ptr<OperatorAuth> auth;
  std::vector<Router> routers;
  MediaHandler media;
  // Tried on an I/O thread for a request that passed the gateway and has no body to read,
  // before the dispatcher: a reply here goes out at once, none hands the request to the
  // dispatcher on a blocking thread as usual. It must never wait: locks only tried, no disk,
  // no network. An exception is reported and answered with 500.
  std::function<std::optional<ApiResponse>(const ApiRequest&)> answer_at_once;
  // Asked on the I/O thread when answer_at_once gave no reply: true when that reply is being
  // made elsewhere right now (a view built on another thread), with `wake` kept and called once,
  // from any thread, when it is ready. The request then waits on no thread until woken, ended, or
  // answer_hold_time passed, and answer_at_once is asked once more before the dispatcher is. False
  // (or none): the dispatcher at once. It must never wait; an exception counts as false.
  std::function<bool(const ApiRequest&, std::function<void()> wake)> hold_for_answer;
  // A held request waits no longer than this for its wake (a build that takes longer leaves it
  // waiting on the dispatcher's side instead, as it would have without the hold).
  std::chrono::milliseconds answer_hold_time{10000};
  // GET paths that change state: they count as writes for the token and the cross-site test.
  std::function<bool(std::string_view path)> changes_state_on_get;
  // The requests whose body the gateway reads, given by whoever wires the server (the API's
  // route table): the method as sent (any ASCII case) and the target (path and query, as sent).
  // Asked on an I/O thread once the head has passed the host, cross-site and token checks, so it
  // must never wait.
  // None, or no rule at all: the gateway reads no body (what comes is drained, or the connection
  // closed).
  std::function<std::optional<BodyRule>(std::string_view method, std::string_view target)> body_rule;
  // Runs after the listeners are bound and before the server thread starts.
  std::function<void()> before_start;
  // A failure after start-up (the server thread ending, a handler that threw) is reported here
  // as well as on standard error.
  std::function<void(std::string_view)> report;
  // Host names that requests may name besides this machine's own (its addresses, "localhost"
  // and its subdomains, its host name alone and under ".local"), such as a configured public
  // address. Called on an I/O thread: it must never wait. A request naming any other host gets
  // 421 (an attack through a rebound name would otherwise pass the cross-site test).
  std::function<bool(std::string_view name)> accepts_host_name;
  std::chrono::milliseconds body_idle_timeout = std::chrono::seconds(120);
  // How long a connection may wait for its next request; once a request has begun, its head
  // must be whole within `header_timeout`.
  std::chrono::milliseconds keep_alive_timeout = std::chrono::seconds(120);
  std::chrono::milliseconds header_timeout = std::chrono::seconds(15);
  // Connections per client address whose request is not yet whole (its body still coming, or its
  // head coming for `connection_head_grace` or longer); loopback addresses, shared by the
  // projector, stage and TV pages, the operator and a reverse proxy, have their own share.
  // Connections that have sent whole requests do not count, nor do ones accepted a moment ago, so
  // many clients behind one router are all served, also when they open at once. One more makes
  // the address's oldest such heads give way (503); when all its places are bodies, the new one
  // gets 503.
  std::size_t connections_per_address = 64;
  std::size_t connections_per_loopback_address = 256;
  std::chrono::milliseconds connection_head_grace = std::chrono::seconds(1);
  // Where the gateway spools upload bodies beyond `spool_threshold` bytes instead of keeping them
  // in memory; none: in memory. At most `spooled_uploads` at once (one more gets 503), and none
  // that would leave less than `spool_free_margin` bytes free on that disk (507).
  std::optional<std::filesystem::path> spool_dir;
  std::uint64_t spool_threshold = 1024 * 1024;
  std::size_t spooled_uploads = 8;
  // Of those places, what one client address may hold (503 beyond); a loopback address, shared by
  // the operator's own pages, a little more.
  std::size_t spooled_uploads_per_address = 2;
  std::size_t spooled_uploads_per_loopback_address = 4;
  std::uint64_t spool_free_margin = 512ull * 1024 * 1024;
  // What the bodies of all requests may hold in memory together (bodies being read and those
  // being handled; small bodies of at most 64 KiB have 16 MiB beyond it). A body that would pass
  // it spools to disk where its route spools, else the body furthest behind its pace gives way
  // (503, closed); with none further behind than `give_way_after` and than the body asking, the
  // asking one gets 503. The spooled uploads' places are given the same way: when every place is
  // taken, the upload furthest behind its pace gives way to a new one.
  std::uint64_t bodies_in_memory = 48ull * 1024 * 1024;
  std::chrono::milliseconds give_way_after = std::chrono::seconds(2);
  // Every request body must keep moving: a pause, judged from the last byte received, may last
  // `body_idle_timeout` wherever it falls, and over time the body keeps a pace of
  // `body_pace_bytes` every `body_pace_window` (what its bytes buy is kept at most one idle bound
  // ahead), else 408 (`BodyPace`). A slow but moving upload goes on however long it takes; one
  // trickling a byte a minute holds nothing past one idle bound.
  std::chrono::milliseconds body_pace_window = std::chrono::seconds(30);
  std::uint64_t body_pace_bytes = 64 * 1024;
  // Time, not only pace: a body must be whole within the fair time for its size (`fair_time`),
  // its announced length (a chunked body: its limit) at `fair_rate` bytes a second after
  // `fair_margin`, else 408 and its place is given back. A reply that asks for it (HttpReply::timed,
  // an archive made for its reader) must be read within the same time for its length, else the
  // connection ends and what it held goes.
  std::uint64_t fair_rate = 1024 * 1024;
  std::chrono::milliseconds fair_margin = std::chrono::seconds(60);
  // Open connections in all, kept below the descriptor limit; 0: derived from the limit at start
  // (`overall_connection_cap`). Beyond it a connection idle between requests gives way, else the
  // oldest head that has had its grace; when every connection is busy with a request (or has only
  // just come), a new one gets 503.
  std::size_t max_connections = 0;
  std::size_t blocking_threads = 64;
  // Of those, this many are kept for requests that change state (slide control, settings, every
  // write): reads (a crowd searching the library, archives being made) hold at most the rest, and
  // a change waiting for a thread goes before every read.
  std::size_t blocking_threads_kept_for_changes = 8;
  // I/O threads (each runs a runtime of its own); 0: one per core this process may run on
  // (its CPU affinity), at most 2. On one core a second thread would only take turns with the
  // first, and the connections of the one off the core would wait a scheduler slice.
  std::size_t io_threads = 0;
  // A blocking thread with no work for this long ends.
  std::chrono::milliseconds blocking_idle_time = std::chrono::seconds(10);
  // The heap keeps the memory replies and bodies free for the next ones while requests come;
  // once none has begun for this long, what it keeps goes back to the system (`give_back_heap`;
  // none: malloc_trim), once until requests come again.
  std::chrono::milliseconds heap_kept_while_quiet = std::chrono::seconds(5);
  std::function<void()> give_back_heap;
};

// The running server. It runs until the process ends; stop() exists for tests and tools.
class HttpServerHandle {
 public:
  struct Impl;
  explicit HttpServerHandle(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // The ports actually bound, main listener first.
  std::vector<std::uint16_t> ports() const;
  // Closes the listeners and connections and lets the server's threads end.
  void stop();
  // Threads of the blocking pool that exist and that run a task right now.
  std::size_t blocking_threads() const;
  std::size_t busy_blocking_threads() const;
  // The I/O threads serving connections (1 or 2).
  std::size_t io_threads() const;
  // Uploads that hold a place among the spooled ones right now.
  std::size_t spooled_uploads() const;
  // Bytes of request bodies the server holds in memory right now (as its budget counts them).
  std::uint64_t bodies_in_memory() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// The I/O threads a server with `configured` threads (0: follow the cores) runs: at most 2, at
// least 1, and no more than the cores this process may run on.
std::size_t io_thread_count(std::size_t configured);

// Binds (main listener, then the IPv6 twin for 0.0.0.0), runs `before_start`, starts the server
// thread. Only a failure to bind the main listener reaches the caller, as its error text.
Result<HttpServerHandle, std::string> start_http_server(HttpServerConfig config);

}  // namespace zx::http
