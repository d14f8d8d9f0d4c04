// PeerSocket's operations that run the connection's own runtime in short turns.
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "obs/testing/peer_socket.h"
#include "obs/testing/peer_socket_stream.h"

namespace zx::obs::testing {

// Runs the connection's runtime for a moment, so the operations begun on it go on.
void PeerSocket::turn() {
  stream_->io.restart();
  stream_->io.run_for(std::chrono::milliseconds(10));
}

void PeerSocket::write_text_turning(std::string_view text) {
  bool written = false;
  boost::system::error_code error;
  stream_->ws.text(true);
  stream_->ws.async_write(boost::asio::buffer(text.data(), text.size()),
                          [&](boost::system::error_code ec, std::size_t) {
                            error = ec;
                            written = true;
                          });
  while (!written) turn();
  if (error) throw boost::system::system_error(error);
}

std::string PeerSocket::read_text_while(const std::function<void()>& meanwhile) {
  boost::beast::flat_buffer buffer;
  bool done = false;
  boost::system::error_code error;
  stream_->ws.async_read(buffer, [&](boost::system::error_code ec, std::size_t) {
    error = ec;
    done = true;
  });
  while (!done) {
    turn();
    if (!done) meanwhile();
  }
  if (error) throw boost::system::system_error(error);
  return boost::beast::buffers_to_string(buffer.data());
}

}  // namespace zx::obs::testing
