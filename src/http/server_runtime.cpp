// The server's runtime: the accept loop on each listener, the I/O threads, start and stop.
// Listeners are bound in listener.cpp; a connection's requests are served in detail/connection.cpp.
#include "http/server.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <thread>

#include "core/panic.h"
#include "core/shared.h"
#include "core/worker.h"
#include "http/detail/connection.h"
#include "http/detail/server_core.h"

namespace zx::http {

namespace detail {

namespace {

constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);

}  // namespace

BodyBudgetLimits body_budget_limits(const HttpServerConfig& config) {
  BodyBudgetLimits limits;
  limits.memory = config.bodies_in_memory;
  limits.uploads = config.spooled_uploads;
  limits.uploads_per_address = config.spooled_uploads_per_address;
  limits.uploads_per_loopback_address = config.spooled_uploads_per_loopback_address;
  limits.fair_rate = config.fair_rate;
  limits.give_way_after = config.give_way_after;
  return limits;
}

ConnectionShares connection_shares(const HttpServerConfig& config) {
  ConnectionShares shares;
  shares.per_address = config.connections_per_address;
  shares.per_loopback_address = config.connections_per_loopback_address;
  shares.overall = config.max_connections;
  shares.head_grace = config.connection_head_grace;
  if (shares.overall == 0) {
    rlimit limit{};
    shares.overall = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? overall_connection_cap(limit.rlim_cur)
                         : overall_connection_cap(1024);
  }
  return shares;
}

namespace {

bool is_fatal_accept_error(const boost::system::error_code& ec) {
  return ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument ||
         ec == asio::error::not_socket || ec == asio::error::operation_not_supported;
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

// The runtime the next connection goes to: they take turns (all on the first while the second
// has no thread). Each runtime has one thread, so a connection needs no strand of its own.
asio::io_context& next_runtime(ServerCore* core) {
  return core->second_running && core->accepted++ % 2 == 1 ? core->second_ioc : core->ioc;
}

// Admits an accepted connection and starts serving it, or refuses it at once; false when the
// server stops.
bool place_connection(ServerCore* core, tcp::socket socket) {
  keep_from_children(socket.native_handle());
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  ClientAddress client;
  std::string address;
  bool loopback = false;
  if (const auto peer = socket.remote_endpoint(ignored); !ignored) {
    client.ip = peer.address().to_string();
    client.port = peer.port();
    address = host_of_header(client.ip);
    loopback = peer.address().is_loopback() || is_loopback_address(address);
  }
  auto executor = socket.get_executor();
  auto refusal = ConnectionTable::Refusal::None;
  auto connection = core->open_connection(executor, address, loopback, refusal);
  if (refusal != ConnectionTable::Refusal::None) {
    // Refused at once, without waiting for its request, so the others keep being served.
    refuse_connection(socket, refusal == ConnectionTable::Refusal::ServerFull ? kServerFullMessage
                                                                              : kTooManyConnectionsMessage);
    return true;
  }
  if (!connection) return false;  // stopping: the socket closes here
  spawn_connection(core, std::move(socket), TaskTicket(core, std::move(connection)), std::move(client));
  return true;
}

// Connections taken from the system's queue in one go after an awaited accept: all that wait, up
// to a full queue (the listen backlog). Each awaited accept resumes only after everything else
// the runtime had queued (every connection with a request to answer), so a hall that opens a
// thousand connections at once, let in a part per round of the whole runtime, would have its last
// phones wait for many rounds of the first ones' requests; let in at once, each waits about one.
// A round's admissions stay bounded by the queue and the connection table's cap.
constexpr int kAcceptBatch = 4096;

awaitable<void> accept_loop(ServerCore* core, tcp::acceptor& acceptor, TaskTicket ticket) {
  asio::steady_timer back_off(core->ioc);
  while (!core->stopping) {
    auto [ec, socket] = co_await acceptor.async_accept(next_runtime(core).get_executor(), kTuple);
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
    if (!place_connection(core, std::move(socket))) co_return;
    // What else waits in the queue, without waiting: the listener does not block. An error here
    // (none waiting, or a real one) leaves it to the awaited accept above.
    for (int taken = 0; taken < kAcceptBatch && !core->stopping; ++taken) {
      boost::system::error_code more_ec;
      auto more = acceptor.accept(next_runtime(core).get_executor(), more_ec);
      if (more_ec) break;
      if (!place_connection(core, std::move(more))) co_return;
    }
  }
}

// Gives the heap's free memory back to the system once no request has begun for the quiet time,
// and then not again until requests have come: while they come, the memory replies and bodies
// free stays for the next ones (keep_heap_for_replies), and a burst's worth does not stay for good.
awaitable<void> give_back_heap_when_quiet(ServerCore* core, TaskTicket ticket) {
  std::uint64_t seen = core->requests_begun.load(std::memory_order_relaxed);
  bool given_back = true;  // nothing has been kept yet
  while (!core->stopping) {
    core->quiet_timer.expires_after(core->config.heap_kept_while_quiet);
    auto [ec] = co_await core->quiet_timer.async_wait(kTuple);
    if (ec || core->stopping) co_return;
    const auto begun = core->requests_begun.load(std::memory_order_relaxed);
    if (begun != seen) {
      seen = begun;
      given_back = false;
      continue;
    }
    if (given_back) continue;
    given_back = true;
    if (core->config.give_back_heap) {
      core->config.give_back_heap();
    } else {
      ::malloc_trim(0);
    }
  }
}

// Runs the runtime on the calling thread until it stops. An exception that a handler lets escape
// (a library that throws inside its own read, a body source whose pull throws) would end the
// thread and, twice, leave nobody to answer: it is reported and the runtime goes on. The handler
// that threw is gone with its connection's coroutine, whose socket closes as it unwinds; the
// other connections are untouched.
void run_io(ServerCore& core, asio::io_context& runtime) {
  while (true) {
    try {
      runtime.run();
      return;
    } catch (...) {
      core.report_escape(std::current_exception());
    }
  }
}

// The body of the server thread: hands the listeners to the first runtime and runs it on this
// thread, and the second runtime on one more thread, kept in `second`, until the server stops.
void run_http_server(const std::shared_ptr<ServerCore>& core, const Shared<Worker>& second) {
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
      // Known to the runtime as non-blocking too, so an accept without waiting never blocks.
      if (!ec) acceptor->non_blocking(true, ec);
      if (ec) {
        core->listeners.clear();
        core->acceptors.clear();
        core->stopping = true;
        core->report("kan inte ta emot anslutningar: " + ec.message());
        return;
      }
      if (const auto bound = acceptor->local_endpoint(ec); !ec) {
        std::lock_guard machine_lock(core->machine_mutex);
        core->listening.push_back(bound.address().to_string());
      }
      core->acceptors.push_back(std::move(acceptor));
    }
    core->listeners.clear();
    core->tasks += core->acceptors.size() + 1;
  }
  for (auto& acceptor : core->acceptors) {
    asio::co_spawn(core->accept_strand, accept_loop(core.get(), *acceptor, TaskTicket(core.get(), nullptr)),
                   asio::detached);
  }
  asio::co_spawn(core->accept_strand, give_back_heap_when_quiet(core.get(), TaskTicket(core.get(), nullptr)),
                 asio::detached);
  if (core->config.io_threads < 2) {
    run_io(*core, core->ioc);
    if (!core->stopping) {
      core->shut_down();
      core->report("servern stannade");
    }
    return;
  }
  // The thread lets go of the server before its end mark is set.
  Worker other = Worker::start(std::string(kServerThreadName), [core = core](const StopToken&) mutable {
    run_io(*core, core->second_ioc);
    core.reset();
  });
  const auto failure = other.start_error();
  second.replace(std::move(other));
  if (failure) {
    core->report("kunde inte starta serverns körmiljö: " + display_text(*failure));
    core->shut_down();
  } else {
    core->second_running = true;
  }
  run_io(*core, core->ioc);
  if (!core->stopping) {
    core->shut_down();
    core->report("servern stannade");
  }
}

}  // namespace

}  // namespace detail

