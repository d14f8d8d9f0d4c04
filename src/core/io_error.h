#pragma once
// The error of a failed file-system or operating-system call: the system's own code, unchanged.
#include <filesystem>
#include <string>
#include <system_error>

namespace zx {

struct IoError {
  std::error_code code;
};

// The system's reason in Swedish for the common file and network errors ("filen finns inte",
// "namnet är för långt", "adressen används redan av ett annat program"), else the system's own
// text (strerror), without any prefix of ours.
std::string swedish_reason(const IoError& error);
// The same: what an operator reads of a failed system call.
std::string display_text(const IoError& error);

// A failed read or write of `file` as the operator reads it: the file's name in «» and the
// system's reason in Swedish for the common ones ("«psalm.xml»: filen finns inte"), else the
// system's own text.
std::string file_error_text(const std::filesystem::path& file, const IoError& error);

// The error of the last failed system call (errno).
IoError last_io_error();
IoError io_error_from_errno(int errno_value);

}  // namespace zx
