/*
 * Blocking half of PeerSocket: each call goes straight to the synchronous Beast stream and returns
 * when the operation is done, without running the io_context. accept() must succeed before
 * messages can pass.
 */
#include "obs/testing/peer_socket.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "obs/testing/peer_socket_stream.h"

namespace zx::obs::testing {

PeerSocket::PeerSocket(int fd) : stream_(std::make_unique<Stream>(fd)) {}
// Defined here because unique_ptr needs the complete Stream, which the header only declares.
PeerSocket::~PeerSocket() = default;

void PeerSocket::accept() { stream_->ws.accept(); }

void PeerSocket::write_text(std::string_view text) {
  stream_->ws.text(true);
  stream_->ws.write(boost::asio::buffer(text.data(), text.size()));
}

std::string PeerSocket::read_text() {
  boost::beast::flat_buffer buffer;
  stream_->ws.read(buffer);
  return boost::beast::buffers_to_string(buffer.data());
}

void PeerSocket::close(unsigned short code) { stream_->ws.close(boost::beast::websocket::close_reason(code)); }

void PeerSocket::ping(std::string_view payload) {
  stream_->ws.ping(boost::beast::websocket::ping_data(payload.data(), payload.size()));
}

void PeerSocket::shut_down() {
  // An error, such as a client already gone, is dropped, so this does not throw.
  boost::system::error_code ignored;
  stream_->ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
}

}  // namespace zx::obs::testing
