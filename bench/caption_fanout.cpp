// Caption fan-out: the real server with the caption stream, N viewers on loopback reading it, and
// a publisher sending translations at a fixed rate. Each event carries its publish time; every
// viewer measures publish -> receive. A second run adds one viewer that never reads.
// Built with everything else; run by bench/caption-fanout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "captions/live_stream.h"
#include "http/query.h"
#include "http/server.h"
#include "translation/caption.h"
#include "translation/event_bus.h"

using namespace zx;
using Clock = std::chrono::steady_clock;

namespace {

// Looks for the first line of the process status that starts with `field`, so the colon belongs in
// the argument. `atol` skips the padding after it and stops at the unit: "VmRSS:   5120 kB" gives
// 5120. A field that is not there gives -1.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

// Opens a blocking connection and sends the stream request, but reads nothing; the caller owns the
// descriptor and must close it. A failed connect ends the whole program, as a run with fewer
// viewers would not match its expected count.
int connect_viewer(std::uint16_t port, int receive_buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before connecting, because the window offered in the handshake depends on it. 0 keeps the
  // system's default.
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  const std::string request = "GET /live/stream?lang=fa HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

struct Run {
  std::vector<double> latencies_ms;
  // Readings due from the reading viewers alone; a stalled viewer is not counted.
  std::size_t expected = 0;
  long rss_before = 0;
  long rss_after = 0;
};

// One run: `viewers` reading viewers (and one stalled one when asked) for `seconds` at `rate`.
Run run(std::uint16_t port, const std::shared_ptr<zx::translation::EventBus>& bus, int viewers, bool stalled,
        int seconds, int rate) {
  Run result;
  std::vector<int> fds;
  const int ep = ::epoll_create1(0);
  for (int i = 0; i < viewers; ++i) {
    const int fd = connect_viewer(port, 0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    fds.push_back(fd);
  }
  // Never added to the epoll set, so nobody drains it, and its small receive buffer fills early.
  const int stalled_fd = stalled ? connect_viewer(port, 4096) : -1;
  std::this_thread::sleep_for(std::chrono::seconds(1));  // every stream subscribed
  // Server and viewers share this process, so both RSS figures include the reader's own buffers
  // and latencies.
  result.rss_before = status_kib("VmRSS:");

  std::atomic<bool> done{false};
  std::vector<double> latencies;
  // Reserved up front so that no reallocation falls inside the measurement; the defaults give 500
  // * 60 * 10 = 300,000 entries.
  latencies.reserve(static_cast<std::size_t>(viewers) * seconds * rate);
  std::thread reader([&] {
    // Unparsed text per viewer, indexed by descriptor, which must therefore stay below 65536.
    std::vector<std::string> pending(65536);
    epoll_event events[256];
    char buffer[65536];
    while (!done) {
      // The 100 ms timeout lets the loop notice `done` when no events arrive.
      const int n = ::epoll_wait(ep, events, 256, 100);
      // One reading for the whole batch, so the time spent parsing one viewer's data is not
      // charged to the next.
      const auto now = Clock::now().time_since_epoch().count();
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        const auto got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) continue;
        auto& text = pending[static_cast<std::size_t>(fd)];
        text.append(buffer, static_cast<std::size_t>(got));
        // The publish time travels as the caption text: "text":"t<nanoseconds>"
        std::size_t pos;
        // The marker is 9 characters long, hence the 9 that leads to the digits; `atoll` stops at
        // the closing quote.
        while ((pos = text.find("\"text\":\"t")) != std::string::npos) {
          const auto sent = std::atoll(text.c_str() + pos + 9);
          latencies.push_back(static_cast<double>(now - sent) / 1e6);
          text.erase(0, pos + 9);
        }
        // Bounds the leftovers, while the kept tail lets a marker split over two reads still
        // match.
        if (text.size() > 4096) text.erase(0, text.size() - 64);
      }
    }
  });

  // A rate of 10 gives 100,000,000 ns; the rate must be above 0.
  const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
  auto next = Clock::now();
  std::uint64_t id = 0;
  for (int i = 0; i < seconds * rate; ++i) {
    // Deadlines advance from the previous deadline, not from the wake-up, so a late publish does
    // not slow the overall rate.
    next += period;
    std::this_thread::sleep_until(next);
    zx::translation::CaptionLine line{"fa", "t" + std::to_string(Clock::now().time_since_epoch().count()),
                               {}, std::nullopt, ++id, true, false};
    bus->publish_translation(line);
  }
  // Time for the last events to arrive before the reader is told to stop.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  done = true;
  // `latencies` has no lock: it may be touched here only after the join.
  reader.join();
  // Read while the sockets are still open, so memory held for a stalled viewer is included.
  result.rss_after = status_kib("VmRSS:");
  result.expected = static_cast<std::size_t>(viewers) * seconds * rate;
  result.latencies_ms = std::move(latencies);
  for (int fd : fds) ::close(fd);
  if (stalled_fd >= 0) ::close(stalled_fd);
  ::close(ep);
  return result;
}

// Takes the run by value, since it sorts the latencies in place.
void report(const char* name, Run r) {
  auto& l = r.latencies_ms;
  std::sort(l.begin(), l.end());
  // The value at index p * size, rounded down: with 4 readings p50 is index 2 and p99 is index 3.
  // `min` keeps the index in range.
  auto pct = [&](double p) { return l.empty() ? 0.0 : l[std::min(l.size() - 1, static_cast<std::size_t>(p * l.size()))]; };
  std::printf("%-26s received %zu/%zu  p50 %.2f ms  p99 %.2f ms  max %.2f ms  RSS %ld -> %ld KiB\n", name, l.size(),
              r.expected, pct(0.5), pct(0.99), l.empty() ? 0.0 : l.back(), r.rss_before, r.rss_after);
}

}  // namespace

