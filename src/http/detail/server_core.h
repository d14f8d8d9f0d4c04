#pragma once
// The server's shared state behind start_http_server: the runtime, the connection table and the
// record of each connection, the places of spooled uploads, and the hand-over of a task to the
// blocking pool. Internal to the http library.
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostics.h"
#include "core/panic.h"
#include "http/blocking_pool.h"
#include "http/body_budget.h"
#include "http/connection_limits.h"
#include "http/gateway.h"
#include "http/server.h"
#include "http/unknown_host.h"

namespace zx::http::detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;

inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// How long this machine's addresses and name are taken as read.
inline constexpr auto kMachineNamesFor = std::chrono::seconds(5);

// The whole 503 reply with `message` (one of the connection refusals) and Retry-After, closing.
const std::string& refusal_bytes(std::string_view message);
// Marks a socket close-on-exec (see listener.cpp).
void keep_from_children(int fd);
// The shares of the connection table; the overall cap below the descriptor limit unless set.
ConnectionShares connection_shares(const HttpServerConfig& config);

// The limits of the body budget from the server's configuration.
BodyBudgetLimits body_budget_limits(const HttpServerConfig& config);

// One accepted connection, as the server knows it so that stop() can end it. Everything but
// `executor` and `place` is touched only on that executor (its runtime, which one thread runs).
struct Connection {
  explicit Connection(asio::any_io_executor e) : executor(std::move(e)) {}

  asio::any_io_executor executor;
  // Its entry in the server's connection table, and its place there (moved by its own coroutine).
  ConnectionTable::Id id = 0;
  ConnectionTable::Place* place = nullptr;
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

struct ServerCore : std::enable_shared_from_this<ServerCore> {
  explicit ServerCore(HttpServerConfig c)
      : config(std::move(c)),
        pool(std::string(kServerThreadName), config.blocking_threads, config.blocking_idle_time,
             config.blocking_threads_kept_for_changes) {}

  HttpServerConfig config;

  // Accept loops and connections still running, and the connections among them. Declared before
  // the runtime: a coroutine destroyed with it still reports its end here.
  std::mutex tasks_mutex;
  std::condition_variable tasks_ended;
  std::size_t tasks = 0;
  std::map<ConnectionTable::Id, std::shared_ptr<Connection>> connections;
  ConnectionTable table{connection_shares(config)};
  std::atomic<bool> stopping{false};

  // What all bodies hold together: memory and the places of spooled uploads (shared with the
  // spooled bodies, which may outlive a request and the server).
  std::shared_ptr<BodyBudget> budget = std::make_shared<BodyBudget>(body_budget_limits(config));

  std::mutex machine_mutex;
  MachineNames machine;
  std::vector<std::string> listening;  // the listeners' bound addresses, set once they are taken over
  std::optional<std::chrono::steady_clock::time_point> machine_read;

  std::mutex escape_mutex;
  bool escape_reported = false;
  std::chrono::steady_clock::time_point last_escape_report;

  // Two runtimes, each run by one I/O thread: the accept loops and half of the connections on
  // `ioc`, the other half on `second_ioc`. A connection stays on the runtime it was accepted onto,
  // so the two threads share no queue and no lock while they serve.
  asio::io_context ioc{1};
  asio::io_context second_ioc{1};
  // Keeps the second runtime running while none of its connections is waiting on it, until the
  // server stops (released on its own thread).
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> second_work{second_ioc.get_executor()};
  std::atomic<bool> second_running{false};  // set once its thread runs it
  std::size_t accepted = 0;                 // on `accept_strand`
  BlockingPool pool;
  std::vector<Listener> listeners;  // until the server thread hands them to the runtime
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;  // used only on `accept_strand`
  asio::strand<asio::io_context::executor_type> accept_strand{ioc.get_executor()};
  // Requests begun, counted for the heap's give-back once the server is quiet, whose timer runs
  // on `accept_strand`.
  std::atomic<std::uint64_t> requests_begun{0};
  asio::steady_timer quiet_timer{accept_strand};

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
        connection->place = admission.place;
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
  // Takes no lock: a request moves its connection two or three times.
  static bool enter(const Connection& connection, ConnectionPhase phase) {
    return connection.place->enter(phase, std::chrono::steady_clock::now());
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
    MachineNames names = machine;
    names.listening = listening;
    return names;
  }

  // A body of `connection` joins the budget; should it have to give way, the connection ends with
  // the 503 that says so.
  BodyBudget::Hold join_budget(const Connection& connection, const std::string& address, bool loopback,
                               std::uint64_t limit, std::uint64_t expected) {
    std::shared_ptr<Connection> shared;
    {
      std::lock_guard lock(tasks_mutex);
      if (const auto it = connections.find(connection.id); it != connections.end()) shared = it->second;
    }
    BodyBudget::Ender end;
    if (shared) {
      end = [weak = std::weak_ptr<Connection>(shared)] {
        if (auto c = weak.lock()) asio::post(c->executor, [c] { c->end(refusal_bytes(kGaveWayMessage)); });
      };
    }
    return budget->join(address, loopback, limit, expected, std::chrono::steady_clock::now(), std::move(end));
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
      quiet_timer.cancel();
    });
    asio::post(second_ioc, [this] { second_work.reset(); });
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

// Runs `task` on the blocking pool and resumes the coroutine on its own executor with the result,
// or with none when the task threw (the exception is reported; the server goes on).
// Plain functions, not coroutines: g++ 12 miscompiles init-captures inside coroutine bodies, so
// every lambda that owns request data is made here.
template <class R>
awaitable<std::optional<R>> run_blocking(ServerCore* core, std::function<R()> task,
                                         BlockingPool::Kind kind = BlockingPool::Kind::Read) {
  auto holder = core->shared_from_this();
  auto initiate = [holder, task = std::move(task), kind](auto handler) mutable {
    // The runtime the coroutine resumes on keeps running until the result is there.
    auto work = asio::make_work_guard(asio::get_associated_executor(handler, holder->ioc.get_executor()));
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    holder->pool.post(
        [holder, task = std::move(task), shared, work = std::move(work)]() mutable {
          std::optional<R> result;
          try {
            // A server that stops runs no more requests; the connection learns it with none.
            if (!holder->stopping) result.emplace(task());
          } catch (...) {
            // The panic entry names this thread; the request gets the 500 reply.
            report_escaped_exception(std::current_exception());
          }
          auto executor = asio::get_associated_executor(*shared, holder->ioc.get_executor());
          asio::post(executor,
                     [shared, result = std::move(result)]() mutable { std::move (*shared)(std::move(result)); });
        },
        kind);
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<R>)>(std::move(initiate),
                                                                                     asio::use_awaitable);
}

}  // namespace zx::http::detail
