#include "core/io_error.h"

#include <cerrno>

namespace zx {

std::string display_text(const IoError& error) { return error.code.message(); }

IoError io_error_from_errno(int errno_value) {
  return IoError{std::error_code(errno_value, std::generic_category())};
}

IoError last_io_error() { return io_error_from_errno(errno); }

}  // namespace zx
