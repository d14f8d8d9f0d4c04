// Listening sockets: binding the main address and its IPv6 twin.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <string>
#include <utility>

#include "core/ascii.h"
#include "core/io_error.h"
#include "http/detail/server_core.h"
#include "http/server.h"

namespace zx::http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto port = address.substr(colon + 1);
  // The resolver would wrap a port above 65535 around; only a real port number is accepted.
  if (port.size() > 5 || !parse_digits<std::uint16_t>(port)) return std::nullopt;
  return std::pair{std::string(host), std::string(port)};
}

// Connections the system completes and queues before the server takes them. A hall that opens
// its connections together (a QR code scanned at once, the Wi-Fi back) arrives faster than the
// server takes them when the machine is busy; beyond the queue the system drops a connection's
// opening and the client tries again only a second or more later, its request then that much late.
// The system caps it at its own limit (net.core.somaxconn on Linux).
constexpr int kListenBacklog = 4096;

}  // namespace

Listener::Listener(Listener&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), ipv6_(other.ipv6_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    ipv6_ = other.ipv6_;
  }
  return *this;
}

Listener::~Listener() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::uint16_t Listener::port() const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (handle_ < 0 || ::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

std::intptr_t Listener::release() { return std::exchange(handle_, -1); }

// Sockets are opened without close-on-exec. ChildProcess closes everything but a child's three
// streams, but a process started any other way (a library's, a browser a test opens) would hold
// the listener and the open connections: a restarted program could not bind its port while such a
// child lives, and a closed connection would stay open. Set at once after the socket is made.
namespace detail {
void keep_from_children(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}
}  // namespace detail

namespace {

// The reason of a failed bind, lookup or listen, in Swedish.
std::string reason_text(const boost::system::error_code& ec) {
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again) return "adressen hittades inte";
  if (ec == asio::error::service_not_found) return "porten är inget nummer";
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
    return swedish_reason(io_error_from_errno(ec.value()));
  }
  return "adressen går inte att använda";
}

}  // namespace

Result<Listener, std::string> bind_listener(std::string_view address) {
  const std::string text(address);
  const auto parts = split_host_port(address);
  if (!parts) return fail(text + ": ange adressen som värd:port");
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  const auto results = resolver.resolve(parts->first, parts->second, tcp::resolver::numeric_service, ec);
  if (ec) return fail(text + ": " + reason_text(ec));
  boost::system::error_code last = asio::error::host_not_found;
  for (const auto& entry : results) {
    const auto endpoint = entry.endpoint();
    tcp::acceptor acceptor(ioc);
    if (acceptor.open(endpoint.protocol(), ec)) { last = ec; continue; }
    detail::keep_from_children(acceptor.native_handle());
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (acceptor.bind(endpoint, ec) || acceptor.listen(kListenBacklog, ec)) { last = ec; continue; }
    if (acceptor.non_blocking(true, ec)) return fail(text + ": " + reason_text(ec));
    return Listener(static_cast<std::intptr_t>(acceptor.release()), endpoint.address().is_v6());
  }
  return fail(text + ": " + reason_text(last));
}

std::optional<Listener> bind_ipv6_twin(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || address.substr(0, colon) != "0.0.0.0") return std::nullopt;
  const auto port_text = address.substr(colon + 1);
  const auto port = port_text.size() > 5 ? std::nullopt : parse_digits<std::uint16_t>(port_text);
  if (!port) return std::nullopt;
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v6::any(), *port);
  if (acceptor.open(tcp::v6(), ec) || acceptor.set_option(asio::ip::v6_only(true), ec)) return std::nullopt;
  detail::keep_from_children(acceptor.native_handle());
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec) || acceptor.listen(kListenBacklog, ec) || acceptor.non_blocking(true, ec)) {
    return std::nullopt;
  }
  return Listener(static_cast<std::intptr_t>(acceptor.release()), true);
}

}  // namespace zx::http
