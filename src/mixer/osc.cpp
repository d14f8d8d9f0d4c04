/*
 * Turns typed values into Open Sound Control packets and back, and hands finished packets to a UDP
 * socket. An outgoing request becomes an argument list, then a byte vector in which each piece is
 * padded as it is appended, so the length stays a multiple of four. Decoding consumes the front of
 * a span step by step and passes on the remainder, with the tag string deciding how the next bytes
 * are read. No state is kept between calls.
 */
#include "mixer/osc.h"

#include <sys/socket.h>

#include <bit>
#include <cstring>
#include <limits>

#include "core/utf8.h"

namespace zx::mixer {
namespace {

void append_u32(OscBytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Needs at least four bytes, because span indexing is unchecked; the decoder tests the size before
// each call. Each byte is widened first so that the shift by 24 cannot reach the sign bit of an
// int.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

void append_padded(OscBytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  const std::size_t nuls = 4 - text.size() % 4;
  out.insert(out.end(), nuls, 0);
}

// The cases follow the order of the alternatives in OscArg, so reordering that variant means
// changing them too.
char tag_of(const OscArg& arg) {
  switch (arg.index()) {
    case 0: return 'i';
    case 1: return 'f';
    case 2: return 's';
    default: return 'b';
  }
}

}  // namespace

OscBytes pad_osc_string(std::string_view text) {
  OscBytes out;
  append_padded(out, text);
  return out;
}

OscBytes osc_message(std::string_view address, const std::vector<OscArg>& args) {
  OscBytes out;
  append_padded(out, address);
  if (args.empty()) return out;
  std::string tags = ",";
  for (const auto& arg : args) tags.push_back(tag_of(arg));
  append_padded(out, tags);
  for (const auto& arg : args) {
    if (const auto* i = std::get_if<std::int32_t>(&arg)) {
      append_u32(out, static_cast<std::uint32_t>(*i));
    } else if (const auto* f = std::get_if<float>(&arg)) {
      append_u32(out, std::bit_cast<std::uint32_t>(*f));
    } else if (const auto* s = std::get_if<std::string>(&arg)) {
      append_padded(out, *s);
    } else {
      const auto& blob = std::get<OscBytes>(arg);
      constexpr std::size_t kMax = std::numeric_limits<std::int32_t>::max();
      append_u32(out, static_cast<std::uint32_t>(blob.size() > kMax ? kMax : blob.size()));
      out.insert(out.end(), blob.begin(), blob.end());
      // The outer remainder turns a padding of 4 into 0: five bytes get 3 NULs, four get none.
      // Strings differ because they need a NUL to end them.
      out.insert(out.end(), (4 - blob.size() % 4) % 4, 0);
    }
  }
  return out;
}

OscBytes build_osc_info() { return osc_message("/info", {}); }

OscBytes osc_out_message(const OscOut& out) {
  std::vector<OscArg> args;
  // Tests presence, not value, so an int of 0 is still sent as an argument.
  if (out.int_value) {
    args.emplace_back(*out.int_value);
  } else if (out.float_value) {
    args.emplace_back(*out.float_value);
  }
  return osc_message(out.address, args);
}

std::optional<OscStringRead> read_osc_string(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(bytes.data(), 0, bytes.size()));
  if (nul == nullptr) return std::nullopt;
  const std::size_t k = static_cast<std::size_t>(nul - bytes.data());
  std::string text(reinterpret_cast<const char*>(bytes.data()), k);
  if (!is_valid_utf8(text)) return std::nullopt;
  // The string's NUL is part of the padded length: k = 5 ends at 8, and k = 4 also ends at 8.
  const std::size_t end = k / 4 * 4 + 4;
  if (bytes.size() < end) return std::nullopt;
  // The text is a copy, but rest points into the caller's buffer and must not outlive it.
  return OscStringRead{std::move(text), bytes.subspan(end)};
}

std::optional<OscMessage> decode_osc_message(std::span<const std::uint8_t> bytes) {
  auto address = read_osc_string(bytes);
  if (!address) return std::nullopt;
  OscMessage message{std::move(address->text), {}};
  auto rest = address->rest;
  if (rest.empty()) return message;
  auto tags = read_osc_string(rest);
  if (!tags) return std::nullopt;
  if (tags->text.empty() || tags->text.front() != ',') return message;
  rest = tags->rest;
  for (const char tag : std::string_view(tags->text).substr(1)) {
    if (tag == 'i' || tag == 'f') {
      if (rest.size() < 4) break;
      const std::uint32_t word = read_u32(rest);
      if (tag == 'i') {
        message.args.emplace_back(static_cast<std::int32_t>(word));
      } else {
        message.args.emplace_back(std::bit_cast<float>(word));
      }
      rest = rest.subspan(4);
    } else if (tag == 's') {
      auto text = read_osc_string(rest);
      if (!text) return std::nullopt;
      message.args.emplace_back(std::move(text->text));
      rest = text->rest;
    } else if (tag == 'b') {
      if (rest.size() < 4) break;
      const std::uint32_t size = read_u32(rest);
      // The size check above keeps rest.size() - 4 from wrapping. A break keeps the arguments
      // already decoded.
      if ((size & 0x80000000u) != 0 || size > rest.size() - 4) break;
      message.args.emplace_back(OscBytes(rest.begin() + 4, rest.begin() + 4 + size));
      // A size of 5 takes 4 + 8 = 12 bytes. The blob is stored before this test, so cut-off
      // padding loses only the arguments after it.
      const std::size_t padded = 4 + (size + 3) / 4 * 4;
      if (padded > rest.size()) break;
      rest = rest.subspan(padded);
    } else {
      break;
    }
  }
  return message;
}

void send_osc_out(int udp_socket, const OscOut& out) {
  const OscBytes bytes = osc_out_message(out);
  // Ignored on purpose: a lost request is asked again on the next poll.
  (void)::send(udp_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace zx::mixer
