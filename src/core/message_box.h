#pragma once
// The fatal-error message box. Core has no window system: the control window installs a hook
// that shows a real box; without one, show_error_box does nothing.
#include <functional>
#include <string>
#include <string_view>

#include "core/environment.h"

namespace zx {

using MessageBoxHook = std::function<void(const std::string& caption, const std::string& text)>;

void set_message_box_hook(MessageBoxHook hook);

// Shows a modal error box through the hook and waits until it is closed; no hook, no box.
void show_error_box(std::string_view caption, std::string_view text);

// True when a display can show a window (DISPLAY or WAYLAND_DISPLAY is set and not empty).
bool display_available(const Environment& env);

}  // namespace zx
