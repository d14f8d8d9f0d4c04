#pragma once
#include <string_view>

namespace zx {

// The program's name (message-box caption, help, --version) and its version.
std::string_view program_name();
std::string_view program_version();

}  // namespace zx
