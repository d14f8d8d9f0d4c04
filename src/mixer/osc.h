#pragma once
// The X32's Open Sound Control messages: one message per UDP datagram, never bundles, with Int,
// Float, String and Blob arguments only. Numbers are big-endian; a blob's contents are opaque.
//
//   auto bytes = osc_message("/ch/01/mix/fader", {OscArg{0.75f}});   // ",f" then 4 bytes
//   auto message = decode_osc_message(datagram);                      // nothing: drop it silently
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zx::mixer {

using OscBytes = std::vector<std::uint8_t>;

// Int "i", Float "f", String "s" (UTF-8), Blob "b", in this order.
using OscArg = std::variant<std::int32_t, float, std::string, OscBytes>;

struct OscMessage {
  std::string address;
  std::vector<OscArg> args;
  friend bool operator==(const OscMessage&, const OscMessage&) = default;
};

// One outgoing request of the mixer client. A present `int` wins over `float`; with neither the
// request is a query without arguments.
struct OscOut {
  std::string address;
  std::optional<std::int32_t> int_value;
  std::optional<float> float_value;
  friend bool operator==(const OscOut&, const OscOut&) = default;
};

// The text's bytes and one to four NULs, to a multiple of four ("/info" gets 3, "abcd" gets 4).
OscBytes pad_osc_string(std::string_view text);

// The address, then (only when there are arguments) the type tags and the arguments. A message
// without arguments has no type tag string at all.
OscBytes osc_message(std::string_view address, const std::vector<OscArg>& args);

// The mixer probe: "/info" without arguments (8 bytes).
OscBytes build_osc_info();

// The arguments of an `OscOut` (one Int, one Float or none) encoded as one message.
OscBytes osc_out_message(const OscOut& out);

struct OscStringRead {
  std::string text;
  std::span<const std::uint8_t> rest;
};

// One padded string from the front: nothing without a NUL, with invalid UTF-8 before it, or when
// the padding runs past the end.
std::optional<OscStringRead> read_osc_string(std::span<const std::uint8_t> bytes);

// A received datagram: nothing when it cannot be read; a short or unknown argument ends the
// arguments early, a bad string argument drops the whole datagram.
std::optional<OscMessage> decode_osc_message(std::span<const std::uint8_t> bytes);

// Sends `osc_out_message(out)` as one datagram on a connected UDP socket. A failure is ignored:
// the caller's next poll repairs a lost request.
void send_osc_out(int udp_socket, const OscOut& out);

}  // namespace zx::mixer
