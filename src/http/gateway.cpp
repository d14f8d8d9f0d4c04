/*
 * Works out the facts that decide whether a request is let in: which host it names, whether a
 * write comes from another site, how its body is framed and what path it asks for. Addresses on
 * both sides of a comparison pass through canonical_address, in host_of_header and
 * read_machine_names alike, so names_this_machine can compare them as plain text. Apart from
 * read_machine_names, which asks the system, the functions depend on their arguments alone and
 * keep no state.
 */
#include "http/gateway.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/ascii.h"
#include "http/http_reply.h"

namespace zx::http {
namespace {

// The address in inet_ntop's form, an IPv4-mapped IPv6 address as IPv4; none when `text` is no
// IP address.
std::optional<std::string> canonical_address(const std::string& text) {
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    ::inet_ntop(AF_INET, &v4, out, sizeof out);
    return std::string(out);
  }
  // A zone ("fe80::1%eth0") is not part of the address.
  const auto zone = text.find('%');
  // Without a '%' find gives npos, and substr keeps the whole text.
  const std::string bare = text.substr(0, zone);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    // A mapped address holds its IPv4 part in the last 4 of its 16 bytes, already in network
    // order.
    std::memcpy(&v4, &v6.s6_addr[12], 4);
    ::inet_ntop(AF_INET, &v4, out, sizeof out);
  } else {
    ::inet_ntop(AF_INET6, &v6, out, sizeof out);
  }
  return std::string(out);
}

}  // namespace

MachineNames read_machine_names() {
  MachineNames names;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (auto* entry = list; entry; entry = entry->ifa_next) {
      // getifaddrs also lists interfaces that have no address, with a null ifa_addr.
      if (!entry->ifa_addr) continue;
      char out[INET6_ADDRSTRLEN] = {};
      if (entry->ifa_addr->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, out, sizeof out);
      } else if (entry->ifa_addr->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, out, sizeof out);
      } else {
        continue;
      }
      // Already text, but a mapped address must become IPv4 here too, or it would not match what
      // host_of_header gives.
      if (auto address = canonical_address(out)) names.addresses.push_back(std::move(*address));
    }
    ::freeifaddrs(list);
  }
  char host[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte ends the name even if it was
  // cut without a terminator. On failure host_name stays empty and names_this_machine matches no
  // name against it.
  if (::gethostname(host, sizeof host - 1) == 0) names.host_name = ascii_lower(host);
  return names;
}

std::string host_of_header(std::string_view host) {
  host = trim_ascii_white_space(host);
  std::string_view name;
  if (host.starts_with('[')) {
    // The name starts at 1, hence close - 1: in "[::1]:4316" close is 4 and the name is the 3
    // characters "::1". Without a closing bracket the rest of the text is taken.
    const auto close = host.find(']');
    name = host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    const auto colon = host.rfind(':');
    // Several colons without brackets: an IPv6 address without a port.
    name = colon != std::string_view::npos && host.find(':') == colon ? host.substr(0, colon) : host;
  }
  while (name.ends_with('.')) name.remove_suffix(1);
  auto lowered = ascii_lower(name);
  if (auto address = canonical_address(lowered)) return *address;
  return lowered;
}

bool is_loopback_address(std::string_view address) { return address.starts_with("127.") || address == "::1"; }

bool names_this_machine(std::string_view host, const MachineNames& machine, std::string_view local_address) {
  if (host.empty() || host == "localhost" || host.ends_with(".localhost")) return true;
  // An IP address is settled here and does not reach the host name rules. "127.0.0.1.evil" does
  // not parse as one, so its "127." start is not taken for loopback.
  if (canonical_address(std::string(host))) {
    return is_loopback_address(host) || host == local_address ||
           std::find(machine.addresses.begin(), machine.addresses.end(), host) != machine.addresses.end();
  }
  if (machine.host_name.empty()) return false;
  // A host name given with its domain also counts by its first label.
  const std::string_view full = machine.host_name;
  const std::string_view label = full.substr(0, full.find('.'));
  for (const auto name : {full, label}) {
    // The 6 is the length of ".local". The exact length leaves no room for other characters in
    // between: "kyrkan.local" is 6 + 6 = 12.
    if (host == name || (host.size() == name.size() + 6 && host.starts_with(name) && host.ends_with(".local"))) {
      return true;
    }
  }
  return false;
}

