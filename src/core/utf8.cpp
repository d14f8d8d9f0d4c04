/*
 * Decodes UTF-8, UTF-16 and Windows-1252 bytes and writes scalars back as UTF-8. Reading UTF-8
 * rests on next_utf8, which judges one sequence and says how far to move on; validation and lossy
 * decoding put shortcuts for ASCII in front of it and must agree with it. Writing goes through
 * append_utf8, except where valid bytes are copied unchanged. Nothing is kept between calls, and
 * the functions that return views point into the caller's bytes.
 */
#include "core/utf8.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zx {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
// The lead bytes of the two-byte sequences (U+0080 to U+07FF; 0xC0 and 0xC1 would be overlong).
bool is_two_byte_lead(unsigned char byte) { return byte >= 0xC2 && byte <= 0xDF; }

// How many bytes at the start are ASCII; eight are looked at together, so text with a letter
// outside ASCII now and then is still passed mostly a word at a time.
std::size_t ascii_run(std::string_view bytes) {
  std::size_t i = 0;
  // i never passes the size, so this unsigned subtraction cannot wrap; i + 8 <= size is the same
  // test.
  while (bytes.size() - i >= 8) {
    std::uint64_t chunk;
    // Copied because the text may start at any address, and reading a misaligned word through a
    // pointer is undefined.
    std::memcpy(&chunk, bytes.data() + i, 8);
    const std::uint64_t high = chunk & 0x8080808080808080ULL;
    if (high != 0) {
      // Byte k of the text holds bits 8k to 8k+7 here, so its top bit is bit 8k+7. A first
      // non-ASCII byte at k = 2 gives 23 trailing zeros, and 23 / 8 = 2.
      if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(high) / 8;
      // On other byte orders the byte loop below finds the place, within the next eight bytes.
      break;
    }
    i += 8;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

// Windows-1252 bytes 0x80 to 0x9F.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Shared by the lossy and the strict decoder. on_unpaired is asked at each unpaired surrogate:
// true puts in U+FFFD and goes on, false stops at once, leaving in out what was decoded so far.
template <class OnUnpaired>
bool decode_utf16_into(std::string_view bytes, ByteOrder order, std::string& out,
                       OnUnpaired on_unpaired) {
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[2 * i]);
    auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return order == ByteOrder::LittleEndian ? static_cast<char16_t>(a | (b << 8))
                                            : static_cast<char16_t>((a << 8) | b);
  };
  out.reserve(out.size() + units);
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char16_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits. D83C DFB5 gives 0x10000 + (0x3C << 10) + 0x3B5 = U+1F3B5.
        append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
        ++i;
        continue;
      }
    }
    // Either a low half with no high half before it, or a high half with no low half after it.
    // Only this one unit is used up, so the unit after a lone high half is still decoded for
    // itself.
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (!on_unpaired()) return false;
      append_utf8(out, kReplacement);
      continue;
    }
    append_utf8(out, u);
  }
  return true;
}

}  // namespace

// pos must be less than the size, as the lead byte is read without a check. A loop that adds the
// returned length always moves on, since the length is at least 1.
Utf8Step next_utf8(std::string_view bytes, std::size_t pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(pos);
  if (lead < 0x80) return {lead, 1, true};
  // Two bytes (letters such as å, ä and ö) without the general steps below.
  if (is_two_byte_lead(lead) && pos + 1 < bytes.size() && is_continuation(at(pos + 1))) {
    return {static_cast<char32_t>(((lead & 0x1F) << 6) | (at(pos + 1) & 0x3F)), 2, true};
  }
  std::size_t need;
  // The narrowed ranges below shut out what the bit pattern alone would let through: E0 9F BF
  // would be an overlong U+07FF, ED A0 80 the surrogate U+D800, F0 8F BF BF an overlong U+FFFF,
  // and F4 90 80 80 would be U+110000.
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  // Counts only accepted bytes, so a fault leaves the offending byte for the next step: E2 82 61
  // returns 2, and the a is read afterwards.
  std::size_t length = 1;
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t i = pos + 1 + k;
    if (i >= bytes.size()) return {kReplacement, length, false};
    const unsigned char byte = at(i);
    const unsigned char lo = k == 0 ? low : 0x80;
    const unsigned char hi = k == 0 ? high : 0xBF;
    if (byte < lo || byte > hi) return {kReplacement, length, false};
    // E2 82 AC goes from 0x2 to 0x82 to 0x20AC, six bits at a time.
    value = (value << 6) | (byte & 0x3F);
    ++length;
  }
  return {value, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
      // The byte at pos is ASCII, so the run is at least 1 and the loop moves on.
      pos += ascii_run(bytes.substr(pos));
      continue;
    }
    if (is_two_byte_lead(lead)) {
      if (pos + 1 == bytes.size() || !is_continuation(static_cast<unsigned char>(bytes[pos + 1]))) return false;
      pos += 2;
      continue;
    }
    auto step = next_utf8(bytes, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run = 0;  // start of the valid bytes not yet copied
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    auto step = next_utf8(bytes, pos);
    if (!step.valid) {
      out.append(bytes.substr(run, pos - run));
      append_utf8(out, kReplacement);
      // The faulty bytes are left out of the next run; pos reaches the same place just below.
      run = pos + step.length;
    }
    pos += step.length;
  }
  // After a fault at the very end, run equals the size and this appends nothing.
  out.append(bytes.substr(run));
  return out;
}

// Counts the bytes that start a sequence, so stray continuation bytes in ill-formed text would go
// uncounted.
std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) {
      // Cuts where the next scalar begins, which keeps every continuation byte of the last one
      // wanted.
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string to_utf32(std::string_view text) {
  std::u32string out;
  // Enough for any input, as each step takes at least one byte and gives one scalar.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto step = next_utf8(text, pos);
    out.push_back(step.scalar);
    pos += step.length;
  }
  return out;
}

std::string to_utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) append_utf8(out, c);
  return out;
}

std::string decode_utf16_lossy(std::string_view bytes, ByteOrder order) {
  std::string out;
  decode_utf16_into(bytes, order, out, [] { return true; });
  return out;
}

std::optional<std::string> decode_utf16(std::string_view bytes, ByteOrder order) {
  std::string out;
  // The text decoded before the fault is thrown away with out.
  if (!decode_utf16_into(bytes, order, out, [] { return false; })) return std::nullopt;
  return out;
}

std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::size_t run = i;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    if (run > i) {
      out.append(bytes.data() + i, run - i);  // ASCII is copied as it is
      i = run;
      if (i == bytes.size()) break;
    }
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // ASCII was passed above, so byte is at least 0x80 and the index runs from 0 to 31. From 0xA0
    // up the byte is its own code point: 0xE5 is U+00E5.
    if (byte <= 0x9F) {
      append_utf8(out, kWindows1252High[byte - 0x80]);
    } else {
      append_utf8(out, byte);
    }
  }
  return out;
}

std::string_view strip_utf8_bom(std::string_view bytes) {
  // substr stops at the end of the text, so input shorter than the mark simply compares unequal.
  if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
  return bytes;
}

std::string_view skip_utf8_boms(std::string_view bytes) {
  while (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
  return bytes;
}

}  // namespace zx
