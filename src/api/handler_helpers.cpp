/*
 * Small routines that work on what the caller passes in; one also reads a folder. The text helpers
 * return new strings, while the list edits erase in place, so an id or room that matches nothing
 * leaves its list as it was. The backup listing filters directory names through the name check
 * declared beside it.
 */
#include "api/handler_helpers.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "http/api_response.h"

namespace zx::api {

std::string lookup_cached_translation(const TranslationTable& table, std::string_view text, std::string_view target) {
  if (table.target == target) {
    // The map's std::less<> lets a string_view be searched without building a std::string.
    if (const auto it = table.entries.find(text); it != table.entries.end()) return it->second;
  }
  return std::string(text);
}

std::string quote_if_spaced(std::string argument) {
  bool spaced = false;
  // Decoded first, so a space of several bytes, such as U+00A0 (C2 A0), counts as one character.
  for (char32_t c : to_utf32(argument)) spaced = spaced || is_white_space(c);
  return spaced ? "\"" + argument + "\"" : argument;
}

std::vector<std::string> paths_to_strings(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const auto& path : paths) texts.push_back(http::path_to_text(path));
  return texts;
}

std::vector<std::string> format_passage_ranges(const std::vector<bibles::PassageRange>& ranges) {
  std::vector<std::string> texts;
  texts.reserve(ranges.size());
  for (const auto& range : ranges) texts.push_back(bibles::format_passage_range(range));
  return texts;
}


void keep_known_bible_ids(std::vector<std::string>& selected, const std::vector<std::string>& loaded) {
  // An empty `loaded` clears the selection.
  std::erase_if(selected, [&](const std::string& id) { return std::find(loaded.begin(), loaded.end(), id) == loaded.end(); });
}

void remove_selected_bible(std::vector<std::string>& selected, std::string_view id) {
  // `id` must not view a string inside `selected`, because erasing moves the elements while the
  // comparison still reads it.
  std::erase_if(selected, [&](const std::string& s) { return s == id; });
}

void remove_bible_module(BibleList& modules, std::string_view id) {
  // Each entry is dereferenced, so the list must hold no null pointer.
  std::erase_if(modules, [&](const auto& module) { return module->id == id; });
}

void remove_room_notices(std::vector<RoomNotice>& notices, std::string_view room) {
  std::erase_if(notices, [&](const RoomNotice& notice) { return notice.room == room; });
}

bool is_safe_backup_name(std::string_view name) {
  // The suffix is compared by case, so "x.JSON" fails.
  return name.ends_with(".json") && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

std::vector<std::string> list_bible_backups(const std::filesystem::path& folder) {
  auto names = folder_names(folder);
  std::erase_if(names, [](const std::string& name) { return !is_safe_backup_name(name); });
  return names;
}



}  // namespace zx::api
