#pragma once
// Byte-level text helpers: UTF-8 validation and lossy decoding, UTF-16 and Windows-1252 decoding,
// counting in scalar values. Unicode properties (white space, letters, case) are in core/unicode.h.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zx {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text; every maximal ill-formed subsequence becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The number of Unicode scalar values in valid UTF-8 text. Length limits count these.
std::size_t count_scalars(std::string_view text);

// The first `count` scalar values of valid UTF-8 text (all of it when it is shorter).
std::string_view first_scalars(std::string_view text, std::size_t count);

// Appends the UTF-8 form of a scalar value (a surrogate or a value past U+10FFFF gives U+FFFD).
void append_utf8(std::string& out, char32_t scalar);

// Scalar values of UTF-8 text, lossy as decode_utf8_lossy, and back.
std::u32string to_utf32(std::string_view text);
std::string to_utf8(std::u32string_view scalars);

// One step over UTF-8: the scalar at `pos` and the number of bytes it takes. An ill-formed
// sequence gives U+FFFD, valid = false and the length of its maximal subpart (at least 1).
struct Utf8Step {
  char32_t scalar;
  std::size_t length;
  bool valid;
};
Utf8Step next_utf8(std::string_view bytes, std::size_t pos);

enum class ByteOrder { LittleEndian, BigEndian };

// UTF-16 code units from byte pairs (a last odd byte is dropped); an unpaired surrogate
// becomes U+FFFD. No byte-order mark is removed here.
std::string decode_utf16_lossy(std::string_view bytes, ByteOrder order);
// The same, but an unpaired surrogate gives none.
std::optional<std::string> decode_utf16(std::string_view bytes, ByteOrder order);

// Windows-1252 as the WHATWG Encoding Standard maps it; the five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the code points of the same value.
std::string decode_windows_1252(std::string_view bytes);

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Without one leading UTF-8 byte-order mark.
std::string_view strip_utf8_bom(std::string_view bytes);
// Without every leading UTF-8 byte-order mark.
std::string_view skip_utf8_boms(std::string_view bytes);

}  // namespace zx
