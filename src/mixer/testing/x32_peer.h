#pragma once
// A small X32 console on 127.0.0.1 for tests and benchmarks of the mixer client: it answers the
// queries the client relies on ("/info", a channel's on switch, name, fader and source, the
// routing blocks, the user routes, the gain addresses), takes gain values, sends meter blobs at a
// steady rate after "/meters", reports changes made at the desk to a client that asked with
// "/xremote" (for 10 s, as the console does), records every datagram with its arrival time, and
// can fall silent, lose every datagram both ways (a cut link), restart (forgetting who
// subscribed) or close its port (the client then sees refused replies).
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mixer/osc.h"

namespace zx::mixer::testing {

struct ReceivedDatagram {
  OscBytes bytes;
  std::optional<OscMessage> message;
  std::chrono::steady_clock::time_point at;
};

// What the console holds; tests set it before or while the client runs.
struct ConsoleModel {
  // The OSC server's version, the console's name, its model and its firmware.
  std::vector<OscArg> info{std::string("V2.07"), std::string("osc-server"), std::string("X32 Rack"),
                           std::string("4.06")};
  std::array<std::string, 32> names{};
  std::array<std::int32_t, 32> on{};
  std::array<float, 32> faders{};
  std::array<std::int32_t, 32> sources{};
  std::array<std::int32_t, 4> blocks{0, 4, 10, 16};
  std::map<int, std::int32_t> user_routes;
  std::map<std::string, float> gains;  // by address; a query of an unknown one answers 0.5
  std::array<float, 96> meters{};      // 32 levels, 32 gate and 32 compressor values
  // (channel, odd bus) to the send's tap point, set by "/ch/NN/mix/MM/type": the console keeps
  // one per pair of buses, on the odd one, and has no other address for it.
  std::map<std::pair<int, int>, std::int32_t> send_types;
  std::chrono::milliseconds meter_every{20};
  // How long "/xremote" keeps the client told of changes at the desk (10 s on the console).
  std::chrono::milliseconds remote_for{10000};
};

// Four bytes of the count 96 and the 96 values, all little-endian.
OscBytes meter_blob(const std::array<float, 96>& values, std::uint32_t count = 96);

class X32Peer {
 public:
  X32Peer();
  X32Peer(const X32Peer&) = delete;
  X32Peer& operator=(const X32Peer&) = delete;
  ~X32Peer();

  std::uint16_t port() const { return port_; }
  std::string address() const;

  // Changes the console under the peer's lock.
  void change(const std::function<void(ConsoleModel&)>& edit);
  ConsoleModel model() const;
  // Stops (or resumes) answering; datagrams are still recorded.
  void set_silent(bool silent) { silent_ = silent; }
  // Stops sending meters even while subscribed.
  void set_meters(bool on) { meters_on_ = on; }
  // A cut link: datagrams from the client are lost (neither recorded nor taken) and nothing is
  // sent to it.
  void set_dropping(bool dropping) { dropping_ = dropping; }
  // A console switched off and on again: it keeps its values and forgets its subscribers.
  void restart();
  // A change made at the desk: the edit, then a change report of every channel source, name, on
  // switch, fader, routing block and gain it changed, to a client subscribed with "/xremote".
  void change_at_desk(const std::function<void(ConsoleModel&)>& edit);
  // Closes the port: the client's next datagrams are answered with port-unreachable.
  void close_port();
  // Sends raw bytes to the client (the address of the last datagram received).
  void send_raw(const OscBytes& bytes);

  std::vector<ReceivedDatagram> received() const;
  std::vector<std::string> addresses() const;
  std::size_t meters_sent() const { return meters_sent_; }

  // Waits (at most `limit`) until `done` holds for the datagrams received so far.
  bool wait_until(const std::function<bool(const std::vector<ReceivedDatagram>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  bool wait_for_count(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  void run();
  void send_locked(const OscBytes& bytes);
  void reply(const std::string& address, std::vector<OscArg> args);
  static int channel_of(const std::string& address);
  void answer(const OscMessage& m);

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> meters_on_{true};
  std::atomic<bool> dropping_{false};
  std::optional<std::chrono::steady_clock::time_point> remote_until_;  // the "/xremote" subscription
  std::atomic<bool> subscribed_{false};
  std::atomic<std::size_t> meters_sent_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ConsoleModel model_;
  std::vector<ReceivedDatagram> received_;
  sockaddr_in client_{};
  bool has_client_ = false;
  std::thread thread_;
};

}  // namespace zx::mixer::testing
