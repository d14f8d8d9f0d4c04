// The module's entry points (see window_module.h): the control window and its error box behind
// plain C calls. Whatever the window throws is caught here and becomes a return code.
#include "app/window/module/window_module.h"

#include <exception>
#include <optional>
#include <string>

#include "app/window/control_window.h"
#include "core/environment.h"
#include "core/panic.h"

extern "C" __attribute__((visibility("default"))) int zx_window_run_v1(std::uint16_t port, const char* token,
                                                                      const char* const* environment,
                                                                      ZxWindowReport report, void* context) noexcept {
  try {
    std::optional<std::string> owned_token;
    if (token != nullptr) owned_token = std::string(token);
    auto opened =
        zx::window::create_control_window(port, std::move(owned_token), zx::Environment::from_entries(environment));
    if (opened) return zx::window::kWindowClosed;
    if (report != nullptr) report(context, opened.error().data(), opened.error().size());
    return zx::window::kWindowFailed;
  } catch (...) {
    zx::report_escaped_exception(std::current_exception());
    return zx::window::kWindowInternalError;
  }
}

extern "C" __attribute__((visibility("default"))) void zx_window_show_error_box_v1(const char* caption,
                                                                                  const char* text) noexcept {
  if (caption == nullptr || text == nullptr) return;
  try {
    zx::window::show_fatal_error_box(caption, text);
  } catch (...) {
    // A box that cannot be shown must not take the failure it reports with it.
    zx::report_escaped_exception(std::current_exception());
  }
}
