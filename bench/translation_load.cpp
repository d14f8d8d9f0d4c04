// Translation under load: the real server and dispatcher with a translation service on loopback
// that answers after a fixed delay, or never. Three measurements:
//   listen: phones poll GET "/api/listen" every 800 ms over the five language pairs while the live
//           slide changes every few seconds; counted are the service calls per text and pair, the
//           polls that waited for their own pair's call, and the latency of all other polls.
//   slides: GET "/api/state" in a loop while POST "/api/translate/slides" translates every line
//           of a long running order against the same kind of service.
//   hung:   phones poll the fa→sv listen feed every 800 ms while the service accepts every call
//           and never answers, and the operator presses POST "/api/next" ten times a second (a new
//           text to translate each time); the latency of the presses and of the polls, and of a
//           phone opening the listen page and its first poll.
//   refusing: the service refuses one target language (400 "fa is not supported") and serves
//           the others; phones poll every pair while the operator sends a sermon line every few
//           seconds; counted are refused polls, the lines that reached Arabic and Spanish, and
//           the feeds of those two that stood untranslated once their translation was due.
//   pace:   sermon lines at the pace of speech (one every 500 ms) against a service slower than
//           the speech (900 ms); phones poll every 800 ms; counted are the samples that show a
//           translation, and any that show an older line after a newer one.
//   silent: the service never answers one target language (Persian), or answers it a byte a
//           second ("trickle"), and answers the others at once; the operator sends a sermon line
//           every few seconds; measured are the operator's wait and the time each line takes to
//           show in Arabic and Spanish in the hall and on their listen feeds.
// Built with everything else; run by bench/translation-load.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/context.h"
#include "api/loopback_server.h"
#include "api/translation_state.h"
#include "bibles/module.h"
#include "http/server.h"
#include "presenter/navigation.h"
#include "presenter/presenter.h"
#include "songs/ccli_types.h"
#include "songs/library_handle.h"

using namespace zx;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(static_cast<double>(values.size()) * p))];
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on a connection of its own; the reply's status (0 on failure) and body.
struct Reply {
  int status = 0;
  std::string body;
};
Reply ask_reply(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body = "");

// The reply's body, empty on failure.
std::string ask(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body = "") {
  return ask_reply(port, method, target, body).body;
}

Reply ask_reply(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (method == "POST") request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[8192];
  for (;;) {
    const auto got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  const auto head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos || !reply.starts_with("HTTP/1.1 ")) return {};
  return Reply{std::atoi(reply.c_str() + 9), reply.substr(head_end + 4)};
}

// A translation service answering "[target] q" after `delay`, one thread per connection; it
// records every call with its text, target and the time it was answered.
class SlowTranslator {
 public:
  struct Call {
    std::string q;
    std::string source;
    std::string target;
    Clock::time_point start;
    Clock::time_point end;
  };

