/*
 * Gives the program's name and its version, taken from ZX_VERSION.
 */
#include "core/version.h"

namespace zx {

std::string_view program_name() { return "zintrax"; }
std::string_view program_version() { return ZX_VERSION; }

}  // namespace zx
