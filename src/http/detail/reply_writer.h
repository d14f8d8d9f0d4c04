#pragma once
// The reply writer: a reply serialized at once (head, body, a shared body left where it lies),
// and a reply whose body streams from a source, piece by piece. Internal to the http library.
#include <array>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "http/detail/server_core.h"
#include "http/http_reply.h"

namespace zx::http::detail {

// A reply's bytes as they go out: `bytes` (the head, or head and body), then `shared` (a body
// shared with other replies, written from where it lies); `sent` counts what has gone of both.
struct Wire {
  std::string bytes;
  std::shared_ptr<const std::string> shared;
  std::size_t sent = 0;

  std::size_t size() const { return bytes.size() + (shared ? shared->size() : 0); }
  bool done() const { return sent >= size(); }
  // What is left to send, in order; either part may be empty.
  std::array<asio::const_buffer, 2> rest() const {
    const std::size_t in_bytes = std::min(sent, bytes.size());
    const std::size_t in_shared = sent - in_bytes;
    std::array<asio::const_buffer, 2> parts{asio::buffer(bytes.data() + in_bytes, bytes.size() - in_bytes),
                                            asio::const_buffer()};
    if (shared) parts[1] = asio::buffer(shared->data() + in_shared, shared->size() - in_shared);
    return parts;
  }
};

// How the reply of one request goes out.
struct ReplyFrame {
  bool head_only = false;
  bool keep_alive = false;
  unsigned version = 11;
};

// The whole reply: head (and body unless only the head is asked for). A shared body stays where
// it is, behind the head.
Wire serialize_reply(HttpReply reply, bool head_only, bool keep_alive, unsigned version);

// Writes the reply; false when the connection cannot go on.
// The reply is taken by reference: the caller awaits at once and owns it meanwhile.
awaitable<bool> write_reply(ServerCore* core, Connection& connection, beast::tcp_stream& stream, HttpReply& reply,
                            bool head_only, bool keep_alive, unsigned version);

}  // namespace zx::http::detail
