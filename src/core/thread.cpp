/*
 * Starts detached threads that catch and report what their bodies throw, and turns a refused start
 * into an IoError.
 */
#include "core/thread.h"

#include <system_error>
#include <thread>

#include "core/panic.h"

namespace zx {

Result<void, IoError> spawn_named(std::string name, std::function<void()> body) {
  return spawn_named(std::move(name), std::move(body), nullptr);
}

Result<void, IoError> spawn_named(std::string name, std::function<void()> body, std::function<void()> ended) {
  try {
    std::thread thread([name = std::move(name), body = std::move(body), ended = std::move(ended)]() mutable {
      name_current_thread(std::move(name));
      try {
        body();
      } catch (...) {
        report_escaped_exception(std::current_exception());
      }
      // This runs outside the try block, so `ended` must not throw: an exception leaving the
      // thread function terminates the process.
      if (ended) ended();
    });
    thread.detach();
  } catch (const std::system_error& e) {
    return fail(IoError{e.code()});
  }
  return {};
}

}  // namespace zx
