#pragma once
// Small text helpers of this library.
#include <string_view>

namespace zx::services {

// `text` without the Unicode White_Space characters at both ends. Invalid UTF-8 is left as it is.
std::string_view trim_white_space(std::string_view text);

}  // namespace zx::services
