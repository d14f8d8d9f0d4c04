#pragma once
// Names from outside (archives, uploads, requests, file contents, ids) become paths only here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx {

// One safe file name: not empty, not "." or "..", no leading dot, no "/", "\", ":" or NUL.
std::optional<std::filesystem::path> safe_component(std::string_view name);

// A relative path that stays below its folder: refuses an empty name, a leading "/", any "\",
// a drive prefix ("C:"), NUL and any ".." component; "." and empty components are dropped.
std::optional<std::filesystem::path> safe_relative_path(std::string_view name);

// True when `path`, with every link resolved, lies inside `folder` (resolved too); the folder
// itself does not count. Parts that do not exist yet are taken as written.
bool is_within(const std::filesystem::path& folder, const std::filesystem::path& path);

// The names of a folder's entries that are valid UTF-8, in directory order; none when the folder
// cannot be read.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

}  // namespace zx
