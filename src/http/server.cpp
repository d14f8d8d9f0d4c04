#include "http/server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <cerrno>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>

#include "core/ascii.h"
#include "core/diagnostics.h"
#include "core/panic.h"
#include "core/thread.h"
#include "http/blocking_pool.h"
#include "http/body_pace.h"
#include "http/connection_limits.h"
#include "http/gateway.h"
#include "http/query.h"
#include "http/spooled_body.h"
#include "http/unknown_host.h"

namespace zx::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Bodies the gateway does not read are drained up to this size; a larger one closes the connection.
constexpr std::uint64_t kDrainLimit = 64 * 1024;
constexpr std::size_t kHeaderLimit = 16 * 1024;
// A chunk-size line with its extensions, and the trailer block after the last chunk: neither
// counts towards a body limit, so each has its own.
constexpr std::size_t kChunkLineLimit = 4 * 1024;
constexpr std::size_t kTrailerLimit = kHeaderLimit;
// What a connection holds of bytes read but not yet parsed: at most a whole head, or a chunk-size
// line and a trailer block. Bodies pass through it into their own limits.
constexpr std::size_t kReadBufferLimit = kHeaderLimit + kChunkLineLimit + kTrailerLimit;
constexpr std::size_t kReadSize = 16 * 1024;
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);
constexpr std::size_t kLingerLimit = 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
// Only bodies whose limit is above this (the uploads) are spooled to disk; control requests and
// camera frames stay in memory.
constexpr std::uint64_t kSpooledBodyLimit = 16 * 1024 * 1024;
// How often a spooling upload looks at the free disk again.
constexpr std::uint64_t kFreeDiskCheckEvery = 16 * 1024 * 1024;
// How long this machine's addresses and name are taken as read.
constexpr auto kMachineNamesFor = std::chrono::seconds(5);

std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto port = address.substr(colon + 1);
  // The resolver would wrap a port above 65535 around; only a real port number is accepted.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
      std::stoul(std::string(port)) > 65535) {
    return std::nullopt;
  }
  return std::pair{std::string(host), std::string(port)};
}

}  // namespace

// ---------------------------------------------------------------- listeners

Listener::Listener(Listener&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), ipv6_(other.ipv6_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    ipv6_ = other.ipv6_;
  }
  return *this;
}

Listener::~Listener() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::uint16_t Listener::port() const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (handle_ < 0 || ::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

std::intptr_t Listener::release() { return std::exchange(handle_, -1); }

// Sockets are opened without close-on-exec. ChildProcess closes everything but a child's three
// streams, but a process started any other way (a library's, a browser a test opens) would hold
// the listener and the open connections: a restarted program could not bind its port while such a
// child lives, and a closed connection would stay open. Set at once after the socket is made.
namespace {
void keep_from_children(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}
}  // namespace

Result<Listener, std::string> bind_listener(std::string_view address) {
  const std::string text(address);
  const auto parts = split_host_port(address);
  if (!parts) return fail(text + ": " + boost::system::error_code(asio::error::invalid_argument).message());
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  const auto results = resolver.resolve(parts->first, parts->second, tcp::resolver::numeric_service, ec);
  if (ec) return fail(text + ": " + ec.message());
  boost::system::error_code last = asio::error::host_not_found;
  for (const auto& entry : results) {
    const auto endpoint = entry.endpoint();
    tcp::acceptor acceptor(ioc);
    if (acceptor.open(endpoint.protocol(), ec)) { last = ec; continue; }
    keep_from_children(acceptor.native_handle());
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (acceptor.bind(endpoint, ec) || acceptor.listen(128, ec)) { last = ec; continue; }
    if (acceptor.non_blocking(true, ec)) return fail(ec.message());
    return Listener(static_cast<std::intptr_t>(acceptor.release()), endpoint.address().is_v6());
  }
  return fail(text + ": " + last.message());
}

std::optional<Listener> bind_ipv6_twin(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || address.substr(0, colon) != "0.0.0.0") return std::nullopt;
  const auto port_text = address.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v6::any(), static_cast<unsigned short>(port));
  if (acceptor.open(tcp::v6(), ec) || acceptor.set_option(asio::ip::v6_only(true), ec)) return std::nullopt;
  keep_from_children(acceptor.native_handle());
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec) || acceptor.listen(1024, ec) || acceptor.non_blocking(true, ec)) {
    return std::nullopt;
  }
  return Listener(static_cast<std::intptr_t>(acceptor.release()), true);
}

// ---------------------------------------------------------------- the runtime

namespace {
// The whole 503 reply with `message` (one of the connection refusals) and Retry-After, closing.
const std::string& refusal_bytes(std::string_view message);
}  // namespace

// Places for spooled uploads, in all and per client address.
struct UploadPlaces {
  std::mutex mutex;
  std::size_t taken = 0;
  std::map<std::string, std::size_t> by_address;
};

