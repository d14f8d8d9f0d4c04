/*
 * Small helpers for the API handlers: they convert values to the text and JSON shapes used in
 * replies, prune lists in place, list files in a folder and parse dotted numbers. They keep no
 * state between calls, and a list passed by reference is changed directly, so guarding shared
 * lists is up to the caller.
 */
#include "broadcast/api/support.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "broadcast/http/api_response.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::broadcast::api {
namespace {

// The names of a folder in directory order; none when it cannot be read.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename().string();
    if (is_valid_utf8(name)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

// Returns the text itself when the table is for another target language or has no entry for it, so
// a caller cannot tell a miss from a translation equal to the source.
std::string lookup_cached_translation(const TranslationTable& table, std::string_view text, std::string_view target) {
  if (table.target == target) {
    if (const auto it = table.entries.find(text); it != table.entries.end()) return it->second;
  }
  return std::string(text);
}

// Looks at whole characters rather than bytes, so white space outside ASCII counts too: a b
// becomes "a b", while ab stays as it is.
std::string quote_if_spaced(std::string argument) {
  bool spaced = false;
  for (char32_t c : to_utf32(argument)) spaced = spaced || is_white_space(c);
  return spaced ? "\"" + argument + "\"" : argument;
}

std::vector<std::string> paths_to_strings(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const auto& path : paths) texts.push_back(http::path_to_text(path));
  return texts;
}

nlohmann::json bible_layout_options() {
  auto options = nlohmann::json::array();
  for (const auto& [key, label] : {std::pair{"vers-per-rad", "Vers per rad"}, std::pair{"lopande-text", "Löpande text"},
                                   std::pair{"kolumner", "Parallella kolumner"}}) {
    // Both inner lists start with a string, so the JSON library builds an object with two keys and
    // not a nested array.
    options.push_back({{"key", key}, {"label", label}});
  }
  return options;
}

std::vector<std::string> format_passage_ranges(const std::vector<bibles::PassageRange>& ranges) {
  std::vector<std::string> texts;
  texts.reserve(ranges.size());
  for (const auto& range : ranges) texts.push_back(bibles::format_passage_range(range));
  return texts;
}

// Channel 7 gets the key "7". Text keys sort by character, so "10" comes before "2" in the result.
std::map<std::string, std::string> collect_channel_names(const std::map<std::uint8_t, std::string>& names) {
  std::map<std::string, std::string> out;
  for (const auto& [channel, name] : names) out[std::to_string(channel)] = name;
  return out;
}

// The ids that remain keep the order in which they were selected, not the order of the loaded
// list.
void keep_known_bible_ids(std::vector<std::string>& selected, const std::vector<std::string>& loaded) {
  std::erase_if(selected, [&](const std::string& id) { return std::find(loaded.begin(), loaded.end(), id) == loaded.end(); });
}

void remove_selected_bible(std::vector<std::string>& selected, std::string_view id) {
  std::erase_if(selected, [&](const std::string& s) { return s == id; });
}

void remove_bible_module(BibleList& modules, std::string_view id) {
  std::erase_if(modules, [&](const auto& module) { return module->id == id; });
}

void remove_room_notices(std::vector<RoomNotice>& notices, std::string_view room) {
  std::erase_if(notices, [&](const RoomNotice& notice) { return notice.room == room; });
}

// Accepts a plain file name only: the ending is compared with case, and a slash, a backslash or
// two dots in a row rule the name out, so "a..json" is refused as well.
bool is_safe_backup_name(std::string_view name) {
  return name.ends_with(".json") && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

std::vector<std::string> list_bible_backups(const std::filesystem::path& folder) {
  auto names = folder_names(folder);
  std::erase_if(names, [](const std::string& name) { return !is_safe_backup_name(name); });
  return names;
}

std::vector<std::string> list_archive_files(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (auto& name : folder_names(folder)) {
    // Drops the five characters of ".json" and adds the new ending, so "a.json" gives "a.mp3". The
    // name is derived; no such file is looked for.
    if (name.ends_with(".json")) out.push_back(name.substr(0, name.size() - 5) + ".mp3");
  }
  return out;
}

// Splits at the dots and accepts 0 to 255 for each part: "239.1" gives the two octets 239 and 1.
// The number of parts is not checked, so a caller that needs four must count them. An empty part
// fails, which covers empty text, "1..2" and a dot at the end.
Result<std::vector<std::uint8_t>, std::string> parse_dotted_octets(std::string_view text) {
  std::vector<std::uint8_t> octets;
  std::size_t start = 0;
  while (true) {
    const auto end = std::min(text.find('.', start), text.size());
    const auto value = http::parse_unsigned(text.substr(start, end - start));
    if (!value || *value > 255) return fail(std::string("ogiltig multicast-adress"));
    octets.push_back(static_cast<std::uint8_t>(*value));
    if (end == text.size()) return octets;
    start = end + 1;
  }
}

}  // namespace zx::broadcast::api
