#pragma once
// Internal failures: a broken assumption of our own code, never bad input (that is an error value).
//
// zx::panic writes the entry "Internt fel i tråden <name>" with the message and "Plats: file:line"
// to the diagnostics log, prints the report on standard error and throws InternalError. A thread
// started by spawn_named ends on it; on the main thread `main` catches it and exits with
// kPanicExitCode. A request handler that catches it answers 500 and the server goes on.
#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zx {

inline constexpr int kPanicExitCode = 101;

class InternalError : public std::runtime_error {
 public:
  InternalError(std::string message, std::string location)
      : std::runtime_error(message), message_(std::move(message)), location_(std::move(location)) {}
  const std::string& message() const { return message_; }
  const std::string& location() const { return location_; }

 private:
  std::string message_;
  std::string location_;
};

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// "file:line" of a source location.
std::string location_text(const std::source_location& where);

// Writes the panic entry of the calling thread and prints the report on standard error.
void report_panic(std::string_view message, std::string_view location);

// Reports an exception that escaped a thread's body or `main`: an InternalError was reported
// when it was raised; any other exception is reported with its what() ("okänt fel" for one
// that is not a std::exception) and the location "okänd".
void report_escaped_exception(std::exception_ptr error);

// Makes std::terminate (an exception leaving a noexcept function or a thread not started by
// spawn_named) write the panic entry before the process ends with kPanicExitCode.
void install_terminate_handler();

}  // namespace zx