// The shares of the connection table; the overall cap below the descriptor limit unless set.
static ConnectionShares connection_shares(const HttpServerConfig& config) {
  ConnectionShares shares;
  shares.per_address = config.connections_per_address;
  shares.per_loopback_address = config.connections_per_loopback_address;
  shares.overall = config.max_connections;
  if (shares.overall == 0) {
    rlimit limit{};
    shares.overall = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? overall_connection_cap(limit.rlim_cur)
                         : overall_connection_cap(1024);
  }
  return shares;
}

// One accepted connection, as the server knows it so that stop() can end it. Everything but
// `executor` is touched only on that executor (the connection's strand).
struct Connection {
  explicit Connection(asio::any_io_executor e) : executor(std::move(e)) {}

  asio::any_io_executor executor;
  // Its entry in the server's connection table.
  ConnectionTable::Id id = 0;
  beast::tcp_stream* stream = nullptr;
  // Ends a wait for a body source's next piece.
  std::function<void()> abort_wait;

  // Wakes whatever the connection waits for: reads see the end of the stream, writes fail, a
  // wait for a body source ends. The coroutine then closes the socket itself (a blocking
  // thread may still be writing to it, so it is not closed from here). `refusal`: bytes sent
  // first, as far as the socket takes them without waiting.
  void end(std::string_view refusal = {}) {
    boost::system::error_code ec;
    if (stream) {
      if (!refusal.empty()) {
        (void)::send(stream->socket().native_handle(), refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      }
      stream->socket().shutdown(tcp::socket::shutdown_both, ec);
      stream->socket().cancel(ec);
    }
    if (abort_wait) std::exchange(abort_wait, nullptr)();
  }
};

// The I/O threads running the runtime; stop() waits until they have let go of the server.
struct IoThreads {
  void started() {
    std::lock_guard lock(mutex);
    ++running;
  }
  void ended() {
    std::lock_guard lock(mutex);
    if (--running == 0) none_left.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    none_left.wait(lock, [this] { return running == 0; });
  }

  std::mutex mutex;
  std::condition_variable none_left;
  int running = 0;
};

struct ServerCore : std::enable_shared_from_this<ServerCore> {
  explicit ServerCore(HttpServerConfig c)
      : config(std::move(c)), pool(std::string(kServerThreadName), config.blocking_threads) {}

  HttpServerConfig config;

  // Accept loops and connections still running, and the connections among them. Declared before
  // the runtime: a coroutine destroyed with it still reports its end here.
  std::mutex tasks_mutex;
  std::condition_variable tasks_ended;
  std::size_t tasks = 0;
  std::map<ConnectionTable::Id, std::shared_ptr<Connection>> connections;
  ConnectionTable table{connection_shares(config)};
  std::atomic<bool> stopping{false};

  // Spooled uploads in flight; shared with the spooled bodies, which may outlive a request.
  std::shared_ptr<UploadPlaces> upload_places = std::make_shared<UploadPlaces>();

  std::mutex machine_mutex;
  MachineNames machine;
  std::optional<std::chrono::steady_clock::time_point> machine_read;

  std::mutex escape_mutex;
  bool escape_reported = false;
  std::chrono::steady_clock::time_point last_escape_report;

  asio::io_context ioc{2};
  BlockingPool pool;
  std::vector<Listener> listeners;  // until the server thread hands them to the runtime
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;  // used only on `accept_strand`
  asio::strand<asio::io_context::executor_type> accept_strand{ioc.get_executor()};

  // A failure of the server itself: the diagnostics log, standard error and the owner's hook.
  void report(std::string_view text) {
    write_diagnostics("Fel i HTTP-servern", text);
    std::cerr << "fel: " << text << std::endl;
    if (config.report) config.report(text);
  }

