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
//   opens a new one), else the oldest head that has had its grace, else the oldest head of the
//   address holding the most heads (more than the newcomer's address would hold with it): a burst
//   of half-sent heads from one address, still within their grace, never locks the other
//   addresses out. When every connection is busy with a request or a body, or the heads are
//   spread evenly, the new one is refused.
// Admissions and removals take the table's lock; a connection moves between phases through its
// place without it (each request moves it two or three times, on whichever I/O thread serves it).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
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
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // A connection's place in the table: its phase, the moment it entered it and whether it has been
  // made to give way, in one word, so that an admission never sees one without the others.
  class Place {
   public:
    // Moves the connection to `phase`; false when it was made to give way (it must end).
    bool enter(ConnectionPhase phase, TimePoint now);

   private:
    friend class ConnectionTable;
    Place(std::atomic<std::int64_t>* unfinished, std::atomic<std::int64_t>* bodies, TimePoint now)
        : word_(pack(ConnectionPhase::Head, now)), unfinished_(unfinished), bodies_(bodies) {}
    static std::uint64_t pack(ConnectionPhase phase, TimePoint since);
    static ConnectionPhase phase_of(std::uint64_t word);
    static TimePoint since_of(std::uint64_t word);
    static bool giving_way(std::uint64_t word);

    std::atomic<std::uint64_t> word_;
    std::atomic<std::int64_t>* unfinished_;  // its address's count of unfinished requests
    std::atomic<std::int64_t>* bodies_;      // and of bodies coming
  };

  enum class Refusal { None, AddressFull, ServerFull };

  struct Admission {
    std::optional<Id> id;  // none: refused (`refusal` tells why)
    // Its place, valid until remove(*id).
    Place* place = nullptr;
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
  std::size_t open() const;
  // Their unfinished requests from `address`.
  std::size_t unfinished(const std::string& address) const;

 private:
  struct Address {
    std::atomic<std::int64_t> unfinished{0};
    std::atomic<std::int64_t> bodies{0};
    std::size_t entries = 0;  // its connections in the table, those giving way included
  };
  using Addresses = std::map<std::string, Address>;
  struct Entry {
    Entry(Addresses::iterator a, TimePoint now)
        : address(a), admitted(now), place(&a->second.unfinished, &a->second.bodies, now) {}
    Addresses::iterator address;
    TimePoint admitted;
    Place place;
  };
  static bool is_unfinished(ConnectionPhase phase) {
    return phase == ConnectionPhase::Head || phase == ConnectionPhase::Body;
  }
  // Counts a connection's leaving the phase of `word` (its address's unfinished requests and bodies).
  static void count_out(const Entry& entry, std::uint64_t word);
  // The connection in `phase` that has been in it longest (since at most `before`, when given),
  // with the word it was seen with.
  std::optional<std::pair<Id, std::uint64_t>> longest_in(ConnectionPhase phase,
                                                         std::optional<TimePoint> before = std::nullopt) const;
  // At the overall cap with no head past its grace: the oldest head of the address that holds the
  // most heads, when that address holds more than the newcomer's would with it (so one address's
  // burst never locks the others out, and a newcomer never ends one of its own address's heads).
  std::optional<std::pair<Id, std::uint64_t>> oldest_head_of_most_heads(Addresses::iterator newcomer) const;
  // Makes the connection give way unless it has moved on since it was seen as `seen`.
  bool give_way(Entry& entry, std::uint64_t seen);
  void forget_if_unused(Addresses::iterator address);

  ConnectionShares shares_;
  mutable std::mutex mutex_;
  std::map<Id, Entry> entries_;  // in the order they were admitted
  Addresses addresses_;
  std::size_t open_ = 0;
  Id next_id_ = 1;
};

}  // namespace zx::http