bool is_unsafe_method(std::string_view method) {
  return !(equal_ignoring_ascii_case(method, "GET") || equal_ignoring_ascii_case(method, "HEAD") ||
           equal_ignoring_ascii_case(method, "OPTIONS"));
}

bool is_cross_site_request(std::string_view method, std::optional<std::string_view> origin,
                           std::optional<std::string_view> host) {
  if (!is_unsafe_method(method)) return false;
  // A write without an Origin passes, while one with an Origin but no Host is refused below.
  if (!origin) return false;
  std::string_view o = *origin;
  // Host carries no scheme, so only what follows "://" can be compared. The origin "null" has none
  // and is compared as it stands.
  if (const auto scheme = o.find("://"); scheme != std::string_view::npos) o.remove_prefix(scheme + 3);
  while (!o.empty() && o.back() == '/') o.remove_suffix(1);
  if (!host) return true;
  return !equal_ignoring_ascii_case(o, trim_ascii_white_space(*host));
}

bool has_unreadable_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (equal_ignoring_ascii_case(n, name)) return !is_visible_ascii(v);
  }
  return false;
}

bool is_cross_site_request(std::string_view method, const HeaderList& headers) {
  if (!is_unsafe_method(method)) return false;
  // Unreadable values are settled here, so the comparison below sees only readable or missing
  // ones.
  if (has_unreadable_header(headers, "Origin") || has_unreadable_header(headers, "Host")) return true;
  return is_cross_site_request(method, visible_header(headers, "Origin"), visible_header(headers, "Host"));
}

TransferCodings read_transfer_codings(const std::vector<std::string_view>& fields) {
  if (fields.empty()) return TransferCodings::None;
  std::vector<std::string_view> codings;
  for (auto field : fields) {
    while (!field.empty()) {
      const auto comma = field.find(',');
      const auto coding = trim_ascii_white_space(field.substr(0, comma));
      // Empty elements are dropped: "chunked," counts as one coding, and a field holding only ""
      // leaves the list empty, which gives Unframed and not None.
      if (!coding.empty()) codings.push_back(coding);
      field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    }
  }
  if (codings.empty() || !equal_ignoring_ascii_case(codings.back(), "chunked")) return TransferCodings::Unframed;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (equal_ignoring_ascii_case(codings[i], "chunked")) return TransferCodings::Unframed;  // chunked twice
  }
  // Here chunked is last and occurs once, so a further coding stands before it, as in "gzip,
  // chunked".
  return codings.size() == 1 ? TransferCodings::Chunked : TransferCodings::Unsupported;
}

std::optional<std::string> absolute_form_authority(std::string_view raw) {
  if (raw.empty() || raw.front() == '/' || raw == "*") return std::nullopt;
  const auto scheme = raw.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;  // authority form
  if (!equal_ignoring_ascii_case(raw.substr(0, scheme), "http")) return std::string();
  const auto rest = raw.substr(scheme + 3);
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::string();
  return std::string(authority);
}

std::string request_target_text(std::string_view raw) {
  if (raw.empty()) return "/";
  if (raw.front() == '/' || raw == "*") return std::string(raw);
  const auto scheme = raw.find("://");
  if (scheme == std::string_view::npos) return std::string();  // authority form: no path
  const auto rest = raw.substr(scheme + 3);
  const auto cut = rest.find_first_of("/?");
  if (cut == std::string_view::npos) return "/";
  if (rest[cut] == '?') return "/" + std::string(rest.substr(cut));
  return std::string(rest.substr(cut));
}

}  // namespace zx::http