  // An exception that escaped a handler into the runtime. The first goes to the diagnostics log
  // and standard error; after it at most one entry a minute, so a client that repeats the fault
  // cannot fill the log.
  void report_escape(std::exception_ptr error) {
    {
      std::lock_guard lock(escape_mutex);
      const auto now = std::chrono::steady_clock::now();
      if (escape_reported && now - last_escape_report < kEscapeReportInterval) return;
      escape_reported = true;
      last_escape_report = now;
    }
    report_escaped_exception(error);
    if (config.report) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        config.report(e.what());
      } catch (...) {
        config.report("okänt fel");
      }
    }
  }

  // A new connection on `executor`, counted as a running task; none once the server stops or
  // when the connection table refuses it (`refusal` then tells why). Connections that give way to
  // it are ended on their own executors.
  std::shared_ptr<Connection> open_connection(asio::any_io_executor executor, const std::string& address,
                                              bool loopback, ConnectionTable::Refusal& refusal) {
    std::vector<std::pair<std::shared_ptr<Connection>, bool>> ended;  // with the 503 or not
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard lock(tasks_mutex);
      refusal = ConnectionTable::Refusal::None;
      if (stopping) return nullptr;
      auto admission = table.admit(address, loopback, std::chrono::steady_clock::now());
      for (const auto id : admission.heads_ended) ended.emplace_back(connections.at(id), true);
      for (const auto id : admission.idle_ended) ended.emplace_back(connections.at(id), false);
      if (!admission.id) {
        refusal = admission.refusal;
      } else {
        connection = std::make_shared<Connection>(std::move(executor));
        connection->id = *admission.id;
        connections.emplace(connection->id, connection);
        ++tasks;
      }
    }
    for (auto& [other, refused] : ended) {
      asio::post(other->executor, [other, refused] {
        if (refused) {
          other->end(refusal_bytes(kTooManyConnectionsMessage));
        } else {
          other->end();
        }
      });
    }
    return connection;
  }

  // The connection goes on to `phase`; false when it has been made to give way and must end.
  bool enter(const Connection& connection, ConnectionPhase phase) {
    std::lock_guard lock(tasks_mutex);
    return table.enter(connection.id, phase, std::chrono::steady_clock::now());
  }

  void task_ended(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(tasks_mutex);
    if (connection) {
      connections.erase(connection->id);
      table.remove(connection->id);
    }
    if (--tasks == 0) tasks_ended.notify_all();
  }

  // Whether a Host header's host names this machine (or a name the owner accepts).
  bool accepts_host(std::string_view host, std::string_view local_address) {
    {
      std::lock_guard lock(machine_mutex);
      const auto now = std::chrono::steady_clock::now();
      if (!machine_read || now - *machine_read > kMachineNamesFor) {
        machine = read_machine_names();
        machine_read = now;
      }
      if (names_this_machine(host, machine, local_address)) return true;
    }
    return config.accepts_host_name && config.accepts_host_name(host);
  }

  // The machine's names as last read (for the page that names them).
  MachineNames machine_names() {
    std::lock_guard lock(machine_mutex);
    return machine;
  }

  // Why an upload from `address` finds no place among the spooled uploads (every place taken, or
  // its address's share), or none when it does. `take`: the place is then taken.
  std::optional<std::string_view> upload_place_refusal(const std::string& address, bool loopback, bool take) {
    auto& places = *upload_places;
    std::lock_guard lock(places.mutex);
    if (places.taken >= config.spooled_uploads) return kTooManyUploadsMessage;
    const auto share = loopback ? config.spooled_uploads_per_loopback_address : config.spooled_uploads_per_address;
    if (const auto it = places.by_address.find(address); it != places.by_address.end() && it->second >= share) {
      return kTooManyUploadsFromAddressMessage;
    }
    if (take) {
      ++places.taken;
      ++places.by_address[address];
    }
    return std::nullopt;
  }

  // Gives a place taken for `address` back; called when the spooled body goes.
  std::function<void()> upload_place_release(const std::string& address) {
    return [places = upload_places, address] {
      std::lock_guard lock(places->mutex);
      --places->taken;
      if (const auto it = places->by_address.find(address); it != places->by_address.end() && --it->second == 0) {
        places->by_address.erase(it);
      }
    };
  }

  // Stops accepting and ends every connection; returns at once. Each ending runs on the
  // executor of what it ends.
  void shut_down() {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(tasks_mutex);
      stopping = true;
      for (const auto& [id, connection] : connections) open.push_back(connection);
    }
    asio::post(accept_strand, [this] {
      for (auto& acceptor : acceptors) {
        boost::system::error_code ec;
        acceptor->close(ec);
      }
    });
    for (auto& connection : open) asio::post(connection->executor, [connection] { connection->end(); });
  }

  void wait_for_tasks() {
    std::unique_lock lock(tasks_mutex);
    tasks_ended.wait(lock, [this] { return tasks == 0; });
  }

  static constexpr auto kEscapeReportInterval = std::chrono::minutes(1);
};

// Held by every accept loop and connection coroutine (a parameter, so it is destroyed with the
// coroutine's frame however that ends): the server counts it as running until then.
class TaskTicket {
 public:
  TaskTicket(ServerCore* core, std::shared_ptr<Connection> connection)
      : core_(core), connection_(std::move(connection)) {}
  TaskTicket(TaskTicket&& other) noexcept
      : core_(std::exchange(other.core_, nullptr)), connection_(std::move(other.connection_)) {}
  TaskTicket& operator=(TaskTicket&&) = delete;
  ~TaskTicket() {
    if (core_) core_->task_ended(connection_);
  }
  Connection* connection() const { return connection_.get(); }

 private:
  ServerCore* core_;
  std::shared_ptr<Connection> connection_;
};

