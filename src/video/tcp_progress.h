#pragma once
// Whether a child's TCP connection to a server makes progress, as the system shows it in /proc: a
// server that has stopped reading (its window stays shut, the system probes it) or that no longer
// answers (the system sends the same data again and again) holds the data the child wrote.
//
//   if (tcp_connection_stalled(encoder.pid(), 1935)) ...   // the stream server takes nothing
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zx::video {

// One connection of /proc/net/tcp or /proc/net/tcp6.
struct TcpEntry {
  std::uint16_t remote_port = 0;
  int state = 0;               // 1: established
  std::uint64_t unacked = 0;   // bytes written and not yet taken by the peer
  int timer = 0;               // 1: retransmission, 4: zero-window probe
  std::uint32_t attempts = 0;  // unanswered retransmissions or probes
  std::uint64_t inode = 0;
};

// A line of those tables; none for the heading or anything malformed.
std::optional<TcpEntry> parse_tcp_line(std::string_view line);

// Data waits and the peer has not taken any of it for a while: at least two zero-window probes, or
// three retransmissions, without an answer.
bool tcp_entry_stalled(const TcpEntry& entry);

// Whether any established connection of process `pid` to `remote_port` is stalled; false when the
// process or its tables cannot be read.
bool tcp_connection_stalled(pid_t pid, std::uint16_t remote_port);

// What the system counts of one TCP connection (its tcp_info, as `ss -ti` shows it).
struct TcpCounts {
  std::uint64_t bytes_sent = 0;     // sent at least once
  std::uint64_t bytes_acked = 0;    // acknowledged by the peer's system
  std::uint32_t send_window = 0;    // what the peer lets us send beyond the acknowledged bytes
  std::uint32_t not_sent = 0;       // written by the process, not yet sent
};

// The counts of the established connection of process `pid` to `remote_port` (the first one
// found); none when there is none or the system does not tell (asked over its socket-diagnostics
// netlink, which needs no privilege).
std::optional<TcpCounts> tcp_counts(pid_t pid, std::uint16_t remote_port);

// Judges by time whether the server of a connection takes what it is sent. A server whose program
// does not read (paused, hung) still has its system acknowledge what fits its buffers, so
// acknowledged bytes alone would show the stall only once those are full, minutes later at a low
// bit rate. What its program takes shows in its receive window instead: a read opens it again, so
// a window that only closes means nothing is read. The server has taken something at a reading
// when its window opened since the last one, or when the window stands fully open (as wide as
// ever seen) and the acknowledged bytes moved or nothing waits. The connection stalls when it has
// taken nothing for `limit` while the sender had data for it (it sent more since, or data waits);
// it is taken again at the next reading that shows a take.
class TcpStallJudge {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TcpStallJudge(std::chrono::milliseconds limit) : limit_(limit) {}
  // One reading at `now` (none: no connection); whether the connection is stalled now.
  bool stalled(const std::optional<TcpCounts>& counts, Clock::time_point now);

 private:
  std::chrono::milliseconds limit_;
  std::optional<TcpCounts> last_;
  std::uint32_t widest_ = 0;
  Clock::time_point taken_at_{};
  std::uint64_t sent_when_taken_ = 0;
};

// The port of an RTMP address: the one it names, else 1935 (443 for rtmps://); none when the
// address cannot be read.
std::optional<std::uint16_t> rtmp_port(std::string_view url);

}  // namespace zx::video
