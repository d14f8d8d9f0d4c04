#pragma once
// The reply writer: a reply serialized at once (head, body, a shared body left where it lies),
// and a reply whose body streams from a source, piece by piece. Internal to the http library.
#include <array>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http/detail/server_core.h"
#include "http/http_reply.h"

namespace zx::http::detail {

// A reply's bytes as they go out: `bytes` (the head), then the body: `shared` (a body shared with
// other replies) or `body` (the reply's own), each written from where it lies, never copied behind
// the head; `sent` counts what has gone of both parts.
struct Wire {
  std::string bytes;
  std::shared_ptr<const std::string> shared;
  std::string body;
  std::size_t sent = 0;

  std::string_view body_part() const { return shared ? std::string_view(*shared) : std::string_view(body); }
  std::size_t size() const { return bytes.size() + body_part().size(); }
  bool done() const { return sent >= size(); }
  // What is left to send, in order; either part may be empty.
  std::array<asio::const_buffer, 2> rest() const {
    const std::size_t in_bytes = std::min(sent, bytes.size());
    const std::size_t in_body = sent - in_bytes;
    const auto body_bytes = body_part();
    return {asio::buffer(bytes.data() + in_bytes, bytes.size() - in_bytes),
            asio::buffer(body_bytes.data() + in_body, body_bytes.size() - in_body)};
  }
};

// How the reply of one request goes out.
struct ReplyFrame {
  bool head_only = false;
  bool keep_alive = false;
  unsigned version = 11;
};

// The whole reply: head (and body unless only the head is asked for). The body stays where it is,
// behind the head.
Wire serialize_reply(HttpReply reply, bool head_only, bool keep_alive, unsigned version);

// Sends as much of the wire as the socket takes without waiting; what is left (the socket full,
// or broken) stays for an awaited write, which goes on or meets the error.
void send_without_waiting(int socket, Wire& wire);

// Writes the reply; false when the connection cannot go on.
// The reply is taken by reference: the caller awaits at once and owns it meanwhile.
awaitable<bool> write_reply(ServerCore* core, Connection& connection, beast::tcp_stream& stream, HttpReply& reply,
                            bool head_only, bool keep_alive, unsigned version);

}  // namespace zx::http::detail
