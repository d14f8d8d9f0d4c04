#pragma once
// Small text helpers of this library.
#include <string_view>

namespace zx::services {

// `text` without the Unicode White_Space characters at both ends. Invalid UTF-8 is left as it is.
std::string_view trim_white_space(std::string_view text);

// True when `bytes` are well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace zx::services
