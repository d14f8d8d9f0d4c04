/*
 * Removes entries from the id and module lists in place by exact id, and filters the names of a
 * backup folder through is_safe_backup_name.
 */
#include "api/bible_list_edits.h"

#include <algorithm>

#include "bibles/module.h"
#include "core/paths.h"

namespace zx::api {

// Ids listed twice stay twice if loaded; an empty `loaded` empties the selection.
void keep_known_bible_ids(std::vector<std::string>& selected, const std::vector<std::string>& loaded) {
  std::erase_if(selected,
                [&](const std::string& id) { return std::find(loaded.begin(), loaded.end(), id) == loaded.end(); });
}

void remove_selected_bible(std::vector<std::string>& selected, std::string_view id) {
  std::erase_if(selected, [&](const std::string& s) { return s == id; });
}

void remove_bible_module(BibleList& modules, std::string_view id) {
  std::erase_if(modules, [&](const auto& module) { return module->id == id; });
}

// The ".." test covers the whole name, so "a..b.json" is refused though it holds no separator.
bool is_safe_backup_name(std::string_view name) {
  return name.ends_with(".json") && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

std::vector<std::string> list_bible_backups(const std::filesystem::path& folder) {
  auto names = folder_names(folder);
  std::erase_if(names, [](const std::string& name) { return !is_safe_backup_name(name); });
  return names;
}

}  // namespace zx::api
