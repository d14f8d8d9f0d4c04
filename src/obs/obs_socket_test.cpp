/*
 * Runs the OBS WebSocket client against scripted peers on the loopback interface and checks what
 * comes back. A peer's script gets the accepted socket, writes raw bytes to it and decides when
 * the connection ends, while the test thread opens the client socket and reads frames or JSON
 * messages. The accept value, the judging of handshake answers and the building of client frames
 * are checked directly, without a connection. Scripts that end in a one-byte recv hold the
 * connection open until the client leaves, so that a close is not taken for the outcome under
 * test. Swedish error texts are compared word for word or by their beginning, so rewording them in
 * the client breaks tests here.
 */
#include "obs/obs_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "obs/testing/raw_ws_peer.h"

namespace zx::obs {
namespace {

using namespace std::chrono_literals;
using testing::ClientFrame;
using testing::RawWsPeer;
using testing::header_value;
using testing::read_client_frame;
using testing::read_until_blank_line;
using testing::send_bytes;
using testing::server_frame;

// Short limits keep the tests fast: silence between frames is noticed after 50 ms, a begun frame
// has 400 ms to arrive whole, and a handshake has two seconds. Tests that need other limits change
// single fields of the returned copy.
ObsSocketTimes quick_socket_times() {
  ObsSocketTimes times;
  times.idle_read = 50ms;
  times.frame_rest = 400ms;
  times.handshake_read = 2000ms;
  return times;
}

// Answers the upgrade with a correct 101 and then runs `after`.
void accept_upgrade(int fd) {
  // The accept value has to be worked out from the key of this very connection; the client draws a
  // new key each time, so a canned answer would be refused.
  const auto request = read_until_blank_line(fd);
  const auto key = header_value(request, "Sec-WebSocket-Key: ");
  send_bytes(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: " + ws_expected_accept(key) + "\r\n\r\n");
}

TEST(ObsSocket, WritesTheUpgradeRequestByteForByteWithAFreshKey) {
  // Filled in by the peer's thread. They live outside the block so that they are read after the
  // peer has been destroyed, when its script no longer writes to them.
  std::string request;
  std::uint16_t port = 0;
  {
    RawWsPeer peer([&](int fd) {
      request = read_until_blank_line(fd);
      const auto key = header_value(request, "Sec-WebSocket-Key: ");
      // Neither the usual reason phrase nor the Upgrade and Connection headers are sent, and
      // opening must still succeed: status 101 and the right accept value are enough for the
      // client.
      send_bytes(fd, "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: " + ws_expected_accept(key) + "\r\n\r\n");
    });
    port = peer.port();
    auto socket = open_obs_socket("127.0.0.1", port, quick_socket_times());
    ASSERT_TRUE(socket) << socket.error();
    // Request ids are counted per socket and start at 1, so the first two taken from a new socket
    // are 1 and 2.
    EXPECT_EQ(socket->take_request_id(), 1u);
    EXPECT_EQ(socket->take_request_id(), 2u);
  }
  const auto key = header_value(request, "Sec-WebSocket-Key: ");
  // The key is 16 bytes in Base64: five groups of three bytes and one last byte make six groups of
  // four characters, 24 in all, and the lone last byte leaves two padding signs.
  EXPECT_EQ(key.size(), 24u);
  EXPECT_TRUE(key.ends_with("=="));
  // The key and the port are spliced in because they vary between runs; the rest, header order and
  // letter case included, is pinned.
  EXPECT_EQ(request, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                         "\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

TEST(ObsSocket, ExpectedAcceptIsTheRfcExample) {
  // A known pair ties the calculation to the standard. The other tests let the peer use the same
  // function as the client, so a mistake in it would cancel out there and show up here.
  EXPECT_EQ(ws_expected_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(ObsSocket, JudgesHandshakeAnswers) {
  const std::string good = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  // Accepted: header names in any letter case, a missing space after the colon, trailing blanks,
  // and bare line feeds instead of CRLF. Refused: a value with something in front, a missing
  // header, and a wrong header followed by a right one, so a later header does not redeem the
  // first. With status 400 even the right accept value does not help.
  struct Case {
    std::string answer;
    std::string error;  // empty: accepted
  } cases[] = {
      {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n", ""},
      {"HTTP/1.1 101 Switching Protocols\r\nSEC-WEBSOCKET-ACCEPT: " + good + "\r\n\r\n", ""},
      {"HTTP/1.1 101 Switching Protocols\r\nsec-websocket-accept:" + good + "  \t\r\n\r\n", ""},
      {"HTTP/1.1 101 Switching Protocols\nSec-WebSocket-Accept: " + good + "\n\n", ""},
      {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: x" + good + "\r\n\r\n",
       "OBS websocket-accept stämde inte"},
      {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: wrong\r\nSec-WebSocket-Accept: " + good +
           "\r\n\r\n",
       "OBS websocket-accept stämde inte"},
      {"HTTP/1.1 101 Switching Protocols\r\n\r\n", "OBS websocket-accept stämde inte"},
      {"HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n",
       "OBS websocket-handskakning misslyckades"},
  };
  for (const auto& c : cases) {
    const auto judged = ws_check_handshake_answer(c.answer, good);
    // Success is turned into an empty string, so a single comparison covers both accepted and
    // refused cases.
    EXPECT_EQ(judged ? std::string() : judged.error(), c.error) << c.answer;
  }
}

TEST(ObsSocket, FailsOnAWrongAcceptAndOnAnAnswerWithout101) {
  RawWsPeer wrong([](int fd) {
    read_until_blank_line(fd);
    // A real accept value is 28 characters long, so these four cannot match whatever key the
    // client drew.
    send_bytes(fd, "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAA\r\n\r\n");
  });
  auto first = open_obs_socket("127.0.0.1", wrong.port(), quick_socket_times());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "OBS websocket-accept stämde inte");

  RawWsPeer refused([](int fd) {
    read_until_blank_line(fd);
    send_bytes(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  });
  auto second = open_obs_socket("127.0.0.1", refused.port(), quick_socket_times());
  ASSERT_FALSE(second);
  // The answer lacks an accept header too, yet the error speaks of the handshake as a whole: the
  // status is judged before the accept value.
  EXPECT_EQ(second.error(), "OBS websocket-handskakning misslyckades");
}

TEST(ObsSocket, ReadsAnEndlessAnswerUpTo8192BytesAndThenJudgesIt) {
  RawWsPeer peer([](int fd) {
    const auto request = read_until_blank_line(fd);
    const auto key = header_value(request, "Sec-WebSocket-Key: ");
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + ws_expected_accept(key) +
                         "\r\nX-Pad: ";
    // Pads the answer to exactly the cap. The accept header stands complete before the padding, so
    // the answer can be judged although its header block never ends.
    answer.resize(kMaxHandshakeAnswer, 'a');
    send_bytes(fd, answer);
    // Never a blank line; the first frame follows the capped answer.
    send_bytes(fd, server_frame(0x1, R"({"op":0})"));
    char byte;
    ::recv(fd, &byte, 1, 0);
  });
  auto socket = open_obs_socket("127.0.0.1", peer.port(), quick_socket_times());
  ASSERT_TRUE(socket) << socket.error();
  // Getting this message proves that the client stopped at the cap. One byte more read as
  // handshake would have swallowed the start of the frame.
  auto message = ws_recv_json(*socket, 2000ms);
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ((*message)["op"], 0);
}

// OBS out of reach is said in Swedish, naming the address and what to do; the system's own words
// come after the Swedish sentence, never alone.
TEST(ObsSocket, ConnectFailuresNameTheAddressInSwedish) {
  // Borrowed from a peer that is destroyed at the end of the inner block, rather than a fixed
  // number some other program might listen on.
  std::uint16_t closed_port = 0;
  { RawWsPeer peer([](int) {}); closed_port = peer.port(); }
  const auto closed = "127.0.0.1:" + std::to_string(closed_port);
  // The host is given without brackets: "::1" is an address, and the error text adds the brackets
  // itself. "[::1]" is looked up as it stands, which finds nothing, and is then named without a
  // second pair.
  const struct {
    const char* name;
    std::string host;
    std::uint16_t port;
    std::string said;          // the Swedish sentence the text begins with
    std::string system_words;  // found after it, when the system has words for the fault
  } rows[] = {
      // The peer's thread has ended; the port is no longer listened on.
      {"refused", "127.0.0.1", closed_port, "Når inte OBS på " + closed + " (", std::strerror(ECONNREFUSED)},
      {"no such host", "[::1]", 4455, "Hittar inte OBS-datorn [::1]:4455 — kontrollera adressen", ""},
      {"an IPv6 host in brackets, refused", "::1", closed_port,
       "Når inte OBS på [::1]:" + std::to_string(closed_port) + " (", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto failed = open_obs_socket(row.host, row.port, quick_socket_times());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(row.said)) << failed.error();
    if (!row.system_words.empty()) {
      EXPECT_GT(failed.error().find(row.system_words), row.said.size() - 1) << failed.error();
      EXPECT_TRUE(failed.error().ends_with(") — starta OBS och slå på WebSocket Server (Tools)")) << failed.error();
    }
  }
}

// A peer that takes the connection and then fails the handshake: the operator reads, in Swedish,
// that OBS at that address did not answer it, with the system's words after.
TEST(ObsSocket, HandshakeFailuresNameOBSAndTheAddress) {
  const struct {
    const char* name;
    std::function<void(int)> script;
    std::string said;
  } cases[] = {
      {"never answers",
       [](int fd) {
         read_until_blank_line(fd);
         char byte;
         ::recv(fd, &byte, 1, 0);  // until the client gives up
       },
       " svarade inte på WebSocket-handskakningen: "},
      {"closes", [](int fd) { read_until_blank_line(fd); }, " stängde anslutningen under WebSocket-handskakningen: "},
      {"resets",
       [](int fd) {
         read_until_blank_line(fd);
         // The client's read then ends in a connection error instead of a plain end of data; both
         // must give the same Swedish sentence as the case above.
         const linger abort{1, 0};  // closing sends a reset
         ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
       },
       " stängde anslutningen under WebSocket-handskakningen: "},
      {"answers part of it, then falls silent",
       [](int fd) {
         read_until_blank_line(fd);
         // The status line breaks off before its end and no blank line follows, so there is
         // nothing to judge and silence is what gets reported.
         send_bytes(fd, "HTTP/1.1 101 Switching");
         char byte;
         ::recv(fd, &byte, 1, 0);
       },
       " svarade inte på WebSocket-handskakningen: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawWsPeer peer(c.script);
    auto times = quick_socket_times();
    // The two silent cases last as long as this limit, so it is cut from two seconds.
    times.handshake_read = 300ms;
    auto opened = open_obs_socket("127.0.0.1", peer.port(), times);
    ASSERT_FALSE(opened);
    const std::string prefix = "OBS på 127.0.0.1:" + std::to_string(peer.port()) + c.said;
    EXPECT_TRUE(opened.error().starts_with(prefix)) << opened.error();
    // The system's wording differs between platforms, so the test asks just that something follows
    // the prefix.
    EXPECT_GT(opened.error().size(), prefix.size()) << "the system's words follow";
  }
}

TEST(ObsSocket, ClientFramesUseTheThreeLengthFormsAndFreshMasks) {
  // The sizes sit on both sides of each switch of length form: 125 is the last to fit in the
  // second byte, 126 to 65535 take two further bytes, and 65536 takes eight. With two fixed bytes
  // and a four-byte key the headers are 2+4=6, 2+2+4=8 and 2+8+4=14 bytes. In the code the top bit
  // marks a masked frame, so 126 gives 0xFE and 127 gives 0xFF.
  struct Case {
    std::size_t size;
    std::size_t header;  // bytes before the payload, the key included
    unsigned char code;
  } cases[] = {{0, 6, 0x80}, {125, 6, 0x80 | 125}, {126, 8, 0xFE}, {65535, 8, 0xFE}, {65536, 14, 0xFF}};
  for (const auto& c : cases) {
    const std::string payload(c.size, 'x');
    const auto frame = ws_client_frame(0x1, payload);
    ASSERT_EQ(frame.size(), c.header + c.size) << c.size;
    // 0x81 is the final-fragment bit together with opcode 1, text.
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);
    EXPECT_EQ(static_cast<unsigned char>(frame[1]), c.code) << c.size;
    std::string unmasked = frame.substr(c.header);
    const auto mask = frame.substr(c.header - 4, 4);
    // The key repeats over the payload, byte i using key byte i modulo 4. XOR with the same key a
    // second time restores the text.
    for (std::size_t i = 0; i < unmasked.size(); ++i) unmasked[i] = static_cast<char>(unmasked[i] ^ mask[i % 4]);
    EXPECT_EQ(unmasked, payload);
  }
  const auto a = ws_client_frame(0x1, "same");
  const auto b = ws_client_frame(0x1, "same");
  // In a frame this short the key follows straight after the two header bytes, at positions 2 to
  // 5. Equal keys would mean that one is reused between frames.
  EXPECT_NE(a.substr(2, 4), b.substr(2, 4));
}

TEST(ObsSocket, SendsTextFramesAndAnswersPingsWithTheirPayload) {
  // Both are written by the peer's thread and checked after the block has destroyed the peer.
  ClientFrame text;
  ClientFrame pong;
  {
    RawWsPeer peer([&](int fd) {
      accept_upgrade(fd);
      text = read_client_frame(fd);
      send_bytes(fd, server_frame(0x9, "ping-bytes"));
      // The peer holds back the JSON message until the pong has come, so the client's wait cannot
      // succeed without answering the ping first.
      pong = read_client_frame(fd);
      send_bytes(fd, server_frame(0x1, R"({"op":2})"));
      char byte;
      ::recv(fd, &byte, 1, 0);
    });
    auto socket = open_obs_socket("127.0.0.1", peer.port(), quick_socket_times());
    ASSERT_TRUE(socket) << socket.error();
    ASSERT_TRUE(ws_send_text(*socket, build_obs_identify(1)));
    // The ping is answered inside the wait and does not count as a message.
    auto message = ws_recv_json(*socket, 3000ms);
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ((*message)["op"], 2);
  }
  EXPECT_EQ(text.opcode, 1);
  // Compared as text, so the order of the keys is pinned as well as their values.
  EXPECT_EQ(text.payload, R"({"op":1,"d":{"eventSubscriptions":0,"rpcVersion":1}})");
  EXPECT_EQ(pong.opcode, 0xA);
  EXPECT_EQ(pong.payload, "ping-bytes");
}

// Each case: what the peer sends after the upgrade, and the outcome of the first read.
TEST(ObsSocket, ReadsFramesByKind) {
  const std::string million(1'000'000, ' ');
  // Builds a masked server frame by hand. The empty frame supplies two header bytes; the second
  // becomes the mask bit plus length 4, then come the key 1, 2, 3, 4 and the payload at positions
  // 6 to 9. XOR with i + 1 applies the key, so 'a' (0x61) goes out as 0x60.
  std::string masked = server_frame(0x1, "");
  masked[1] = static_cast<char>(0x80 | 4);
  masked += std::string("\x01\x02\x03\x04", 4);
  for (char c : std::string("abcd")) masked.push_back(c);
  for (std::size_t i = 0; i < 4; ++i) masked[6 + i] = static_cast<char>(masked[6 + i] ^ (i + 1));
  // A third argument to server_frame forces the longer length form, so "kort" arrives with a
  // 16-bit length although it would fit the short one. The two big cases mark the limit: 1,000,000
  // bytes are read, one more is refused.
  struct Case {
    std::string name;
    std::string bytes;
    WsFrame::Kind kind;
    std::string outcome;  // payload or failure text; unchecked when empty for payloads
  } cases[] = {
      {"text", server_frame(0x1, "hej"), WsFrame::Kind::Payload, "hej"},
      {"masked", masked, WsFrame::Kind::Payload, "abcd"},
      {"binary", server_frame(0x2, "bin"), WsFrame::Kind::Payload, "bin"},
      {"continuation", server_frame(0x0, "rest"), WsFrame::Kind::Payload, "rest"},
      {"reserved", server_frame(0x3, "r"), WsFrame::Kind::Payload, "r"},
      {"16-bit", server_frame(0x1, "kort", 126), WsFrame::Kind::Payload, "kort"},
      {"64-bit million", server_frame(0x1, million, 127), WsFrame::Kind::Payload, ""},
      {"64-bit too long", server_frame(0x1, million + " ", 127), WsFrame::Kind::Failed, "OBS-ram för stor"},
      {"close", server_frame(0x8, "\x03\xe8"), WsFrame::Kind::Failed, "OBS stängde websocket"},
      {"pong", server_frame(0xA, "p"), WsFrame::Kind::NothingYet, ""},
      {"ping over 125", server_frame(0x9, std::string(126, 'p')), WsFrame::Kind::Failed, "OBS-ping för stor"},
      {"closed mid-frame", std::string("\x81\x05he", 4), WsFrame::Kind::Failed, "oväntat slut på data från OBS"},
  };
  for (const auto& c : cases) {
    RawWsPeer peer([&](int fd) {
      accept_upgrade(fd);
      send_bytes(fd, c.bytes);
      // Returning ends the script and closes the connection with two of the five promised bytes
      // sent. In the other cases an early close could hide the outcome being tested.
      if (c.name == "closed mid-frame") return;
      char byte;
      ::recv(fd, &byte, 1, 0);
    });
    auto socket = open_obs_socket("127.0.0.1", peer.port(), quick_socket_times());
    ASSERT_TRUE(socket) << socket.error();
    // The peer's bytes may come later than the 50 ms idle limit, so a first NothingYet is read
    // past. For the pong it is the expected result, and looping on it would not end.
    WsFrame frame = ws_read_frame(*socket);
    while (c.kind != WsFrame::Kind::NothingYet && frame.kind == WsFrame::Kind::NothingYet) frame = ws_read_frame(*socket);
    EXPECT_EQ(frame.kind, c.kind) << c.name << ": " << frame.bytes.substr(0, 80);
    // The million-byte payload and the pong have no text to compare; the payload is checked by its
    // size below instead.
    if (!c.outcome.empty()) {
      EXPECT_EQ(frame.bytes, c.outcome) << c.name;
    }
    if (c.name == "64-bit million") {
      EXPECT_EQ(frame.bytes.size(), 1'000'000u);
    }
  }
}

TEST(ObsSocket, AFrameSplitAcrossTheIdleTimeOutIsReadWholeAndACutFrameFails) {
  RawWsPeer split([](int fd) {
    accept_upgrade(fd);
    const auto frame = server_frame(0x1, R"({"op":0})");
    // The ten-byte frame is cut after its first byte and again after its fourth, so one pause
    // falls inside the header and the other inside the payload. Each pause crosses several 50 ms
    // limits, and the bytes already read must survive them.
    send_bytes(fd, frame.substr(0, 1));
    std::this_thread::sleep_for(200ms);  // several idle time-outs of the client
    send_bytes(fd, frame.substr(1, 3));
    std::this_thread::sleep_for(200ms);
    send_bytes(fd, frame.substr(4));
    // A second message shows that the reader stood exactly at a frame boundary after the split
    // one.
    send_bytes(fd, server_frame(0x1, R"({"op":2})"));
    char byte;
    ::recv(fd, &byte, 1, 0);
  });
  // Idle time-outs stay short, so the pauses cross several of them; the rest of a begun frame
  // may take long on a busy machine.
  auto patient = quick_socket_times();
  patient.frame_rest = 10'000ms;
  auto socket = open_obs_socket("127.0.0.1", split.port(), patient);
  ASSERT_TRUE(socket) << socket.error();
  // Longer than the ten seconds allowed for the rest of a frame, so this wait is not what cuts a
  // slow frame short.
  auto first = ws_recv_json(*socket, 15'000ms);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["op"], 0);
  auto second = ws_recv_json(*socket, 15'000ms);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["op"], 2);

  RawWsPeer cut([](int fd) {
    accept_upgrade(fd);
    send_bytes(fd, std::string("\x81\x10", 2));  // 16 bytes promised, none sent
    char byte;
    ::recv(fd, &byte, 1, 0);
  });
  auto cut_socket = open_obs_socket("127.0.0.1", cut.port(), quick_socket_times());
  ASSERT_TRUE(cut_socket) << cut_socket.error();
  WsFrame frame = ws_read_frame(*cut_socket);
  while (frame.kind == WsFrame::Kind::NothingYet) frame = ws_read_frame(*cut_socket);
  // Once a frame has begun, silence is no longer NothingYet: after the 400 ms for the rest of it
  // the read fails.
  EXPECT_EQ(frame.kind, WsFrame::Kind::Failed);
  EXPECT_EQ(frame.bytes, "OBS-ramen kom inte fram hel");
}

TEST(ObsSocket, RecvJsonWaitsOutSilenceAndReportsBadJson) {
  RawWsPeer silent([](int fd) {
    accept_upgrade(fd);
    char byte;
    ::recv(fd, &byte, 1, 0);
  });
  auto socket = open_obs_socket("127.0.0.1", silent.port(), quick_socket_times());
  ASSERT_TRUE(socket) << socket.error();
  // A steady clock is not disturbed when the system time is set. Just the lower bound is checked,
  // since a busy machine may take longer.
  const auto start = std::chrono::steady_clock::now();
  auto message = ws_recv_json(*socket, 500ms);
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error(), "timeout från OBS");
  // Not given up at the first idle time-out of 50 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);

  RawWsPeer binary([](int fd) {
    accept_upgrade(fd);
    send_bytes(fd, server_frame(0x2, "\x01\x02"));
    char byte;
    ::recv(fd, &byte, 1, 0);
  });
  auto binary_socket = open_obs_socket("127.0.0.1", binary.port(), quick_socket_times());
  ASSERT_TRUE(binary_socket) << binary_socket.error();
  // The opcode is not what refuses the frame: its payload goes to the JSON parser like any other,
  // and the parser's message comes back as the error.
  auto bad = ws_recv_json(*binary_socket, 2000ms);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace zx::obs
