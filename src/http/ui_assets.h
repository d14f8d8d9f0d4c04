#pragma once
// The operator's web front-end: files built into the executable from web/ui/, which a folder on
// disk (the UI folder, found once at start-up) can replace without a new build. Every front-end
// file is asked of the folder first and of the built-in table second.
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/embedded_files.h"
#include "core/environment.h"
#include "http/api_response.h"

namespace zx::http {

// The files of web/ui/ as built into the program.
std::span<const EmbeddedFile> embedded_ui_files();

// ZINTRA_UI_DIR (the folder, or its "dist" sub-folder, holding "index.html"), else the first of
// "ui/dist", "zintrax/ui/dist" in the working folder and "ui/dist", "../ui/dist", "../../ui/dist",
// "../../../ui/dist" beside the executable that holds a regular file "index.html".
std::optional<std::filesystem::path> find_ui_dir(const Environment& environment);
std::optional<std::filesystem::path> find_dir_with_index(const std::vector<std::filesystem::path>& candidates);

// The front-end file `name` (relative, no leading "/"): from the UI folder when it lies inside it
// and reads, else from `bundle`. None for an empty name, one holding "..", "\" or ":", one
// starting with "/", or no such file.
std::optional<ApiResponse> serve_ui_asset(const std::optional<std::filesystem::path>& ui_dir, std::string_view name,
                                          std::span<const EmbeddedFile> bundle = embedded_ui_files());

// By the extension after the last "." of the final component (lower case only): js, css, html,
// json, map, svg, png, ico, jpg, jpeg, gif, webp, mp4, m4v, webm, woff2; anything else
// "application/octet-stream".
std::string_view content_type_for(std::string_view name);

}  // namespace zx::http
