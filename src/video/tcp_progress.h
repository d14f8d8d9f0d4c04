#pragma once
// Whether a child's TCP connection to a server makes progress, as the system shows it in /proc: a
// server that has stopped reading (its window stays shut, the system probes it) or that no longer
// answers (the system sends the same data again and again) holds the data the child wrote.
//
//   if (tcp_connection_stalled(encoder.pid(), 1935)) ...   // the stream server takes nothing
#include <sys/types.h>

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

// The port of an RTMP address: the one it names, else 1935 (443 for rtmps://); none when the
// address cannot be read.
std::optional<std::uint16_t> rtmp_port(std::string_view url);

}  // namespace zx::video