// Lets the connection's record reach its stream while the stream exists.
class StreamSlot {
 public:
  StreamSlot(Connection& connection, beast::tcp_stream& stream) : connection_(connection) {
    connection_.stream = &stream;
  }
  StreamSlot(const StreamSlot&) = delete;
  ~StreamSlot() { connection_.stream = nullptr; }

 private:
  Connection& connection_;
};

struct HttpServerHandle::Impl {
  std::shared_ptr<ServerCore> core;
  std::shared_ptr<IoThreads> io_threads;
  std::vector<std::uint16_t> ports;
};

namespace {

// Runs `task` on the blocking pool and resumes the coroutine on its own executor with the result,
// or with none when the task threw (the exception is reported; the server goes on).
// Plain functions, not coroutines: g++ 12 miscompiles init-captures inside coroutine bodies, so
// every lambda that owns request data is made here.
template <class R>
awaitable<std::optional<R>> run_blocking(ServerCore* core, std::function<R()> task) {
  auto holder = core->shared_from_this();
  auto initiate = [holder, task = std::move(task)](auto handler) mutable {
    auto work = asio::make_work_guard(holder->ioc);
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    holder->pool.post([holder, task = std::move(task), shared, work = std::move(work)]() mutable {
      std::optional<R> result;
      try {
        // A server that stops runs no more requests; the connection learns it with none.
        if (!holder->stopping) result.emplace(task());
      } catch (...) {
        // The panic entry names this thread; the request gets the 500 reply.
        report_escaped_exception(std::current_exception());
      }
      auto executor = asio::get_associated_executor(*shared, holder->ioc.get_executor());
      asio::post(executor, [shared, result = std::move(result)]() mutable { std::move (*shared)(std::move(result)); });
    });
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<R>)>(std::move(initiate),
                                                                                     asio::use_awaitable);
}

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

// A reply's bytes as they go out: `bytes` (the head, or head and body), then `shared` (a body
// shared with other replies, written from where it lies); `sent` counts what has gone of both.
struct Wire {
  std::string bytes;
  std::shared_ptr<const std::string> shared;
  std::size_t sent = 0;

  std::size_t size() const { return bytes.size() + (shared ? shared->size() : 0); }
  bool done() const { return sent >= size(); }
  // What is left to send, in order; either part may be empty.
  std::array<asio::const_buffer, 2> rest() const {
    const std::size_t in_bytes = std::min(sent, bytes.size());
    const std::size_t in_shared = sent - in_bytes;
    std::array<asio::const_buffer, 2> parts{asio::buffer(bytes.data() + in_bytes, bytes.size() - in_bytes),
                                            asio::const_buffer()};
    if (shared) parts[1] = asio::buffer(shared->data() + in_shared, shared->size() - in_shared);
    return parts;
  }
};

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

// The whole reply: head (and body unless only the head is asked for). A shared body stays where
// it is, behind the head.
Wire serialize_reply(HttpReply reply, bool head_only, bool keep_alive, unsigned version) {
  Wire wire;
  const auto status = static_cast<bh::status>(reply.status);
  const bool bodiless = bh::to_status_class(status) == bh::status_class::informational ||
                        status == bh::status::no_content || status == bh::status::not_modified;
  if (bodiless) reply.shared_body = nullptr;  // such a status carries no body
  if (reply.shared_body) {
    bh::response<bh::empty_body> res;
    res.version(version);
    fill_head(res, reply, keep_alive);
    res.content_length(reply.shared_body->size());
    bh::response_serializer<bh::empty_body> serializer(res);
    serializer.split(true);
    wire.bytes.reserve(256);
    append_serialized(serializer, wire.bytes, true);
    if (!head_only) wire.shared = std::move(reply.shared_body);
    return wire;
  }
  bh::response<bh::string_body> res;
  res.version(version);
  fill_head(res, reply, keep_alive);
  res.body() = std::move(reply.body);
  res.prepare_payload();
  bh::response_serializer<bh::string_body> serializer(res);
  serializer.split(head_only);
  wire.bytes.reserve(256 + res.body().size());
  append_serialized(serializer, wire.bytes, head_only);
  return wire;
}

// How the reply of one request goes out.
struct ReplyFrame {
  bool head_only = false;
  bool keep_alive = false;
  unsigned version = 11;
};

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
    auto& wire = outcome.unsent;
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
        break;  // full or broken: the I/O side writes the rest or meets the error
      }
    }
    return outcome;
  };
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
  std::filesystem::path folder;
  // The client's address (as host_of_header gives it), whose share of places the upload takes.
  std::string address;
  bool loopback = false;
};

SpoolRefusal disk_full_refusal() { return SpoolRefusal{507, kDiskFullMessage}; }

// Whether `coming` more bytes would leave less than the margin free on the spool disk.
bool leaves_too_little_disk(const ServerCore& core, const std::filesystem::path& folder, std::uint64_t coming) {
  const auto free = free_disk_bytes(folder);
  return free && *free < core.config.spool_free_margin + coming;
}

