/*
 * Keeps one process-wide message box hook behind a mutex, and tells from the environment whether a
 * window could be shown.
 */
#include "core/message_box.h"

#include <mutex>

namespace zx {
namespace {

std::mutex hook_mutex;
MessageBoxHook& installed_hook() {
  static MessageBoxHook hook;
  return hook;
}

}  // namespace

void set_message_box_hook(MessageBoxHook hook) {
  std::lock_guard lock(hook_mutex);
  installed_hook() = std::move(hook);
}

void show_error_box(std::string_view caption, std::string_view text) {
  MessageBoxHook hook;
  {
    // The hook is copied under the lock and called after its release, since a box may stay open
    // long and a hook may itself install another.
    std::lock_guard lock(hook_mutex);
    hook = installed_hook();
  }
  if (hook) hook(std::string(caption), std::string(text));
}

bool display_available(const Environment& env) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (auto value = env.get(name); value && !value->empty()) return true;
  }
  return false;
}

}  // namespace zx