int main(int argc, char** argv) {
  const int viewers = argc > 1 ? std::atoi(argv[1]) : 500;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const int rate = argc > 3 ? std::atoi(argv[3]) : 10;
  // Each viewer costs two descriptors here, its own end and the server's, so 500 viewers already
  // come close to a usual soft limit of 1024.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  auto bus = std::make_shared<zx::translation::EventBus>();
  auto streams = std::make_shared<captions::CaptionStreams>(captions::system_stream_timers(), 100000);
  http::HttpServerConfig config;
  // Port 0 lets the system choose a free port, which is read back once the server has started.
  config.address = "127.0.0.1:0";
  // Every viewer comes from the one loopback address.
  config.connections_per_loopback_address = 1'000'000;
  config.dispatcher = [](http::ApiRequest) { return http::not_found_response(); };
  http::Router router;
  router.claims = [](std::string_view path) { return path == "/live/stream"; };
  // The handler holds its own shared references to the bus and the streams.
  router.handle = [bus, streams](http::RouteRequest request) { return streams->live_stream(bus, request); };
  config.routers.push_back(std::move(router));
  auto server = http::start_http_server(std::move(config));
  if (!server) {
    std::fprintf(stderr, "fel: %s\n", server.error().c_str());
    return 1;
  }
  const auto port = server->ports()[0];
  // The size comes from a sample caption published before any viewer connects.
  std::printf("%d viewers, %d events/s for %d s (lang=fa, ~%zu bytes per event)\n", viewers, rate, seconds,
              bus->publish_translation({"fa", "t0", {}, std::nullopt, 0, true, false})->data.size() + 40);
  // Both runs use the same server and bus, one after the other, so the second starts from the
  // memory the first left behind.
  report("all reading:", run(port, bus, viewers, false, seconds, rate));
  report("one viewer stalled:", run(port, bus, viewers, true, seconds, rate));
  // VmHWM is the highest RSS of the process so far, across both runs.
  std::printf("peak RSS %ld KiB, open streams at the end %zu\n", status_kib("VmHWM:"), streams->open_streams());
  server->stop();
  return 0;
}