struct HttpServerHandle::Impl {
  std::shared_ptr<detail::ServerCore> core;
  // The two I/O threads: the server thread, and the one it starts.
  Worker server_thread;
  Shared<Worker> second_thread;
  std::vector<std::uint16_t> ports;
};

std::vector<std::uint16_t> HttpServerHandle::ports() const { return impl_->ports; }

void HttpServerHandle::stop() {
  const auto& core = impl_->core;
  core->shut_down();
  core->wait_for_tasks();
  // Every connection has ended, so no request is left in the pool.
  core->pool.stop_and_wait();
  impl_->server_thread.wait();  // it has put the second in place before it ran the runtime
  impl_->second_thread.lock()->wait();
}

std::size_t io_thread_count(std::size_t configured) {
  std::size_t cores = 0;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = static_cast<std::size_t>(CPU_COUNT(&allowed));
  if (cores == 0) cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted = configured == 0 ? 2 : configured;
  return std::clamp<std::size_t>(std::min(wanted, cores), 1, 2);
}

std::size_t HttpServerHandle::io_threads() const { return impl_->core->config.io_threads; }

std::size_t HttpServerHandle::blocking_threads() const { return impl_->core->pool.thread_count(); }
std::size_t HttpServerHandle::busy_blocking_threads() const { return impl_->core->pool.busy_count(); }
std::size_t HttpServerHandle::spooled_uploads() const { return impl_->core->budget->uploads_held(); }
std::uint64_t HttpServerHandle::bodies_in_memory() const { return impl_->core->budget->memory_held(); }

