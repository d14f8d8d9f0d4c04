/*
 * Checks the packet encoder and decoder byte by byte, then sends real datagrams over loopback.
 * Tables pair inputs with literal packets, and a round-trip test feeds the encoder's output to the
 * decoder. The bytes helper turns literals into vectors that can be compared with the results. The
 * sending test needs its receiver bound before the client connects, since the kernel picks the
 * port.
 */
#include "mixer/osc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace zx::mixer {
namespace {

// Bytes written as text with "\0" for NULs, easier to compare with the console's packets.
OscBytes bytes(std::string_view text) { return OscBytes(text.begin(), text.end()); }

// The expected packets carry explicit lengths because they contain NULs, at which a plain C string
// would end. In the row with several arguments, the address takes 4 bytes, ",ifs" with its padding
// 8, and the three arguments 4 each, which makes 24.
TEST(OscEncoding, PacketsAsTheConsoleReadsThem) {
  const struct {
    const char* name;
    std::string address;
    std::vector<OscArg> args;
    std::string_view expected;
  } cases[] = {
      {"probe", "/info", {}, {"/info\0\0\0", 8}},
      {"address of four bytes gets four NULs", "/abc", {}, {"/abc\0\0\0\0", 8}},
      {"remote subscription", "/xremote", {}, {"/xremote\0\0\0\0", 12}},
      {"fader query has no comma", "/ch/05/mix/fader", {}, {"/ch/05/mix/fader\0\0\0\0", 20}},
      {"meters subscription", "/meters", {std::string("/meters/1")},
       {"/meters\0,s\0\0/meters/1\0\0\0", 24}},
      {"int", "/ch/01/mix/on", {std::int32_t{1}}, {"/ch/01/mix/on\0\0\0,i\0\0\0\0\0\1", 24}},
      {"negative int", "/a", {std::int32_t{-2}}, {"/a\0\0,i\0\0\xff\xff\xff\xfe", 12}},
      {"float", "/a", {0.75f}, {"/a\0\0,f\0\0\x3f\x40\0\0", 12}},
      {"blob padded to four", "/a", {bytes("abcde")}, {"/a\0\0,b\0\0\0\0\0\5abcde\0\0\0", 20}},
      {"blob of four has no padding", "/a", {bytes("abcd")}, {"/a\0\0,b\0\0\0\0\0\4abcd", 16}},
      {"empty string argument", "/a", {std::string()}, {"/a\0\0,s\0\0\0\0\0\0", 12}},
      {"several in order", "/a", {std::int32_t{7}, 1.0f, std::string("x")},
       {"/a\0\0,ifs\0\0\0\0\0\0\0\7\x3f\x80\0\0x\0\0\0", 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(osc_message(c.address, c.args), bytes(c.expected));
  }
  EXPECT_EQ(build_osc_info(), bytes({"/info\0\0\0", 8}));
}

// The empty string and "/xremote" are the edge cases: their lengths are already multiples of four,
// yet four NULs follow, so the 8 bytes of "/xremote" become 12.
TEST(OscEncoding, PaddingAlwaysAddsOneToFourNuls) {
  EXPECT_EQ(pad_osc_string(""), bytes({"\0\0\0\0", 4}));
  EXPECT_EQ(pad_osc_string("/xremote").size(), 12u);
  EXPECT_EQ(pad_osc_string("abc"), bytes({"abc\0", 4}));
  EXPECT_EQ(pad_osc_string("/info"), bytes({"/info\0\0\0", 8}));
}

// The int row uses 0 to show that a present zero still counts as an argument. The expected packet
// comes from osc_message, so this test covers only the choice of arguments, not their encoding.
TEST(OscEncoding, AnIntWinsOverAFloatAndNeitherMakesAQuery) {
  const struct {
    const char* name;
    OscOut out;
    std::vector<OscArg> args;
  } cases[] = {
      {"query", {"/ch/01/config/name", {}, {}}, {}},
      {"int", {"/ch/01/mix/on", 0, {}}, {std::int32_t{0}}},
      {"float", {"/ch/01/mix/fader", {}, 0.5f}, {0.5f}},
      {"both", {"/headamp/000/gain", 3, 0.5f}, {std::int32_t{3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(osc_out_message(c.out), osc_message(c.out.address, c.args));
  }
}

// The rows separate three outcomes: a full message, a message with the arguments read so far, and
// nothing. In "missing data stops the walk", ",iff" asks for three values but only 8 bytes follow,
// so the int and one float remain. In "blob larger than the rest stops", the octal \11 announces 9
// bytes where 4 are left, so neither the blob nor the int after it is read.
TEST(OscDecoding, ReadsWhatItCanAndDropsWhatItCannot) {
  const struct {
    const char* name;
    std::string_view datagram;
    std::optional<OscMessage> expected;
  } cases[] = {
      {"no arguments", {"/info\0\0\0", 8}, OscMessage{"/info", {}}},
      {"reply with strings", {"/info\0\0\0,ss\0V2.07\0\0\0osc-server\0\0", 32},
       OscMessage{"/info", {std::string("V2.07"), std::string("osc-server")}}},
      {"int and float", {"/a\0\0,if\0\0\0\0\x2a\x3f\x40\0\0", 16},
       OscMessage{"/a", {std::int32_t{42}, 0.75f}}},
      {"unknown tag stops the walk", {"/a\0\0,fx\0\x3f\x80\0\0", 12}, OscMessage{"/a", {1.0f}}},
      {"missing data stops the walk", {"/a\0\0,iff\0\0\0\0\0\0\0\1\x3f\x80\0\0", 20},
       OscMessage{"/a", {std::int32_t{1}, 1.0f}}},
      {"short int keeps the address", {"/a\0\0,i\0\0\0\1", 10}, OscMessage{"/a", {}}},
      {"string without NUL drops the datagram", {"/a\0\0,s\0\0abcd", 12}, std::nullopt},
      {"blob with short padding keeps the blob", {"/a\0\0,b\0\0\0\0\0\5abcde\0\0", 19},
       OscMessage{"/a", {bytes("abcde")}}},
      {"blob larger than the rest stops", {"/a\0\0,bi\0\0\0\0\11abcd", 16}, OscMessage{"/a", {}}},
      {"blob with the top bit stops", {"/a\0\0,b\0\0\x80\0\0\1x\0\0\0", 16}, OscMessage{"/a", {}}},
      {"blob then more", {"/a\0\0,bi\0\0\0\0\2xy\0\0\0\0\0\3", 20},
       OscMessage{"/a", {bytes("xy"), std::int32_t{3}}}},
      {"tags without a comma are no arguments", {"/a\0\0if\0\0\0\0\0\1", 12}, OscMessage{"/a", {}}},
      {"empty tags are no arguments", {"/a\0\0\0\0\0\0", 8}, OscMessage{"/a", {}}},
      {"bare comma", {"/a\0\0,\0\0\0", 8}, OscMessage{"/a", {}}},
      {"trailing bytes are ignored", {"/a\0\0,i\0\0\0\0\0\1zzzz", 16}, OscMessage{"/a", {std::int32_t{1}}}},
      {"tag string without NUL", {"/a\0\0,iii", 8}, std::nullopt},
      {"address without NUL", {"/info", 5}, std::nullopt},
      {"address padding cut short", {"/info\0", 6}, std::nullopt},
      {"address of invalid UTF-8", {"/\xff\0\0", 4}, std::nullopt},
      {"empty datagram", {"", 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_osc_message(bytes(c.datagram)), c.expected);
  }
}

// Exact equality works for the floats because their bits are copied unchanged; a NaN would fail
// here, as it never equals itself. The 388-byte blob has the size of a meter packet's blob, 4 + 96
// * 4, and needs no padding, while the three-byte blob needs one NUL.
TEST(OscDecoding, EncodedMessagesComeBackUnchanged) {
  const OscMessage messages[] = {
      {"/meters", {std::string("/meters/1")}},
      {"/ch/32/mix/fader", {0.123f}},
      {"/ch/01/config/name", {std::string("Präst")}},
      {"/meters/1", {OscBytes(388, 0x5a)}},
      {"/x", {std::int32_t{-1}, -0.5f, std::string(""), OscBytes{}, OscBytes{1, 2, 3}}},
  };
  for (const auto& message : messages) {
    SCOPED_TRACE(message.address);
    EXPECT_EQ(decode_osc_message(osc_message(message.address, message.args)), message);
  }
}

TEST(OscDecoding, ReadingOneStringLeavesTheRest) {
  // The string ends at offset 4, its NUL and padding included. The remaining "cd" is not a padded
  // string itself, which shows that the reader does not look beyond its own string.
  const OscBytes data = bytes({"ab\0\0cd", 6});
  auto read = read_osc_string(data);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text, "ab");
  EXPECT_EQ(OscBytes(read->rest.begin(), read->rest.end()), bytes("cd"));
  // Padding bytes are not inspected.
  auto loose = read_osc_string(bytes({"ab\0xy", 4}));
  // The vector passed in was a temporary and is gone by now, so only the copied text may be used
  // here, not rest.
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->text, "ab");
}

// One datagram per request on a connected socket, received by a peer on loopback.
TEST(OscSending, EachRequestIsOneDatagram) {
  const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(peer, 0);
  ASSERT_GE(client, 0);
  // The port stays 0, so bind picks a free one; getsockname then writes it back into address for
  // the connect below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(peer, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Connecting a UDP socket only fixes its destination, which send_osc_out needs because it passes
  // no address to send.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const OscOut requests[] = {{"/info", {}, {}}, {"/ch/01/mix/on", 1, {}}, {"/ch/01/mix/fader", {}, 0.25f}};
  // All requests are sent before the first is read, so they wait in the peer's socket buffer. Each
  // recv returns one datagram, which would expose a request that was split or merged.
  for (const auto& request : requests) send_osc_out(client, request);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.address);
    std::uint8_t buffer[1500];
    const auto received = ::recv(peer, buffer, sizeof buffer, 0);
    ASSERT_GT(received, 0);
    EXPECT_EQ(OscBytes(buffer, buffer + received), osc_out_message(request));
  }
  ::close(client);
  ::close(peer);
}

// The descriptor -1 makes send fail with an error code. The test passes by getting past the call
// without a crash or an exception.
TEST(OscSending, AFailedSendIsIgnored) {
  send_osc_out(-1, {"/info", {}, {}});  // no socket at all: nothing is reported
  SUCCEED();
}

}  // namespace
}  // namespace zx::mixer
