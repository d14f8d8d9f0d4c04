#include "core/data_dir.h"

#include <unistd.h>

#include <system_error>

#include "core/platform.h"

namespace zx {
namespace {

constexpr const char* kDataFolderName = "voved-data";

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool writable_folder(const std::filesystem::path& folder) {
  return is_folder(folder) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The folder exists and can be written, or it is absent and its parent can be written.
bool usable_or_creatable(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::exists(folder, ec)) return writable_folder(folder);
  auto parent = folder.parent_path();
  return writable_folder(parent.empty() ? std::filesystem::path(".") : parent);
}

std::optional<std::filesystem::path> xdg_data_home(const Environment& env) {
  if (auto xdg = env.get("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    std::filesystem::path path(*xdg);
    if (path.is_absolute()) return path;  // relative values are ignored, as XDG says
  }
  if (auto home = env.get("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_folder(
    const std::optional<std::filesystem::path>& executable) {
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  return executable->parent_path();
}

}  // namespace

std::filesystem::path default_data_dir() {
  return default_data_dir(platform::executable_path(), Environment::from_process());
}

std::filesystem::path default_data_dir(const std::optional<std::filesystem::path>& executable,
                                       const Environment& env) {
  auto folder = executable_folder(executable);
  if (!folder) return kDataFolderName;
  auto beside = *folder / kDataFolderName;
  if (usable_or_creatable(beside)) return beside;
  if (auto home = xdg_data_home(env)) return *home / "zintrax" / kDataFolderName;
  return beside;
}

Result<std::optional<std::filesystem::path>, IoError> resolve_data_dir(
    const std::optional<std::filesystem::path>& option, const Environment& env) {
  std::optional<std::filesystem::path> dir = option;
  if (!dir) {
    if (auto value = env.get("ZINTRA_DATA")) dir = std::filesystem::path(*value);
  }
  if (!dir) return std::optional<std::filesystem::path>{};
  std::error_code ec;
  std::filesystem::create_directories(*dir / "media", ec);
  if (ec) return fail(IoError{ec});
  return dir;
}

std::optional<std::filesystem::path> glossary_dirs(const std::optional<std::filesystem::path>& data_dir) {
  return glossary_dirs(data_dir, platform::executable_path());
}

std::optional<std::filesystem::path> glossary_dirs(const std::optional<std::filesystem::path>& data_dir,
                                                   const std::optional<std::filesystem::path>& executable) {
  std::optional<std::filesystem::path> candidates[3];
  if (data_dir) candidates[0] = *data_dir / "glossary";
  if (auto folder = executable_folder(executable)) candidates[1] = *folder / "glossary";
  candidates[2] = std::filesystem::path("glossary");
  for (const auto& candidate : candidates) {
    if (candidate && is_folder(*candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace zx
