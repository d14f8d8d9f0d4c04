#pragma once
// Entry names of the zip archives that services read (packages, backups, office documents):
// Windows-made archives separate folders with "\", so names are looked at with "/" only.
#include <algorithm>
#include <string>
#include <string_view>

namespace zx::services {

// The name with every "\" turned into "/".
inline std::string with_forward_slashes(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The part of a "/"-separated path after its last "/" (all of it when there is none).
inline std::string_view file_name_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace zx::services