  // What the service does with the calls for its special target.
  enum class Special { Refuse, Silent, Trickle };
  // A negative delay never answers: each call is held until the translator goes. A call for
  // `special_target` is refused with 400 and the service's reason, held unanswered, or answered
  // a byte a second.
  explicit SlowTranslator(std::chrono::milliseconds delay, std::string special_target = "",
                          Special special = Special::Refuse)
      : delay_(delay), refused_target_(std::move(special_target)), special_(special) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 128);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        ++serving_;
        std::thread([this, client] {
          serve(client);
          --serving_;
        }).detach();
      }
    });
  }
  ~SlowTranslator() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    while (serving_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/translate"; }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve(int client) {
    const auto start = Clock::now();
    std::string data;
    char buffer[8192];
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
      const auto got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<std::size_t>(got));
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        auto at = data.find("Content-Length:");
        if (at == std::string::npos) at = data.find("content-length:");
        if (at != std::string::npos) length = std::strtoul(data.c_str() + at + 15, nullptr, 10);
      }
      if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
    }
    std::string q;
    std::string source;
    std::string target;
    if (head_end != std::string::npos) {
      const auto body = nlohmann::json::parse(data.substr(head_end + 4), nullptr, false);
      if (body.is_object()) {
        q = body.value("q", "");
        source = body.value("source", "");
        target = body.value("target", "");
      }
    }
    const bool special = !refused_target_.empty() && target == refused_target_;
    if (delay_.count() < 0 || (special && special_ == Special::Silent)) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(Call{q, source, target, start, start});
      }
      while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::close(client);
      return;
    }
    std::this_thread::sleep_for(delay_);
    const bool refused = special && special_ == Special::Refuse;
    const std::string reply_body = refused ? nlohmann::json{{"error", target + " is not supported"}}.dump()
                                           : nlohmann::json{{"translatedText", "[" + target + "] " + q}}.dump();
    const std::string reply = std::string(refused ? "HTTP/1.1 400 Bad Request" : "HTTP/1.1 200 OK") +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(reply_body.size()) + "\r\nConnection: close\r\n\r\n" + reply_body;
    if (special && special_ == Special::Trickle) {
      for (std::size_t i = 0; i < reply.size() && !stopping_; ++i) {
        if (::send(client, reply.data() + i, 1, MSG_NOSIGNAL) != 1) break;
        for (int tick = 0; tick < 50 && !stopping_; ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } else {
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::close(client);
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{q, source, target, start, Clock::now()});
  }

  std::chrono::milliseconds delay_;
  std::string refused_target_;
  Special special_ = Special::Refuse;
  std::atomic<bool> stopping_{false};
  std::atomic<int> serving_{0};
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// The machine's own noise beside a measurement: GET "/health" (no presenter, no translation)
// every 50 ms until `stop`, each time in `times`.
std::thread probe_noise(std::uint16_t port, const std::atomic<bool>& stop, std::vector<double>& times) {
  return std::thread([port, &stop, &times] {
    while (!stop) {
      const auto t0 = Clock::now();
      ask(port, "GET", "/health");
      times.push_back(ms_since(t0, Clock::now()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

struct Server {
  api::SharedPresenter presenter;
  api::BroadcastContext context;
  std::optional<http::HttpServerHandle> handle;
  std::uint16_t port = 0;
};

std::unique_ptr<Server> start_server(std::vector<zx::model::Slide> slides, const std::string& translator_url,
                                     const std::filesystem::path& data) {
  auto server = std::make_unique<Server>();
  auto p = presenter::new_presenter_in("Högmässa", data / "media");
  for (std::size_t i = 0; i < slides.size(); ++i) p.slide_items.push_back("item-" + std::to_string(i + 1));
  p.translations.resize(slides.size());
  p.clips.resize(slides.size());
  p.slides = std::move(slides);
  server->presenter = api::SharedPresenter(std::move(p));
  api::StoragePaths paths;
  paths.data_dir = data;
  server->context = api::build_http_state(std::nullopt, {}, paths, std::nullopt);
  zx::translation::TranslateSettings settings;
  settings.endpoint = translator_url;
  server->context.translate.replace(api::make_translation_state(data, settings));
  auto state = std::make_shared<api::ServerState>(api::ServerState{server->presenter, std::nullopt, server->context});
  auto started = api::start_loopback_server(state);
  if (!started) {
    std::fprintf(stderr, "fel: %s\n", started.error().c_str());
    std::exit(1);
  }
  server->handle = *started;
  server->port = server->handle->ports().front();
  return server;
}

zx::model::Slide text_slide(std::vector<std::string> lines) {
  zx::model::Slide slide;
  slide.title = "Psalm";
  slide.body = std::move(lines);
  return slide;
}

void listen_run(int phones, double seconds, int slide_seconds, int delay_ms, const std::filesystem::path& data) {
  SlowTranslator translator{std::chrono::milliseconds(delay_ms)};
  std::vector<zx::model::Slide> slides;
  for (int i = 0; i < 100; ++i) slides.push_back(text_slide({"Vers " + std::to_string(i + 1), "Guds nåd är stor"}));
  auto server = start_server(std::move(slides), translator.url(), data);
  const char* pairs[5][2] = {{"sv", "fa"}, {"sv", "ar"}, {"sv", "es"}, {"fa", "sv"}, {"ar", "sv"}};

  struct Poll {
    int pair;
    std::string source;
    Clock::time_point start;
    Clock::time_point end;
  };
  std::mutex mutex;
  std::vector<Poll> polls;
  std::atomic<bool> stop{false};
  const auto begin = Clock::now();
  std::vector<std::thread> threads;
  for (int phone = 0; phone < phones; ++phone) {
    threads.emplace_back([&, phone] {
      const int pair = phone % 5;
      const std::string target = std::string("/api/listen?from=") + pairs[pair][0] + "&to=" + pairs[pair][1];
      // Phones start spread over the interval, as they would in a hall.
      std::this_thread::sleep_for(std::chrono::milliseconds(800 * phone / phones));
      auto next = Clock::now();
      while (!stop) {
        const auto t0 = Clock::now();
        const auto body = nlohmann::json::parse(ask(server->port, "GET", target), nullptr, false);
        const auto t1 = Clock::now();
        {
          std::lock_guard lock(mutex);
          polls.push_back(Poll{pair, body.is_object() ? body.value("source", "") : "", t0, t1});
        }
        next += std::chrono::milliseconds(800);
        std::this_thread::sleep_until(next);
      }
    });
  }
  std::vector<double> baseline;
  std::thread health = probe_noise(server->port, stop, baseline);
  int changes = 0;
  while (ms_since(begin, Clock::now()) < seconds * 1000) {
    std::this_thread::sleep_for(std::chrono::seconds(slide_seconds));
    presenter::next_slide(*server->presenter.lock());
    ++changes;
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  health.join();
  server->handle->stop();

  const auto calls = translator.calls();
  std::map<std::string, int> per_key;
  for (const auto& call : calls) ++per_key[call.source + "|" + call.target + "|" + call.q];
  int most = 0;
  for (const auto& [key, count] : per_key) most = std::max(most, count);
  // A poll waited for its own pair's call when a call for its text and target ran during it.
  std::vector<double> waited;
  std::vector<double> others;
  for (const auto& poll : polls) {
    const std::string from = pairs[poll.pair][0];
    const std::string to = pairs[poll.pair][1];
    bool own_call = false;
    for (const auto& call : calls) {
      if (call.source == from && call.target == to && call.q == poll.source && call.start < poll.end &&
          call.end > poll.start) {
        own_call = true;
      }
    }
    (own_call ? waited : others).push_back(ms_since(poll.start, poll.end));
  }
  std::printf("listen: %d phones, %.0f s, slide every %d s (%d changes), service %d ms\n", phones, seconds, slide_seconds,
              changes, delay_ms);
  std::printf("  service calls: %zu for %zu text×pair keys, at most %d per key\n", calls.size(), per_key.size(), most);
  std::printf("  polls waiting for their own pair's call: %zu, max %.1f ms\n", waited.size(),
              waited.empty() ? 0.0 : *std::max_element(waited.begin(), waited.end()));
  std::printf("  all other polls: %zu, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", others.size(), percentile(others, 0.5),
              percentile(others, 0.99), others.empty() ? 0.0 : *std::max_element(others.begin(), others.end()));
  std::printf("  GET /health meanwhile (the machine's noise): %zu, p50 %.2f ms, p99 %.2f ms\n", baseline.size(),
              percentile(baseline, 0.5), percentile(baseline, 0.99));
}

void slides_run(int lines, int delay_ms, const std::filesystem::path& data) {
  SlowTranslator translator{std::chrono::milliseconds(delay_ms)};
  std::vector<zx::model::Slide> slides;
  for (int i = 0; i < lines / 4; ++i) {
    slides.push_back(text_slide({"Rad " + std::to_string(4 * i + 1), "Rad " + std::to_string(4 * i + 2),
                                 "Rad " + std::to_string(4 * i + 3), "Rad " + std::to_string(4 * i + 4)}));
  }
  auto server = start_server(std::move(slides), translator.url(), data);
  std::vector<double> idle_ms;  // the same requests with no translation running
  for (int i = 0; i < 400; ++i) {
    const auto s0 = Clock::now();
    ask(server->port, "GET", "/api/state");
    idle_ms.push_back(ms_since(s0, Clock::now()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::atomic<bool> done{false};
  std::string reply;
  const auto t0 = Clock::now();
  std::thread translating([&] {
    reply = ask(server->port, "POST", "/api/translate/slides", R"({"source":"sv","target":"fa"})");
    done = true;
  });
  std::vector<double> state_ms;
  while (!done) {
    const auto s0 = Clock::now();
    const auto body = ask(server->port, "GET", "/api/state");
    state_ms.push_back(ms_since(s0, Clock::now()));
    if (body.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  translating.join();
  const double total = ms_since(t0, Clock::now());
  server->handle->stop();
  std::printf("slides: %d lines against a %d ms service: %.1f s, reply %s\n", lines, delay_ms, total / 1000, reply.c_str());
  std::printf("  GET /api/state meanwhile: %zu requests, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", state_ms.size(),
              percentile(state_ms, 0.5), percentile(state_ms, 0.99),
              state_ms.empty() ? 0.0 : *std::max_element(state_ms.begin(), state_ms.end()));
  std::printf("  GET /api/state before, with no translation: %zu requests, p50 %.2f ms, p99 %.2f ms\n", idle_ms.size(),
              percentile(idle_ms, 0.5), percentile(idle_ms, 0.99));
}

void hung_run(int phones, double seconds, const std::filesystem::path& data) {
  SlowTranslator translator{std::chrono::milliseconds(-1)};
  std::vector<zx::model::Slide> slides;
  for (int i = 0; i < 2000; ++i) slides.push_back(text_slide({"Rad " + std::to_string(i + 1), "Guds nåd är stor"}));
  auto server = start_server(std::move(slides), translator.url(), data);
  std::mutex mutex;
  std::vector<double> polls;
  std::size_t failed_polls = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int phone = 0; phone < phones; ++phone) {
    threads.emplace_back([&, phone] {
      std::this_thread::sleep_for(std::chrono::milliseconds(800 * phone / phones));
      auto next = Clock::now();
      while (!stop) {
        const auto t0 = Clock::now();
        const auto body = ask(server->port, "GET", "/api/listen?from=fa&to=sv");
        const auto t1 = Clock::now();
        {
          std::lock_guard lock(mutex);
          polls.push_back(ms_since(t0, t1));
          if (body.empty()) ++failed_polls;
        }
        next += std::chrono::milliseconds(800);
        std::this_thread::sleep_until(next);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // every phone polling
  std::vector<double> baseline;
  std::thread health = probe_noise(server->port, stop, baseline);
  // Phones that arrive meanwhile: the page from the QR code and its first poll, on a pair that
  // nobody has asked for yet, with a new slide text each time.
  std::vector<double> pages;
  std::vector<double> first_polls;
  std::thread arrivals([&] {
    const char* pairs[4] = {"/listen?from=ar&to=sv", "/listen?from=sv&to=fa", "/listen?from=sv&to=ar", "/listen?from=sv&to=es"};
    for (int i = 0; !stop; ++i) {
      const std::string page = pairs[i % 4];
      auto t0 = Clock::now();
      ask(server->port, "GET", page);
      pages.push_back(ms_since(t0, Clock::now()));
      t0 = Clock::now();
      ask(server->port, "GET", "/api" + page);
      first_polls.push_back(ms_since(t0, Clock::now()));
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  std::vector<double> presses;
  std::size_t failed_presses = 0;
  const auto begin = Clock::now();
  while (ms_since(begin, Clock::now()) < seconds * 1000) {
    const auto t0 = Clock::now();
    const auto body = ask(server->port, "POST", "/api/next", "");
    presses.push_back(ms_since(t0, Clock::now()));
    if (body.empty()) ++failed_presses;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  health.join();
  arrivals.join();
  server->handle->stop();
  std::printf("hung: %d phones on fa→sv, %.0f s, a service that never answers (%zu calls taken)\n", phones, seconds,
              translator.calls().size());
  std::printf("  GET /listen (a phone arriving): %zu, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", pages.size(),
              percentile(pages, 0.5), percentile(pages, 0.99),
              pages.empty() ? 0.0 : *std::max_element(pages.begin(), pages.end()));
  std::printf("  its first GET /api/listen: %zu, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", first_polls.size(),
              percentile(first_polls, 0.5), percentile(first_polls, 0.99),
              first_polls.empty() ? 0.0 : *std::max_element(first_polls.begin(), first_polls.end()));
  std::printf("  POST /api/next: %zu presses (%zu failed), p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", presses.size(),
              failed_presses, percentile(presses, 0.5), percentile(presses, 0.99),
              presses.empty() ? 0.0 : *std::max_element(presses.begin(), presses.end()));
  std::printf("  GET /api/listen: %zu polls (%zu failed), p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", polls.size(),
              failed_polls, percentile(polls, 0.5), percentile(polls, 0.99),
              polls.empty() ? 0.0 : *std::max_element(polls.begin(), polls.end()));
  std::printf("  GET /health meanwhile (the machine's noise): %zu, p50 %.2f ms, p99 %.2f ms\n", baseline.size(),
              percentile(baseline, 0.5), percentile(baseline, 0.99));
}

void refusing_run(int phones, double seconds, int delay_ms, const std::filesystem::path& data) {
  SlowTranslator translator{std::chrono::milliseconds(delay_ms), "fa"};
  std::vector<zx::model::Slide> slides;
  for (int i = 0; i < 100; ++i) slides.push_back(text_slide({"Vers " + std::to_string(i + 1), "Guds nåd är stor"}));
  auto server = start_server(std::move(slides), translator.url(), data);
  const char* pairs[5][2] = {{"sv", "fa"}, {"sv", "ar"}, {"sv", "es"}, {"fa", "sv"}, {"ar", "sv"}};
  std::mutex mutex;
  std::size_t polls = 0;
  std::size_t refused_polls = 0;
  // Polls of sv→ar and sv→es that showed a sermon line untranslated more than 2 s after it was sent.
  std::size_t late_untranslated = 0;
  std::size_t due_polls = 0;
  std::map<std::string, Clock::time_point> sent;  // sermon line → when it was sent
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int phone = 0; phone < phones; ++phone) {
    threads.emplace_back([&, phone] {
      const int pair = phone % 5;
      const std::string target = std::string("/api/listen?from=") + pairs[pair][0] + "&to=" + pairs[pair][1];
      const bool watched = pair == 1 || pair == 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(800 * phone / phones));
      auto next = Clock::now();
      while (!stop) {
        const auto reply = ask_reply(server->port, "GET", target);
        const auto at = Clock::now();
        const auto body = nlohmann::json::parse(reply.body, nullptr, false);
        {
          std::lock_guard lock(mutex);
          ++polls;
          if (reply.status != 200 || !body.is_object()) {
            ++refused_polls;
          } else if (watched) {
            const auto source = body.value("source", "");
            const auto found = sent.find(source);
            if (found != sent.end() && at - found->second > std::chrono::seconds(2)) {
              ++due_polls;
              if (body.value("translated", "") == source) ++late_untranslated;
            }
          }
        }
        next += std::chrono::milliseconds(800);
        std::this_thread::sleep_until(next);
      }
    });
  }
  std::size_t lines = 0;
  std::size_t lines_out = 0;  // replies whose Arabic and Spanish were translated
  std::size_t naming_fa = 0;  // 400 replies that name fa and the service's reason
  const auto begin = Clock::now();
  while (ms_since(begin, Clock::now()) < seconds * 1000) {
    const std::string line = "Predikanrad " + std::to_string(++lines);
    {
      std::lock_guard lock(mutex);
      sent[line] = Clock::now();
    }
    const auto reply = ask_reply(server->port, "POST", "/api/translate/caption", nlohmann::json{{"text", line}}.dump());
    const auto record = nlohmann::json::parse(reply.body, nullptr, false);
    if (reply.status == 400 && record.is_object() &&
        record.value("error", "").find("(fa)") != std::string::npos &&
        record.value("error", "").find("fa is not supported") != std::string::npos) {
      ++naming_fa;
    }
    const auto hall = nlohmann::json::parse(ask(server->port, "GET", "/api/hall"), nullptr, false);
    if (hall.is_object() && hall.contains("sermon") && hall["sermon"].value("source", "") == line &&
        hall["sermon"]["lines"].size() == 2) {
      ++lines_out;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  server->handle->stop();
  std::size_t fa_calls = 0;
  for (const auto& call : translator.calls()) fa_calls += call.target == "fa";
  std::printf("refusing: %d phones over the five pairs, %.0f s, a %d ms service that refuses fa\n", phones, seconds,
              delay_ms);
  std::printf("  polls: %zu, refused %zu\n", polls, refused_polls);
  std::printf("  sermon lines: %zu, shown in Arabic and Spanish in the hall: %zu, operator told of fa and its reason: %zu\n",
              lines, lines_out, naming_fa);
  std::printf("  sv→ar and sv→es polls of a line sent over 2 s before: %zu, untranslated: %zu\n", due_polls,
              late_untranslated);
  std::printf("  service calls: %zu, for fa: %zu\n", translator.calls().size(), fa_calls);
}

// When each language of a sermon line shows while the service is silent (or trickles) in Persian:
// the operator's POST, then the hall and the sv→ar and sv→es feeds polled every 20 ms until the
// line shows translated there (or the next line is due).
void silent_run(bool trickle, int lines, int line_seconds, int delay_ms, const std::filesystem::path& data) {
  SlowTranslator translator{std::chrono::milliseconds(delay_ms), "fa",
                            trickle ? SlowTranslator::Special::Trickle : SlowTranslator::Special::Silent};
  auto server = start_server({text_slide({"Amen"})}, translator.url(), data);
  std::vector<double> posts;
  std::vector<double> hall_ms;
  std::map<std::string, std::vector<double>> feed_ms;  // per target
  std::size_t never_shown = 0;
  for (int i = 1; i <= lines; ++i) {
    const std::string line = "Predikanrad " + std::to_string(i);
    const auto t0 = Clock::now();
    const auto line_due = t0 + std::chrono::seconds(line_seconds);
    std::optional<double> post_ms;
    std::thread poster([&] {
      ask_reply(server->port, "POST", "/api/translate/caption", nlohmann::json{{"text", line}}.dump());
      post_ms = ms_since(t0, Clock::now());
    });
    std::optional<double> hall_at;
    std::map<std::string, std::optional<double>> feed_at{{"ar", std::nullopt}, {"es", std::nullopt}};
    // Until every watched view shows the line, at most until the next line is due.
    for (;;) {
      const auto now = Clock::now();
      if (!hall_at) {
        const auto hall = nlohmann::json::parse(ask(server->port, "GET", "/api/hall"), nullptr, false);
        if (hall.is_object() && hall.contains("sermon") && hall["sermon"].value("source", "") == line) {
          std::size_t shown = 0;
          for (const auto& row : hall["sermon"]["lines"]) {
            shown += (row.value("lang", "") == "ar" || row.value("lang", "") == "es") &&
                     row.value("text", "").starts_with("[");
          }
          if (shown == 2) hall_at = ms_since(t0, Clock::now());
        }
      }
      for (auto& [target, at] : feed_at) {
        if (at) continue;
        const auto view =
            nlohmann::json::parse(ask(server->port, "GET", "/api/listen?from=sv&to=" + target), nullptr, false);
        if (view.is_object() && view.value("source", "") == line && view.value("translated", "") != line) {
          at = ms_since(t0, Clock::now());
        }
      }
      const bool all = hall_at && feed_at["ar"] && feed_at["es"];
      if (all || now >= line_due) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    poster.join();
    posts.push_back(*post_ms);
    if (hall_at) hall_ms.push_back(*hall_at); else ++never_shown;
    for (const auto& [target, at] : feed_at) {
      if (at) feed_ms[target].push_back(*at); else ++never_shown;
    }
    std::this_thread::sleep_until(line_due);
  }
  server->handle->stop();
  auto max_of = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
  std::printf("silent: Persian %s, Arabic and Spanish answered in %d ms; %d lines, one every %d s\n",
              trickle ? "trickles a byte a second" : "never answered", delay_ms, lines, line_seconds);
  std::printf("  POST /api/translate/caption: p50 %.0f ms, max %.0f ms\n", percentile(posts, 0.5), max_of(posts));
  std::printf("  the hall shows Arabic and Spanish: %zu lines, p50 %.0f ms, max %.0f ms\n", hall_ms.size(),
              percentile(hall_ms, 0.5), max_of(hall_ms));
  for (const auto& [target, times] : feed_ms) {
    std::printf("  the sv→%s feed shows it: %zu lines, p50 %.0f ms, max %.0f ms\n", target.c_str(), times.size(),
                percentile(times, 0.5), max_of(times));
  }
  std::printf("  views that never showed their line before the next: %zu\n", never_shown);
}

// Sermon lines at the pace of speech against a service slower than the speech: a line every
// `line_ms` (each POST on a thread of its own, so the pace holds whatever the reply waits), the
// service answering every call after `delay_ms`; phones poll sv→fa, sv→ar and sv→es every 800 ms.
// Counted per sample: a translation shown (of the current line or an earlier one), the current
// line's own, and an older line shown after a newer one on the same phone.
void pace_run(int phones, double seconds, int line_ms, int delay_ms, const std::filesystem::path& data) {
  SlowTranslator translator{std::chrono::milliseconds(delay_ms)};
  auto server = start_server({text_slide({"Amen"})}, translator.url(), data);
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::size_t samples = 0;
  std::size_t translated = 0;
  std::size_t of_current = 0;
  std::size_t older_after_newer = 0;
  std::size_t with_lag = 0;
  std::atomic<int> current_line{0};
  const char* targets[] = {"fa", "ar", "es"};
  std::vector<std::thread> threads;
  for (int phone = 0; phone < phones; ++phone) {
    const std::string target = targets[phone % 3];
    threads.emplace_back([&, target, phone] {
      int newest_seen = 0;
      auto next = Clock::now() + std::chrono::milliseconds(800 * phone / std::max(phones, 1));
      std::this_thread::sleep_until(next);
      while (!stop) {
        const int current = current_line.load();
        const auto view =
            nlohmann::json::parse(ask(server->port, "GET", "/api/listen?from=sv&to=" + target), nullptr, false);
        if (view.is_object() && current > 0) {
          const std::string source = view.value("source", "");
          const bool shows_translation = view.value("translated", "").starts_with("[");
          const int line = source.starts_with("Predikanrad ") ? std::atoi(source.c_str() + 12) : 0;
          std::lock_guard lock(mutex);
          ++samples;
          if (shows_translation) {
            ++translated;
            if (line >= current) ++of_current;
            if (line < newest_seen) ++older_after_newer;
            newest_seen = std::max(newest_seen, line);
          }
          if (view.value("hint", "").starts_with("Översättningen släpar")) ++with_lag;
        }
        next += std::chrono::milliseconds(800);
        std::this_thread::sleep_until(next);
      }
    });
  }
  std::vector<std::thread> posts;
  const auto begin = Clock::now();
  auto due = begin;
  int lines = 0;
  while (ms_since(begin, Clock::now()) < seconds * 1000) {
    const std::string line = "Predikanrad " + std::to_string(++lines);
    current_line = lines;
    posts.emplace_back([&server, line] {
      ask_reply(server->port, "POST", "/api/translate/caption", nlohmann::json{{"text", line}}.dump());
    });
    due += std::chrono::milliseconds(line_ms);
    std::this_thread::sleep_until(due);
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  for (auto& post : posts) post.join();
  server->handle->stop();
  std::printf("pace: %d lines, one every %d ms, a service answering in %d ms; %d phones over sv→fa, sv→ar, sv→es\n",
              lines, line_ms, delay_ms, phones);
  std::printf("  service calls: %zu\n", translator.calls().size());
  std::printf("  phone samples: %zu, showing a translation: %zu (%.1f %%), of the current line: %zu\n", samples,
              translated, samples ? 100.0 * static_cast<double>(translated) / static_cast<double>(samples) : 0.0,
              of_current);
  std::printf("  samples told the lag: %zu, an older line after a newer one: %zu\n", with_lag, older_after_newer);
}

}  // namespace

// translation_load pace [phones] [seconds] [line ms] [service ms]            default 9 60 500 900
// translation_load silent|trickle [lines] [line seconds] [service ms]       default 10 2 10
// translation_load refusing [phones] [seconds] [service ms]                 default 100 30 200
// translation_load hung [phones] [seconds]                                  default 200 30
// translation_load listen [phones] [seconds] [slide seconds] [service ms]   default 50 60 5 2000
// translation_load slides [lines] [service ms]                              default 300 200
int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "listen";
  auto arg = [&](int i, double fallback) { return argc > i ? std::atof(argv[i]) : fallback; };
  const auto data = std::filesystem::temp_directory_path() / ("zx-translation-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data);
  if (what == "pace") {
    pace_run(static_cast<int>(arg(2, 9)), arg(3, 60), static_cast<int>(arg(4, 500)), static_cast<int>(arg(5, 900)),
             data);
  } else if (what == "listen") {
    listen_run(static_cast<int>(arg(2, 50)), arg(3, 60), static_cast<int>(arg(4, 5)), static_cast<int>(arg(5, 2000)), data);
  } else if (what == "hung") {
    hung_run(static_cast<int>(arg(2, 200)), arg(3, 30), data);
  } else if (what == "silent" || what == "trickle") {
    silent_run(what == "trickle", static_cast<int>(arg(2, 10)), static_cast<int>(arg(3, 2)),
               static_cast<int>(arg(4, 10)), data);
  } else if (what == "refusing") {
    refusing_run(static_cast<int>(arg(2, 100)), arg(3, 30), static_cast<int>(arg(4, 200)), data);
  } else if (what == "slides") {
    slides_run(static_cast<int>(arg(2, 300)), static_cast<int>(arg(3, 200)), data);
  } else {
    std::fprintf(stderr, "translation_load listen|slides|hung|refusing|silent|trickle|pace ...\n");
    return 2;
  }
  std::filesystem::remove_all(data);
  return 0;
}
