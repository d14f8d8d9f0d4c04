#pragma once
// Tests only: the Beast stream behind PeerSocket, shared by its two sources.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "obs/testing/peer_socket.h"

namespace zx::obs::testing {

struct PeerSocket::Stream {
  explicit Stream(int fd) : ws(make_socket(io, fd)) {}

  static boost::asio::ip::tcp::socket make_socket(boost::asio::io_context& io, int fd) {
    boost::asio::ip::tcp::socket socket(io);
    socket.assign(boost::asio::ip::tcp::v4(), fd);
    return socket;
  }

  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
};

}  // namespace zx::obs::testing
