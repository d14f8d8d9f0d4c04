#pragma once
// The names the control window and the program that loads it share: the module's file and how
// every failure to open the window begins. The window itself includes this, not the contract
// (module/window_module.h), whose entry points call into the window. Qt-free.
#include <string_view>

namespace zx::window {

inline constexpr const char* kWindowModuleFile = "zintrax-window.so";

// How every failure to open the window begins, the module's own and the loader's.
inline constexpr std::string_view kWindowOpenFailure = "Kunde inte öppna kontrollfönstret. ";

}  // namespace zx::window
