#include "core/thread.h"

#include <optional>
#include <system_error>
#include <thread>

#include "core/panic.h"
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

Result<void, IoError> spawn_named(std::string name, std::function<void()> body) {
  try {
    std::thread thread([name = std::move(name), body = std::move(body)]() mutable {
      name_current_thread(std::move(name));
      try {
        body();
      } catch (...) {
        report_escaped_exception(std::current_exception());
      }
    });
    thread.detach();
  } catch (const std::system_error& e) {
    return fail(IoError{e.code()});
  }
  return {};
}

}  // namespace zx