// A request body that stays in memory up to the spool threshold and goes on in a private file
// beyond it (when the read has a spool plan).
struct SpoolingBody {
  struct value_type {
    std::string bytes;
    std::unique_ptr<SpooledBody> file;
    const SpoolPlan* plan = nullptr;
    std::optional<std::uint64_t> announced;
    std::optional<SpoolRefusal> refusal;

    std::uint64_t size() const { return bytes.size() + (file ? file->size() : 0); }

    // False when the bytes cannot be kept (`refusal` tells why).
    bool append(std::string_view piece) {
      if (!file && plan && bytes.size() + piece.size() > plan->core->config.spool_threshold && !start_spooling()) {
        return false;
      }
      if (!file) {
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

    bool start_spooling() {
      auto& core = *plan->core;
      if (const auto refused = core.upload_place_refusal(plan->address, plan->loopback, true)) {
        refusal = SpoolRefusal{503, *refused};
        return false;
      }
      auto release = core.upload_place_release(plan->address);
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

using HeaderParser = bh::request_parser<bh::empty_body>;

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

// A header's first value: none when absent; `unreadable` when it holds anything but visible ASCII
// and tabs (a Host or Origin so spelled must never pass as absent).
struct FieldText {
  std::optional<std::string_view> value;
  bool unreadable = false;
};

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

// An HTTP/1.1 client that waits for "100 Continue" before it sends the body.
bool expects_continue(const bh::request<bh::empty_body>& request) {
  const auto expect = visible_field(request, "expect");
  return request.version() >= 11 && expect && equal_ignoring_ascii_case(trim_whitespace(*expect), "100-continue");
}

// Refuses a chunk whose extensions are longer than a chunk-size line may be.
void check_chunk_extensions(std::uint64_t, beast::string_view extensions, boost::system::error_code& ec) {
  if (extensions.size() > kChunkLineLimit) ec = bh::error::bad_chunk_extension;
}

// Reads the body behind a parsed header, each read within `idle`; stops at `limit`. The parser is
// fed here rather than inside the library's read, so every unparsed line is measured against
// its own limit before more is read, and nothing the parser throws can leave the coroutine.
awaitable<BodyOutcome> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, HeaderParser& header,
                                 std::uint64_t limit, std::chrono::milliseconds idle, const HttpServerConfig& config,
                                 const SpoolPlan* spool = nullptr) {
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
  BodyPace pace(idle, config.body_pace_window, config.body_pace_bytes, std::chrono::steady_clock::now());
  pace.arrived(buffer.size(), std::chrono::steady_clock::now());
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
    if (*watch.fired || !pace.arrived(n, std::chrono::steady_clock::now())) {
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

// The request's body, when it has one, is left unread: drain a small one, else close.
awaitable<bool> drain_unread_body(ServerCore* core, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  HeaderParser& header) {
  if (header.is_done()) co_return true;
  if (const auto length = header.content_length(); length && *length > kDrainLimit) co_return false;
  auto drained = co_await read_body(stream, buffer, header, kDrainLimit, core->config.body_idle_timeout, core->config);
  co_return !drained.error;
}

Exchange refuse(std::uint16_t status, std::string_view message, const HeaderParser& header) {
  return exchange_of(to_http_response(error_response(status, message)), !header.is_done());
}

Exchange refuse(HttpReply reply, const HeaderParser& header) { return exchange_of(std::move(reply), !header.is_done()); }

awaitable<Exchange> serve_router(ServerCore* core, const Router& router, beast::tcp_stream& stream,
                                 beast::flat_buffer& buffer, HeaderParser& header, const ClientAddress& client) {
  const auto& req = header.get();
  RouteRequest request;
  request.method = std::string(req.method_string());
  request.target = request_target_text(std::string_view(req.target().data(), req.target().size()));
  request.headers = header_list(req);
  request.client = client;
  const auto path = target_path(request.target);
  const std::uint64_t limit = router.body_limit ? router.body_limit(request.method, path) : 0;
  bool close = false;
  if (limit > 0) {
    const auto idle = router.body_idle_timeout.count() > 0 ? router.body_idle_timeout : core->config.body_idle_timeout;
    auto body = co_await read_body(stream, buffer, header, limit, idle, core->config);
    request.body = std::move(body.body);
    request.body_error = body.error;
    close = body.error.has_value();
  } else {
    close = !co_await drain_unread_body(core, stream, buffer, header);
  }
  auto reply = co_await run_blocking<HttpReply>(core, route_task(&router, std::move(request)));
  if (!reply) co_return exchange_of(to_http_response(error_response(500, kInternalErrorMessage)), close);
  co_return exchange_of(std::move(*reply), close);
}

// The fallback of every request no router claims.
awaitable<Exchange> serve_gateway(ServerCore* core, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  HeaderParser& header, const ClientAddress& client, ReplyFrame frame) {
  const auto& config = core->config;
  const auto& req = header.get();
  std::string method(req.method_string());
  std::string target = request_target_text(std::string_view(req.target().data(), req.target().size()));
  const std::string path(target_path(target));
  const auto host = visible_field(req, "host");
  const auto origin_field = field_text(req, "origin");
  const auto origin = origin_field.value;
  const bool get_like = equal_ignoring_ascii_case(method, "GET") || equal_ignoring_ascii_case(method, "HEAD");
  const bool state_changing_get =
      get_like && config.changes_state_on_get && config.changes_state_on_get(path);

  // Cross-site writes, including GETs that change state. An Origin that cannot be read is
  // another site's (the Host was read before any route).
  bool cross_site = is_unsafe_method(method) && origin_field.unreadable;
  cross_site = cross_site || is_cross_site_request(method, origin, host);
  if (state_changing_get) {
    const auto fetch_site = visible_field(req, "sec-fetch-site");
    cross_site = (fetch_site && equal_ignoring_ascii_case(*fetch_site, "cross-site")) || origin_field.unreadable ||
                 is_cross_site_request("POST", origin, host);
  }
  if (cross_site) co_return refuse(403, kCrossSiteMessage, header);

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
  const bool guarded = is_unsafe_method(method) || backup_download || state_changing_get;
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
  if (host) request.host = std::string(*host);
  bool close = false;
  const bool reads_body = needs_request_body(request.method, path);
  if (reads_body) {
    const auto limit = body_limit_for_path(path);
    std::optional<std::uint64_t> announced;
    if (const auto length = visible_field(req, "content-length")) announced = parse_unsigned(*length);
    if (announced && *announced > limit) co_return refuse(413, too_large_message(path), header);
    // An upload is spooled to disk beyond the threshold. One announced that large is refused
    // before any byte is read when every place is taken or the disk would be too full.
    SpoolPlan plan;
    const bool spools = config.spool_dir && limit > kSpooledBodyLimit;
    if (spools) {
      plan.core = core;
      plan.folder = *config.spool_dir;
      plan.address = host_of_header(client.ip);
      plan.loopback = is_loopback_address(plan.address);
      if (announced && *announced > config.spool_threshold) {
        if (const auto refused = core->upload_place_refusal(plan.address, plan.loopback, false)) {
          co_return refuse(503, *refused, header);
        }
        if (leaves_too_little_disk(*core, plan.folder, *announced)) {
          co_return refuse(507, kDiskFullMessage, header);
        }
      }
    }
    auto body =
        co_await read_body(stream, buffer, header, limit, config.body_idle_timeout, config, spools ? &plan : nullptr);
    if (body.refusal) {
      co_return exchange_of(to_http_response(error_response(body.refusal->status, body.refusal->message)), true);
    }
    if (body.error) {
      switch (*body.error) {
        case BodyReadError::TooLarge:
          co_return exchange_of(to_http_response(error_response(413, too_large_message(path))), true);
        case BodyReadError::TimedOut: co_return exchange_of(to_http_response(error_response(408, kStalledMessage)), true);
        case BodyReadError::Failed: co_return exchange_of(to_http_response(error_response(400, kBrokenOffMessage)), true);
      }
    }
    request.body = std::move(body.body);
    request.spooled = std::move(body.spooled);
  } else {
    close = !co_await drain_unread_body(core, stream, buffer, header);
  }

  frame.keep_alive = frame.keep_alive && !close;
  if (!reads_body && config.answer_at_once) {
    if (auto answer = answer_at_once(config.answer_at_once, request)) co_return exchange_of(std::move(*answer), close);
  }
  auto unsent = co_await run_blocking<DispatchOutcome>(
      core, handle_guarded(&config.dispatcher, std::move(request), stream.socket().native_handle(), frame));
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

// Writes the reply; false when the connection cannot go on.
// The reply is taken by reference: the caller awaits at once and owns it meanwhile.
awaitable<bool> write_reply(ServerCore* core, Connection& connection, beast::tcp_stream& stream, HttpReply& reply,
                            bool head_only, bool keep_alive, unsigned version) {
  const auto timeout = core->config.keep_alive_timeout;
  if (!reply.source) {
    const auto wire = serialize_reply(std::move(reply), head_only, keep_alive, version);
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
  stream.expires_after(timeout);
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
    stream.expires_after(timeout);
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

awaitable<void> serve_connection(ServerCore* core, tcp::socket socket, TaskTicket ticket) {
  auto& connection = *ticket.connection();
  ClientAddress client;
  boost::system::error_code ec;
  if (const auto peer = socket.remote_endpoint(ec); !ec) {
    client.ip = peer.address().to_string();
    client.port = peer.port();
  }
  std::string local_address;
  std::uint16_t local_port = 0;
  if (const auto local = socket.local_endpoint(ec); !ec) {
    local_address = host_of_header(local.address().to_string());
    local_port = local.port();
  }
  beast::tcp_stream stream(std::move(socket));
  StreamSlot slot(connection, stream);
  beast::flat_buffer buffer(kReadBufferLimit);
  bool first_request = true;
  while (!core->stopping) {
    HeaderParser header;
    header.header_limit(kHeaderLimit);
    header.body_limit(boost::none);
    // Between requests the connection may idle for the keep-alive time; once a request has
    // begun (and from the start for the first), its head must be whole within the header time.
    // Idle, it does not count against its address; from its first byte on, it does.
    if (!first_request && buffer.size() == 0) {
      if (!core->enter(connection, ConnectionPhase::Idle)) break;
      stream.expires_after(core->config.keep_alive_timeout);
      auto [wait_error, got] = co_await stream.async_read_some(buffer.prepare(kReadSize), kTuple);
      stream.expires_never();
      if (wait_error) break;
      buffer.commit(got);
    }
    if (!first_request && !core->enter(connection, ConnectionPhase::Head)) break;
    first_request = false;
    stream.expires_after(core->config.header_timeout);
    auto [read_error, n] = co_await bh::async_read_header(stream, buffer, header, kTuple);
    stream.expires_never();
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
    } else if (absolute && !(!absolute->empty() && host && equal_ignoring_ascii_case(trim_whitespace(*host), *absolute) &&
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
      exchange = co_await serve_router(core, *router, stream, buffer, header, client);
    } else {
      exchange = co_await serve_gateway(core, stream, buffer, header, client, frame);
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
  std::size_t discarded = 0;
  while (!ec && !core->stopping && discarded < kLingerLimit) {
    buffer.clear();
    stream.expires_after(kLingerTime);
    std::size_t n = 0;
    std::tie(ec, n) = co_await stream.async_read_some(buffer.prepare(kReadSize), kTuple);
    discarded += n;
  }
  stream.close();
}

// An exception that ends one connection: logged as an internal failure; the server goes on.
void report_connection_failure(std::exception_ptr error) {
  if (error) report_escaped_exception(error);
}

bool is_fatal_accept_error(const boost::system::error_code& ec) {
  return ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument ||
         ec == asio::error::not_socket || ec == asio::error::operation_not_supported;
}

const std::string& refusal_bytes(std::string_view message) {
  static const auto make = [](std::string_view text) {
    auto reply = to_http_response(error_response(503, text));
    reply.headers.emplace_back("Retry-After", "5");
    return serialize_reply(std::move(reply), false, false, 11).bytes;
  };
  static const std::string address_full = make(kTooManyConnectionsMessage);
  static const std::string server_full = make(kServerFullMessage);
  return message == kServerFullMessage ? server_full : address_full;
}

// 503 as far as the socket takes it without waiting, then the close.
template <class Socket>
void refuse_connection(Socket& socket, std::string_view message) {
  const auto& refusal = refusal_bytes(message);
  (void)::send(socket.native_handle(), refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  boost::system::error_code ignored;
  socket.shutdown(Socket::shutdown_send, ignored);
  socket.close(ignored);
}

awaitable<void> accept_loop(ServerCore* core, tcp::acceptor& acceptor, TaskTicket ticket) {
  asio::steady_timer back_off(core->ioc);
  while (!core->stopping) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(core->ioc), kTuple);
    if (core->stopping || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      if (is_fatal_accept_error(ec)) {
        core->report("kan inte ta emot anslutningar: " + ec.message());
        core->shut_down();
        co_return;
      }
      // Out of descriptors or memory, an aborted handshake: wait a little and go on.
      back_off.expires_after(kAcceptBackOff);
      co_await back_off.async_wait(kTuple);
      continue;
    }
    keep_from_children(socket.native_handle());
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::string address;
    bool loopback = false;
    if (const auto peer = socket.remote_endpoint(ignored); !ignored) {
      address = host_of_header(peer.address().to_string());
      loopback = peer.address().is_loopback() || is_loopback_address(address);
    }
    auto executor = socket.get_executor();
    auto refusal = ConnectionTable::Refusal::None;
    auto connection = core->open_connection(executor, address, loopback, refusal);
    if (refusal != ConnectionTable::Refusal::None) {
      // Refused at once, without waiting for its request, so the others keep being served.
      refuse_connection(socket, refusal == ConnectionTable::Refusal::ServerFull ? kServerFullMessage
                                                                                : kTooManyConnectionsMessage);
      continue;
    }
    if (!connection) co_return;  // stopping: the socket closes with this frame
    asio::co_spawn(executor, serve_connection(core, std::move(socket), TaskTicket(core, std::move(connection))),
                   report_connection_failure);
  }
}

// Runs the runtime on the calling thread until it stops. An exception that a handler lets escape
// (a library that throws inside its own read, a body source whose pull throws) would end the
// thread and, twice, leave nobody to answer: it is reported and the runtime goes on. The handler
// that threw is gone with its connection's coroutine, whose socket closes as it unwinds; the
// other connections are untouched.
void run_io(ServerCore& core) {
  while (true) {
    try {
      core.ioc.run();
      return;
    } catch (...) {
      core.report_escape(std::current_exception());
    }
  }
}

// The body of the server thread: hands the listeners to the runtime and runs it on this thread
// and one more until the server stops.
void run_http_server(const std::shared_ptr<ServerCore>& core, const std::shared_ptr<IoThreads>& io_threads) {
  {
    std::lock_guard lock(core->tasks_mutex);
    if (core->stopping) {
      core->listeners.clear();
      return;
    }
    for (auto& listener : core->listeners) {
      auto acceptor = std::make_unique<tcp::acceptor>(core->ioc);
      boost::system::error_code ec;
      const auto protocol = listener.is_ipv6() ? tcp::v6() : tcp::v4();
      acceptor->assign(protocol, static_cast<tcp::acceptor::native_handle_type>(listener.release()), ec);
      if (ec) {
        core->listeners.clear();
        core->acceptors.clear();
        core->stopping = true;
        core->report("kan inte ta emot anslutningar: " + ec.message());
        return;
      }
      core->acceptors.push_back(std::move(acceptor));
    }
    core->listeners.clear();
    core->tasks += core->acceptors.size();
  }
  for (auto& acceptor : core->acceptors) {
    asio::co_spawn(core->accept_strand, accept_loop(core.get(), *acceptor, TaskTicket(core.get(), nullptr)),
                   asio::detached);
  }
  io_threads->started();
  const auto second = spawn_named(std::string(kServerThreadName), [core = core, io_threads]() mutable {
    run_io(*core);
    core.reset();
    io_threads->ended();
  });
  if (!second) {
    io_threads->ended();
    core->report("kunde inte starta serverns körmiljö: " + display_text(second.error()));
    core->shut_down();
  }
  run_io(*core);
  if (!core->stopping) {
    core->shut_down();
    core->report("servern stannade");
  }
}

}  // namespace

std::vector<std::uint16_t> HttpServerHandle::ports() const { return impl_->ports; }

void HttpServerHandle::stop() {
  const auto& core = impl_->core;
  core->shut_down();
  core->wait_for_tasks();
  // Every connection has ended, so no request is left in the pool.
  core->pool.stop_and_wait();
  impl_->io_threads->wait();
}

std::size_t HttpServerHandle::blocking_threads() const { return impl_->core->pool.thread_count(); }
std::size_t HttpServerHandle::busy_blocking_threads() const { return impl_->core->pool.busy_count(); }
std::size_t HttpServerHandle::spooled_uploads() const {
  auto& places = *impl_->core->upload_places;
  std::lock_guard lock(places.mutex);
  return places.taken;
}

Result<HttpServerHandle, std::string> start_http_server(HttpServerConfig config) {
  auto main = bind_listener(config.address);
  if (!main) return fail(main.error());
  std::vector<Listener> listeners;
  listeners.push_back(std::move(*main));
  // With port 0 the twin takes the port the main listener actually got.
  std::string twin_address = config.address;
  if (const auto colon = twin_address.rfind(':'); colon != std::string::npos && twin_address.substr(colon + 1) == "0") {
    twin_address = twin_address.substr(0, colon + 1) + std::to_string(listeners.front().port());
  }
  if (auto twin = bind_ipv6_twin(twin_address)) listeners.push_back(std::move(*twin));

  if (!config.auth) {
    auto token = generate_operator_token();
    if (!token) return fail(token.error());
    config.auth = new_operator_auth(std::move(*token), false);
  }
  if (config.before_start) config.before_start();

  auto impl = std::make_shared<HttpServerHandle::Impl>();
  for (const auto& listener : listeners) impl->ports.push_back(listener.port());
  impl->core = std::make_shared<ServerCore>(std::move(config));
  impl->core->listeners = std::move(listeners);
  impl->io_threads = std::make_shared<IoThreads>();
  impl->io_threads->started();
  // The thread lets go of the server before it counts itself out, so that stop() returns only
  // when nothing but the handle holds it.
  auto body = [core = impl->core, io_threads = impl->io_threads]() mutable {
    run_http_server(core, io_threads);
    core.reset();
    io_threads->ended();
  };
  if (auto started = spawn_named(std::string(kServerThreadName), std::move(body)); !started) {
    panic("kunde inte starta serverns tråd: " + display_text(started.error()));
  }
  return HttpServerHandle(std::move(impl));
}

}  // namespace zx::http
