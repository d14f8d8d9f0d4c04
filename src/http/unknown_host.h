#pragma once
// The reply to a request whose Host names no name of this machine: a page opened by a name that
// now leads here (another device's, or one that DNS rebinds). A browser opening a page gets a
// short Swedish page naming the addresses that do work; every other client the JSON error.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/gateway.h"
#include "http/http_reply.h"

namespace zx::http {

// The addresses a person can open this machine's pages by, best first: where the connection
// arrived, the machine's other addresses (neither loopback nor link-local), its name under
// ".local", then "localhost" (on this computer only). Each as "http://host:port/". A server
// bound to some addresses only (`machine.listening`) offers those alone, and "localhost" when
// one is a loopback address.
std::vector<std::string> working_addresses(const MachineNames& machine, std::string_view local_address,
                                           std::uint16_t port);

// 421 with the page when `accept` (the request's Accept header) names text/html, else 421 with
// the JSON error kUnknownHostMessage.
HttpReply unknown_host_reply(std::string_view accept, const MachineNames& machine, std::string_view local_address,
                             std::uint16_t port);

}  // namespace zx::http
