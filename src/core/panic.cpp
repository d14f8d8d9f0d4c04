#include "core/panic.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/diagnostics.h"
#include "core/thread_name.h"

namespace zx {
namespace {

// Written with write(2) so the report gets out even from a terminate handler.
void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

thread_local bool terminating = false;

[[noreturn]] void on_terminate() {
  if (!terminating) {
    terminating = true;
    if (auto error = std::current_exception()) {
      report_escaped_exception(error);
    } else {
      report_panic("okänt fel", "okänd");
    }
  }
  // Not every stream: the console's read may hold standard input's lock for ever.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kPanicExitCode);
}

}  // namespace

std::string location_text(const std::source_location& where) {
  // Every file is compiled alike, so this file's own path tells the prefix to drop
  // ("/home/x/zintrax/" or "../") and the report reads "src/songs/library.cpp:42".
  static const std::string_view root = [] {
    std::string_view self = std::source_location::current().file_name();
    constexpr std::string_view kSelf = "src/core/panic.cpp";
    return self.ends_with(kSelf) ? self.substr(0, self.size() - kSelf.size()) : std::string_view{};
  }();
  std::string_view file = where.file_name();
  if (!root.empty() && file.starts_with(root)) {
    file.remove_prefix(root.size());
  } else if (file.starts_with('/')) {
    // A file included by its whole path (a test program's sources are compiled a few at a time,
    // each included by its path) while this one was compiled by a relative path, as ccache gives.
    if (const auto at = file.rfind("/src/"); at != std::string_view::npos) file.remove_prefix(at + 1);
  }
  return std::string(file) + ":" + std::to_string(where.line());
}

void report_panic(std::string_view message, std::string_view location) {
  try {
    const std::string name = current_thread_name();
    std::string text;
    text.append(message).append("\r\n").append("Plats: ").append(location);
    write_diagnostics("Internt fel i tråden " + name, text);
    std::fflush(stderr);
    std::string report = "thread '" + name + "' panicked at ";
    report.append(location).append(":\n").append(message).append("\n");
    write_stderr(report);
  } catch (...) {
    // Reporting must never fail in turn.
  }
}

void panic(std::string_view message, std::source_location where) {
  auto location = location_text(where);
  report_panic(message, location);
  throw InternalError(std::string(message), std::move(location));
}

void report_escaped_exception(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const InternalError&) {
    // Reported where it was raised.
  } catch (const std::exception& e) {
    report_panic(e.what(), "okänd");
  } catch (...) {
    report_panic("okänt fel", "okänd");
  }
}

void install_terminate_handler() { std::set_terminate(on_terminate); }

}  // namespace zx
