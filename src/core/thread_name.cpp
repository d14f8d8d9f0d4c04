/*
 * Keeps each thread's name in a thread_local, empty until name_current_thread sets it, so lookups
 * need no lock and fall back when unset.
 */
#include "core/thread_name.h"

#include <optional>

#include "core/platform.h"

namespace zx {
namespace {

thread_local std::optional<std::string> thread_name;

}  // namespace

std::string current_thread_name() {
  if (thread_name) return *thread_name;
  if (platform::is_main_thread()) return "main";
  return "namnlös";
}

void name_current_thread(std::string name) {
  platform::set_os_thread_name(name);
  thread_name = std::move(name);
}

}  // namespace zx
