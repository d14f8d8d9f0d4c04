#pragma once
// The control window as a module of its own, "zintrax-window.so" beside the executable, so that
// only window mode loads Qt. This header, with the names of window_names.h, is the whole contract
// between the module and the program that loads it: plain C entry points, no C++ type and no
// exception crosses it.
//
//   auto module = LoadedLibrary::open_to_stay(folder / kWindowModuleFile);
//   auto run = reinterpret_cast<ZxWindowRun>(*module->symbol(kWindowRunSymbol));
//   const int code = run(port, token, environment, report, &context);
//
// Qt-free: the program includes it without seeing the window.
#include <cstddef>
#include <cstdint>

#include "app/window/window_names.h"

namespace zx::window {

// The names carry the contract's version: a module from another build with a different
// contract is refused at load time instead of being called wrongly.
inline constexpr const char* kWindowRunSymbol = "zx_window_run_v1";
inline constexpr const char* kWindowErrorBoxSymbol = "zx_window_show_error_box_v1";

// What the run entry returns.
inline constexpr int kWindowClosed = 0;         // the window was shown and closed
inline constexpr int kWindowFailed = 1;         // not opened; the reason went to `report`
inline constexpr int kWindowInternalError = 2;  // an internal failure, already in the diagnostics log

}  // namespace zx::window

extern "C" {

// Receives a UTF-8 text (not terminated) that lives only during the call.
typedef void (*ZxWindowReport)(void* context, const char* text, std::size_t size);

// Opens the control window for the program's API on 127.0.0.1:`port` on the calling (main)
// thread and runs it until it is closed. `token` is the operator token or null; `environment`
// is a null-terminated list of "NAME=VALUE" texts (the process's environment as the program
// read it). A failure's text starts with kWindowOpenFailure.
typedef int (*ZxWindowRun)(std::uint16_t port, const char* token, const char* const* environment,
                           ZxWindowReport report, void* context);

// Shows a modal error box (on the main thread) when a display can show one, else nothing.
typedef void (*ZxWindowShowErrorBox)(const char* caption, const char* text);

}
