#pragma once
// Small routines the handlers, pages and devices share: text and option helpers, JSON pieces of
// the library and bible replies, edits of shared lists, folder listings and the dotted address of
// the stream settings. None keeps state or locks; a caller passing shared state holds its lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/context.h"
#include "api/records.h"
#include "bibles/module.h"
#include "bibles/passage.h"
#include "core/result.h"

namespace zx::api {

// Translations kept for one target language, by exact source text.
struct TranslationTable {
  std::string target;
  std::map<std::string, std::string, std::less<>> entries;
};
// The kept translation when the table is for `target` and holds the text, else the text itself.
std::string lookup_cached_translation(const TranslationTable& table, std::string_view text, std::string_view target);

// An argument holding white space in double quotes (nothing inside escaped), else unchanged.
std::string quote_if_spaced(std::string argument);
// Each path's display form (invalid UTF-8 replaced), in order.
std::vector<std::string> paths_to_strings(const std::vector<std::filesystem::path>& paths);

std::vector<std::string> format_passage_ranges(const std::vector<bibles::PassageRange>& ranges);

// List edits, keeping the order of what remains.
void keep_known_bible_ids(std::vector<std::string>& selected, const std::vector<std::string>& loaded);
void remove_selected_bible(std::vector<std::string>& selected, std::string_view id);
void remove_bible_module(BibleList& modules, std::string_view id);
void remove_room_notices(std::vector<RoomNotice>& notices, std::string_view room);

// A name ending ".json" without "/", "\" or "..".
bool is_safe_backup_name(std::string_view name);
// The safe, valid UTF-8 names of the bible backup folder, in directory order (none when unreadable).
std::vector<std::string> list_bible_backups(const std::filesystem::path& folder);

}  // namespace zx::api
