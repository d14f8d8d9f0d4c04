#pragma once
// Which connections the server keeps when clients crowd it, free of any HTTP library.
//
// What an attacker holds without sending whole requests is bounded; clients that do send whole
// requests are not, so a hall of phones behind one router is served, also when they all open
// their connections at once (a QR code scanned together, a Wi-Fi coming back):
// - per client address, the connections whose request is not yet whole: a body still coming, or
//   a head that has been coming for `head_grace` or longer. A connection accepted a moment ago has
//   had no time to speak and does not count. A new connection beyond that share makes the
//   address's oldest such heads give way; when it has none (all its places are bodies), the new
//   one is refused;
// - over all addresses, every open connection, kept below the descriptor limit. A new connection
//   beyond it makes the connection idle longest between requests give way (its client simply
//   opens a new one), else the oldest head that has had its grace; when every connection is busy
//   with a request or a body, or has only just come, the new one is refused.
// Not thread-safe: the server calls it under its own mutex.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zx::http {

// Where a connection stands with its current request.
enum class ConnectionPhase {
  Head,  // accepted, or a request begun, and its head not yet whole
  Body,  // a whole head, its body still coming
  Busy,  // the request is handled or its reply goes out (a stream included)
  Idle,  // kept alive between requests, nothing of the next one yet
};

struct ConnectionShares {
  // Connections with an unfinished request (Head or Body) one address may hold. Loopback
  // addresses (the projector, stage and TV pages, the operator, a reverse proxy) have their own.
  std::size_t per_address = 64;
  std::size_t per_loopback_address = 256;
  // Open connections in all.
  std::size_t overall = 4096;
  // How long a head may be coming before it counts against its address (or may give way).
  std::chrono::milliseconds head_grace{1000};
};

// The overall cap for a descriptor limit: a quarter of the descriptors (at least 64) stays free
// for files, pipes and databases, and no more than 4,096 connections.
std::size_t overall_connection_cap(std::uint64_t descriptor_limit);

class ConnectionTable {
 public:
  using Id = std::uint64_t;
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit ConnectionTable(ConnectionShares shares) : shares_(shares) {}

  enum class Refusal { None, AddressFull, ServerFull };

  struct Admission {
    std::optional<Id> id;  // none: refused (`refusal` tells why)
    Refusal refusal = Refusal::None;
    // Connections that give way to it and must end: heads get the 503 reply, idle ones just
    // close.
    std::vector<Id> heads_ended;
    std::vector<Id> idle_ended;
  };

  // A new connection from `address`, in the Head phase.
  Admission admit(const std::string& address, bool loopback, TimePoint now);
  // Moves a connection to `phase`; false when it was made to give way (it must end).
  bool enter(Id id, ConnectionPhase phase, TimePoint now);
  // The connection has ended.
  void remove(Id id);

  // Open connections that have not been made to give way.
  std::size_t open() const { return open_; }
  // Their unfinished requests from `address`.
  std::size_t unfinished(const std::string& address) const;

 private:
  struct Entry {
    std::string address;
    ConnectionPhase phase = ConnectionPhase::Head;
    TimePoint since;
    bool giving_way = false;
  };
  static bool is_unfinished(ConnectionPhase phase) {
    return phase == ConnectionPhase::Head || phase == ConnectionPhase::Body;
  }
  // The connection in `phase` that has been in it longest (since at most `before`, when given).
  std::optional<Id> longest_in(ConnectionPhase phase, std::optional<TimePoint> before = std::nullopt) const;
  void give_way(Id id);
  void count_out(const Entry& entry);

  ConnectionShares shares_;
  std::map<Id, Entry> entries_;
  std::map<std::string, std::size_t> unfinished_;
  std::size_t open_ = 0;
  Id next_id_ = 1;
};

}  // namespace zx::http
