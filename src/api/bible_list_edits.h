#pragma once
// Edits of the bible lists the bible endpoints keep (the chosen ids, the loaded modules), keeping
// the order of what remains, and the names of the bible backup folder. None keeps state or locks;
// a caller passing shared state holds its lock.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "api/context.h"

namespace zx::api {

void keep_known_bible_ids(std::vector<std::string>& selected, const std::vector<std::string>& loaded);
void remove_selected_bible(std::vector<std::string>& selected, std::string_view id);
void remove_bible_module(BibleList& modules, std::string_view id);

// A name ending ".json" without "/", "\" or "..".
bool is_safe_backup_name(std::string_view name);
// The safe, valid UTF-8 names of the bible backup folder, in directory order (none when unreadable).
std::vector<std::string> list_bible_backups(const std::filesystem::path& folder);

}  // namespace zx::api
