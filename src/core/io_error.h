#pragma once
// The error of a failed file-system or operating-system call: the system's own code, unchanged.
#include <string>
#include <system_error>

namespace zx {

struct IoError {
  std::error_code code;
};

// The operating system's message for the code (strerror), without any prefix of ours.
std::string display_text(const IoError& error);

// The error of the last failed system call (errno).
IoError last_io_error();
IoError io_error_from_errno(int errno_value);

}  // namespace zx
