#pragma once
// Where the data folder, the default data folder and the glossary folder are.
#include <filesystem>
#include <optional>

#include "core/environment.h"
#include "core/io_error.h"
#include "core/result.h"

namespace zx {

// The folder `voved-data` beside the executable; the relative `voved-data` when the
// executable's path or its folder cannot be had. When that folder can neither be used nor
// created (an installed, read-only program folder), `$XDG_DATA_HOME/zintrax/voved-data`
// (`~/.local/share/zintrax/voved-data` by default). Creates nothing and never fails.
std::filesystem::path default_data_dir();
std::filesystem::path default_data_dir(const std::optional<std::filesystem::path>& executable,
                                       const Environment& env);

// The data folder: the option, else `ZINTRA_DATA` (its value as a path, unchanged), else none.
// A named folder is created with its `media` subfolder; the path is returned as named.
Result<std::optional<std::filesystem::path>, IoError> resolve_data_dir(
    const std::optional<std::filesystem::path>& option, const Environment& env);

// The first existing folder of: <data>/glossary, <executable's folder>/glossary, ./glossary.
std::optional<std::filesystem::path> glossary_dirs(const std::optional<std::filesystem::path>& data_dir);
std::optional<std::filesystem::path> glossary_dirs(const std::optional<std::filesystem::path>& data_dir,
                                                   const std::optional<std::filesystem::path>& executable);

}  // namespace zx
