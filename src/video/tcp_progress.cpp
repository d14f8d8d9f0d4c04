/*
 * Tells whether the data a process writes to a TCP connection is being taken, in two ways that
 * both start from the socket inodes under /proc/<pid>/fd. One reads the kernel's text tables and
 * decides from a single look at a connection's timer. The other fetches byte counts and window
 * over netlink; a caller feeds such readings, in time order, to the judge, which remembers earlier
 * ones. What cannot be read gives none or false, not an exception. The last function finds the
 * port in a stream address, which can serve as the remote port for both.
 */
#include "video/tcp_progress.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/ascii.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;

// Runs of blanks count as one separator and leading ones give no empty field. The views point into
// `line`, which must outlive them.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// True only when the whole text is one number that fits T: from_chars stops at the first foreign
// character, so the end is compared too. "12x" gives false but has already put 12 in `value`.
template <class T>
bool read_number(std::string_view text, T& value, int base) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "a:b" into its two halves read in hexadecimal.
template <class A, class B>
bool read_pair(std::string_view text, A& first, B& second) {
  const std::size_t colon = text.find(':');
  return colon != std::string_view::npos && read_number(text.substr(0, colon), first, 16) &&
         read_number(text.substr(colon + 1), second, 16);
}

// The inodes of the sockets that `pid` holds open.
std::set<std::uint64_t> socket_inodes(pid_t pid) {
  std::set<std::uint64_t> inodes;
  std::error_code error;
  // The error_code forms keep a process that ends during the walk from throwing; the loop then
  // stops with what it has. A descriptor closed meanwhile only fails its own link and is skipped.
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code link_error;
    const std::string target = fs::read_symlink(it->path(), link_error).string();
    constexpr std::string_view kSocket = "socket:[";
    if (link_error || !target.starts_with(kSocket) || !target.ends_with("]")) continue;
    // "socket:[12345]" has 14 characters: less the 8 in front and the bracket behind, 5 digits
    // remain.
    const auto digits = std::string_view(target).substr(kSocket.size(), target.size() - kSocket.size() - 1);
    if (const auto inode = parse_digits(digits)) inodes.insert(*inode);
  }
  return inodes;
}

// The tcp_info of the established connections of one address family to `remote_port` whose inode
// is among `inodes`, over the socket-diagnostics netlink; the first one found.
std::optional<TcpCounts> diagnose_family(int netlink, std::uint8_t family, std::uint16_t remote_port,
                                         const std::set<std::uint64_t>& inodes) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1U << 1;  // established
  // Extensions are asked for by bit, numbered from attribute 1, hence the minus one.
  message.request.idiag_ext = 1U << (INET_DIAG_INFO - 1);
  if (::send(netlink, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) return std::nullopt;
  std::optional<TcpCounts> found;
  alignas(nlmsghdr) char buffer[32768];
  // The answer may span several datagrams, each with several messages. Reading goes on to the end
  // mark even after a match, so nothing of this dump is left in the socket when the next family is
  // asked on it.
  for (;;) {
    const ssize_t n = ::recv(netlink, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return found;
    int left = static_cast<int>(n);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) return found;
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (found || ntohs(diag->id.idiag_dport) != remote_port || !inodes.count(diag->idiag_inode)) continue;
      int attributes = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
      for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<inet_diag_msg*>(diag + 1));
           RTA_OK(attribute, attributes); attribute = RTA_NEXT(attribute, attributes)) {
        if (attribute->rta_type != INET_DIAG_INFO) continue;
        tcp_info info{};
        // The running kernel's tcp_info may be shorter or longer than the one compiled in. The
        // smaller size is copied, and fields the kernel does not know stay 0.
        std::memcpy(&info, RTA_DATA(attribute), std::min<std::size_t>(RTA_PAYLOAD(attribute), sizeof info));
        found = TcpCounts{info.tcpi_bytes_sent, info.tcpi_bytes_acked, info.tcpi_snd_wnd, info.tcpi_notsent_bytes};
      }
    }
  }
}

}  // namespace

std::optional<TcpCounts> tcp_counts(pid_t pid, std::uint16_t remote_port) {
  if (pid <= 0) return std::nullopt;
  const auto inodes = socket_inodes(pid);
  if (inodes.empty()) return std::nullopt;
  const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (netlink < 0) return std::nullopt;
  std::optional<TcpCounts> counts = diagnose_family(netlink, AF_INET, remote_port, inodes);
  if (!counts) counts = diagnose_family(netlink, AF_INET6, remote_port, inodes);
  ::close(netlink);
  return counts;
}

