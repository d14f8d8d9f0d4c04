#include "core/thread.h"

#include <system_error>
#include <thread>

#include "core/panic.h"

namespace zx {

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
