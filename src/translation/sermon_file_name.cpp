#include "translation/sermon_file_name.h"

#include <algorithm>

#include "core/paths.h"

namespace zx::translation {

std::optional<std::string> next_sermon_file_name(std::string_view date, const std::vector<std::string>& existing) {
  const std::string base = "predikan-" + std::string(date);
  auto free = [&](const std::string& stem) {
    return std::find(existing.begin(), existing.end(), stem + ".mp3") == existing.end();
  };
  if (free(base)) return base;
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = base + "-" + std::to_string(n);
    if (free(candidate)) return candidate;
  }
  if (free(base + "-x")) return base + "-x";
  return std::nullopt;
}

std::vector<std::string> list_archive_files(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (auto& name : folder_names(folder)) {
    if (name.ends_with(".json")) out.push_back(name.substr(0, name.size() - 5) + ".mp3");
  }
  return out;
}

}  // namespace zx::translation