bool TcpStallJudge::stalled(const std::optional<TcpCounts>& counts, Clock::time_point now) {
  // Without a connection the history is dropped, so the next one starts afresh and its window is
  // not measured against the old one's widest.
  if (!counts) {
    last_.reset();
    return false;
  }
  const bool waiting = counts->bytes_sent > counts->bytes_acked || counts->not_sent > 0;
  bool taken = !last_;  // a new connection starts as taken
  if (last_) {
    const bool opened = counts->send_window > last_->send_window;
    const bool fully_open = counts->send_window >= widest_;
    // With a widest window of 64000 and the last at 20000, a reading of 30000 is a take. Another
    // 20000 is not, even if more bytes were acknowledged.
    taken = opened || (fully_open && (counts->bytes_acked > last_->bytes_acked || !waiting));
  }
  // Updated after the comparison above, which needs the widest window of earlier readings.
  if (!last_ || counts->send_window > widest_) widest_ = counts->send_window;
  last_ = counts;
  if (taken) {
    taken_at_ = now;
    sent_when_taken_ = counts->bytes_sent;
    return false;
  }
  // With a limit of 10 s and a take at 5000 bytes sent, 9000 sent ten seconds later without
  // another take is a stall, even if all is acknowledged. Still at 5000 with nothing waiting, the
  // sender is merely idle.
  return (counts->bytes_sent > sent_when_taken_ || waiting) && now - taken_at_ >= limit_;
}

std::optional<TcpEntry> parse_tcp_line(std::string_view line) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
  const auto fields = fields_of(line);
  // An entry begins with its number, as in "0:", which the heading "sl" does not.
  if (fields.size() < 10 || !fields[0].ends_with(":")) return std::nullopt;
  TcpEntry entry;
  const std::string_view remote = fields[2];
  const std::size_t colon = remote.rfind(':');
  std::uint64_t received = 0;
  std::uint64_t when = 0;
  // All columns but the inode are hexadecimal: "0100007F:078F" gives port 1935. `received` and
  // `when` are read only to reject malformed lines.
  if (colon == std::string_view::npos || !read_number(remote.substr(colon + 1), entry.remote_port, 16) ||
      !read_number(fields[3], entry.state, 16) || !read_pair(fields[4], entry.unacked, received) ||
      !read_pair(fields[5], entry.timer, when) || !read_number(fields[6], entry.attempts, 16) ||
      !read_number(fields[9], entry.inode, 10)) {
    return std::nullopt;
  }
  return entry;
}

bool tcp_entry_stalled(const TcpEntry& entry) {
  if (entry.state != 1 || entry.unacked == 0) return false;
  return (entry.timer == 4 && entry.attempts >= 2) || (entry.timer == 1 && entry.attempts >= 3);
}

bool tcp_connection_stalled(pid_t pid, std::uint16_t remote_port) {
  if (pid <= 0) return false;
  const auto inodes = socket_inodes(pid);
  if (inodes.empty()) return false;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    // The process's own tables are read, as it may live in another network namespace. They list
    // other processes' sockets too, hence the inode check.
    std::ifstream in("/proc/" + std::to_string(pid) + table);
    for (std::string line; std::getline(in, line);) {
      const auto entry = parse_tcp_line(line);
      if (entry && entry->remote_port == remote_port && inodes.count(entry->inode) && tcp_entry_stalled(*entry)) {
        return true;
      }
    }
  }
  return false;
}

std::optional<std::uint16_t> rtmp_port(std::string_view url) {
  std::uint16_t port = 0;
  if (url.starts_with("rtmp://")) {
    port = 1935;
    url.remove_prefix(7);
  } else if (url.starts_with("rtmps://")) {
    port = 443;
    url.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  std::string_view host = url.substr(0, url.find('/'));
  // User information goes first, so that a colon in "user:word@host" is not taken for the port's.
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  const std::size_t colon = host.rfind(':');
  // A bracket after the last colon means the colon is part of an IPv6 address: "[::1]" keeps the
  // default, "[::1]:1936" gives 1936.
  if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos) return port;
  // An empty port, 0 and anything above 65535 give none rather than the default.
  if (!read_number(host.substr(colon + 1), port, 10) || port == 0) return std::nullopt;
  return port;
}

}  // namespace zx::video
