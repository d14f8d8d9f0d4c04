#include "video/tcp_progress.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace zx::video {
namespace {

namespace fs = std::filesystem;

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
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code link_error;
    const std::string target = fs::read_symlink(it->path(), link_error).string();
    constexpr std::string_view kSocket = "socket:[";
    if (link_error || !target.starts_with(kSocket) || !target.ends_with("]")) continue;
    std::uint64_t inode = 0;
    if (read_number(std::string_view(target).substr(kSocket.size(), target.size() - kSocket.size() - 1), inode, 10)) {
      inodes.insert(inode);
    }
  }
  return inodes;
}

}  // namespace

std::optional<TcpEntry> parse_tcp_line(std::string_view line) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
  const auto fields = fields_of(line);
  if (fields.size() < 10 || !fields[0].ends_with(":")) return std::nullopt;
  TcpEntry entry;
  const std::string_view remote = fields[2];
  const std::size_t colon = remote.rfind(':');
  std::uint64_t received = 0;
  std::uint64_t when = 0;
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
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos) return port;
  if (!read_number(host.substr(colon + 1), port, 10) || port == 0) return std::nullopt;
  return port;
}

}  // namespace zx::video
