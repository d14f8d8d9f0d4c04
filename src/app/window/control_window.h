#pragma once
// Window mode's operator window: twelve tabs whose every action is a request to the program's own
// API on 127.0.0.1. Qt stays inside this folder's .cpp files.
#include <cstdint>
#include <optional>
#include <string>

#include "core/environment.h"
#include "core/result.h"

namespace zx::window {

// Opens the window on the calling (main) thread and runs its event loop until it is closed.
// The failure text starts with "Kunde inte öppna kontrollfönstret. ".
Result<void, std::string> create_control_window(std::uint16_t port, std::optional<std::string> token,
                                                const Environment& env);

// The failure when no display can show the window (checked before Qt starts), else none.
std::optional<std::string> control_window_unavailable(const Environment& env);

// The fatal error's text as the box shows it: a port already in use says that zintrax seems to
// be running already and offers its page.
std::string fatal_error_box_text(const std::string& text);
// The page the box offers to open instead of starting a second program: that of the program
// holding the data folder, or the page on the port in use; none for any other error.
std::optional<std::string> fatal_error_page(const std::string& text);

// A fatal error in a modal message box, when a display is available (else nothing).
void show_fatal_error_box(const std::string& caption, const std::string& text);

}  // namespace zx::window
