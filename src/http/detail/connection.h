#pragma once
// One connection's step through its requests: each head read and checked (framing, Host), the
// request handed to a router or through the gateway to the dispatcher, its reply written, and
// the lingering close. Internal to the http library.
#include "http/detail/server_core.h"

namespace zx::http::detail {

// Serves the accepted `socket` from `client` on its own executor until the connection ends; the
// ticket counts it as running until then. An exception that ends it is reported; the server goes on.
void spawn_connection(ServerCore* core, tcp::socket socket, TaskTicket ticket, ClientAddress client);

}  // namespace zx::http::detail
