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

// Characters that never reach a stored name or a text shown on the pages: the control
// characters (U+0000-U+001F, U+007F-U+009F) and the bidirectional embeddings, overrides and
// isolates (U+202A-U+202E, U+2066-U+2069), which make a name read as another.
bool is_hidden_control(char32_t c);

// The one rule for a name from outside that is stored as a file name (an upload's, an archive
// entry's part): valid UTF-8, no hidden control character, and safe_component.
std::optional<std::filesystem::path> safe_file_name(std::string_view name);

// `text` without its hidden control characters (line feeds kept when asked), invalid UTF-8 as
// U+FFFD: names and texts from outside that the pages show.
std::string without_hidden_controls(std::string_view text, bool keep_line_feeds = false);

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