namespace {

// Once per process, before the first request: the heap keeps the memory replies and bodies free
// for the next ones instead of giving it back to the system after each, which the next would fault
// in again page by page. glibc by default trims a heap whose free top passes 128 KiB and serves
// blocks from 128 KiB up with mappings of their own, made and unmade (and faulted in) per
// block; here blocks up to 32 MiB (the most glibc takes) come from the heap, and a heap keeps up
// to 16 MiB free at its top: several times the largest reply or body with what is made of it (a
// camera frame), and no more. The main heap gives what it keeps back once the server is quiet
// (give_back_heap_when_quiet); a thread's heap keeps at most this. Set by hand
// (MALLOC_TRIM_THRESHOLD_, MALLOC_MMAP_THRESHOLD_), the environment's values stay.
constexpr int kHeapBlockMostSize = 32 * 1024 * 1024;
constexpr int kHeapKeptFree = 16 * 1024 * 1024;

void keep_heap_for_replies() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("MALLOC_TRIM_THRESHOLD_") == nullptr) ::mallopt(M_TRIM_THRESHOLD, kHeapKeptFree);
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) ::mallopt(M_MMAP_THRESHOLD, kHeapBlockMostSize);
  });
}

}  // namespace

Result<HttpServerHandle, std::string> start_http_server(HttpServerConfig config) {
  keep_heap_for_replies();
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

  config.io_threads = io_thread_count(config.io_threads);
  auto impl = std::make_shared<HttpServerHandle::Impl>();
  for (const auto& listener : listeners) impl->ports.push_back(listener.port());
  impl->core = std::make_shared<detail::ServerCore>(std::move(config));
  impl->core->listeners = std::move(listeners);
  // The thread lets go of the server before its end mark is set, so that stop() returns only when
  // nothing but the handle holds it.
  auto body = [core = impl->core, second = impl->second_thread](const StopToken&) mutable {
    detail::run_http_server(core, second);
    core.reset();
  };
  impl->server_thread = Worker::start(std::string(kServerThreadName), std::move(body));
  if (auto failure = impl->server_thread.start_error()) {
    panic("kunde inte starta serverns tråd: " + display_text(*failure));
  }
  return HttpServerHandle(std::move(impl));
}

}  // namespace zx::http
