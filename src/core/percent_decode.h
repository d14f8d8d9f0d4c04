#pragma once
#include <string>
#include <string_view>

namespace zx {

// "%" and two hexadecimal digits become that byte; every other byte (a "%" without two digits
// after it too) is copied. The bytes are then read as UTF-8, each maximal ill-formed subsequence
// becoming U+FFFD. Never fails. "+" is not touched (form decoding replaces it first).
std::string percent_decode(std::string_view text);

// The escape step alone: the bytes as decoded, not read as UTF-8.
std::string percent_decode_bytes(std::string_view text);

}  // namespace zx
